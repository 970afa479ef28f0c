#include "commun/erreur.hpp"

namespace commun {

const Erreur* Erreur::chercher(Sorte s) const {
  for (const Erreur* e = this; e != nullptr; e = e->cause()) {
    if (e->sorte_ == s) return e;
  }
  return nullptr;
}

std::optional<int> Erreur::statutHTTP() const {
  if (const Erreur* e = chercher(Sorte::http)) return e->code();
  return std::nullopt;
}

}  // namespace commun

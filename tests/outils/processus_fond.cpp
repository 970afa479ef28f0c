#include "outils/processus_fond.hpp"

#include <thread>

namespace outils {

ProcessusFond::ProcessusFond(plateforme::Commande cmd) : arret_(commun::avecAnnulation(commun::Contexte::fond())) {
  cmd.delaiVidange = std::chrono::milliseconds(500);
  fil_ = std::async(std::launch::async, [this, cmd = std::move(cmd)] {
    auto r = plateforme::executer(arret_, cmd, [this](std::string_view t) {
      std::lock_guard l(mu_);
      sortie_.append(t);
    });
    std::lock_guard l(mu_);
    fini_ = true;
    if (!r) sortie_ += "\n[lancement impossible : " + r.error().texte() + "]\n";
    else if (r->code) code_ = static_cast<int>(*r->code);
  });
}

ProcessusFond::~ProcessusFond() { tuer(); }

std::string ProcessusFond::sortie() const {
  std::lock_guard l(mu_);
  return sortie_;
}

bool ProcessusFond::attendreTexte(const std::string& texte, std::chrono::seconds borne) const {
  const auto fin = std::chrono::steady_clock::now() + borne;
  for (;;) {
    {
      std::lock_guard l(mu_);
      if (sortie_.find(texte) != std::string::npos) return true;
      if (fini_) return false;
    }
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<int> ProcessusFond::attendreFin(std::chrono::seconds borne) {
  if (fil_.valid() && fil_.wait_for(borne) == std::future_status::ready) fil_.get();
  std::lock_guard l(mu_);
  return fini_ ? code_ : std::nullopt;
}

void ProcessusFond::tuer() {
  arret_.annuler();
  if (fil_.valid()) fil_.get();
}

}  // namespace outils

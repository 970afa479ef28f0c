// Un processus lancé en arrière-plan pour un test : ses sorties s'accumulent et se lisent à tout
// moment ; il est tué (avec son arbre) au plus tard à la destruction.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>

#include "commun/contexte.hpp"
#include "plateforme/processus.hpp"

namespace outils {

class ProcessusFond {
 public:
  explicit ProcessusFond(plateforme::Commande cmd);
  ~ProcessusFond();
  ProcessusFond(const ProcessusFond&) = delete;
  ProcessusFond& operator=(const ProcessusFond&) = delete;

  // Les deux sorties mêlées, dans l'ordre d'arrivée.
  std::string sortie() const;
  // Vrai dès que `texte` est apparu dans la sortie ; faux après `borne`, ou si le processus a fini sans.
  bool attendreTexte(const std::string& texte, std::chrono::seconds borne = std::chrono::seconds(30)) const;
  // Attend la fin d'elle-même, au plus `borne` ; le code de sortie, rien si elle n'est pas venue.
  std::optional<int> attendreFin(std::chrono::seconds borne = std::chrono::seconds(30));
  // Tue le processus et son arbre, puis attend sa fin.
  void tuer();

 private:
  mutable std::mutex mu_;
  std::string sortie_;
  bool fini_ = false;
  std::optional<int> code_;
  commun::ContexteDerive arret_;
  std::future<void> fil_;
};

}  // namespace outils

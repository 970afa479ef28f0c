// L'exécutable du produit essayé en vrai processus : le natif, ou celui de Windows sous wine
// quand TAVELUNE_EXE_WINDOWS le désigne.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plateforme/processus.hpp"

namespace outils {

struct Executant {
  std::string nom;  // « natif » ou « wine » : le nom des cas paramétrés
  std::string exe;  // l'exécutable essayé
  bool wine = false;

  // La commande qui le lance avec `args` et les variables `env` : directement, ou par wine
  // (préfixe de WINEPREFIX, sans messages de wine).
  plateforme::Commande commande(std::vector<std::string> args,
                                std::vector<std::pair<std::string, std::string>> env = {}) const;
};

Executant natif();
std::optional<Executant> sousWine();
// Le natif, puis celui de Windows s'il est désigné.
std::vector<Executant> executants();

void PrintTo(const Executant& x, std::ostream* os);

}  // namespace outils

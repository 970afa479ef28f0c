// Une variable d'environnement changée le temps d'un test, puis remise comme avant.
#pragma once

#include <optional>
#include <string>

#include "plateforme/systeme.hpp"

namespace outils {

class VariableTemporaire {
 public:
  // Sans valeur : la variable est retirée le temps du test.
  VariableTemporaire(std::string nom, std::optional<std::string> valeur)
      : nom_(std::move(nom)), avant_(plateforme::variable(nom_)) {
    if (valeur) plateforme::definirVariable(nom_, *valeur);
    else plateforme::retirerVariable(nom_);
  }
  ~VariableTemporaire() {
    if (avant_) plateforme::definirVariable(nom_, *avant_);
    else plateforme::retirerVariable(nom_);
  }
  VariableTemporaire(const VariableTemporaire&) = delete;
  VariableTemporaire& operator=(const VariableTemporaire&) = delete;

 private:
  std::string nom_;
  std::optional<std::string> avant_;
};

}  // namespace outils

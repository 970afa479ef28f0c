// Flux C++ branchés sur la sortie et l'erreur standard du programme (console Unicode comprise).
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string_view>

namespace plateforme {

std::ostream& fluxSortie();
std::ostream& fluxErreur();

// Flux qui remet à `ecrire` chaque ligne finie (ou 8 Kio d'un coup), sans couper un caractère ;
// `fermer` est appelé à sa destruction, après le dernier envoi.
std::unique_ptr<std::ostream> fluxLignes(std::function<void(std::string_view)> ecrire,
                                         std::function<void()> fermer = {});

}  // namespace plateforme

// Flux C++ branchés sur la sortie et l'erreur standard du programme (console Unicode comprise).
#pragma once

#include <ostream>

namespace plateforme {

std::ostream& fluxSortie();
std::ostream& fluxErreur();

}  // namespace plateforme

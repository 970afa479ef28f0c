// L'heure locale du système pour un instant donné, sans verrou ni relecture de la zone à chaque appel.
#pragma once

#include <cstdint>
#include <ctime>

namespace plateforme {

// Faux si le système refuse l'instant (certains refusent ceux d'avant 1970).
bool heureLocale(std::int64_t secondes, std::tm& sortie);

}  // namespace plateforme

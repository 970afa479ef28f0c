#pragma once

namespace commun {
// Version de l'outil ponctuel (aide, bannière de l'agent, en-tête du rapport, relais).
inline constexpr const char* versionOutil = "0.3.1";
// Version du service du parc (commande version, mises à jour).
inline constexpr const char* versionParc = "1.1.1";
}  // namespace commun

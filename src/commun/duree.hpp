// Durées dans la notation de Go : « 4h », « 1h30m », « 1.5s », « 850ms », « 0s ».
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "commun/erreur.hpp"

namespace commun {

using Duree = std::chrono::nanoseconds;

// Lit une durée comme time.ParseDuration : nombres décimaux suivis d'une unité
// (ns, us, µs, μs, ms, s, m, h), signe facultatif, « 0 » seul admis.
// Erreurs : « durée invalide "x" » (aussi pour une durée trop grande), « unité manquante dans
// la durée "x" », « unité inconnue "u" dans la durée "x" ».
Resultat<Duree> lireDuree(std::string_view texte);

// Écrit une durée comme Duration.String de Go : « 1h30m0s », « 1.5s », « 850ms », « 0s ».
std::string texteDuree(Duree d);

// Arrondi au multiple le plus proche (moitié vers l'extérieur), comme Duration.Round.
Duree arrondir(Duree d, Duree pas);

}  // namespace commun

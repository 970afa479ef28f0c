// Instants en RFC 3339 : fraction sans zéros de fin, « Z » ou « ±hh:mm ».
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "commun/erreur.hpp"

namespace commun {

// Un instant et le décalage de la zone dans laquelle il s'écrit.
struct Instant {
  std::chrono::system_clock::time_point temps;  // précision de l'horloge système
  std::int32_t decalage = 0;                    // secondes à l'est de UTC
  bool utc = true;                              // écrit « Z » plutôt que « +00:00 »

  static Instant maintenant();  // heure locale avec son décalage
  static Instant local(std::chrono::system_clock::time_point t);
  static Instant enUtc(std::chrono::system_clock::time_point t);
};

// RFC 3339 avec les nanosecondes utiles : 2026-12-19T03:04:05.5+01:00, ou …Z en UTC.
std::string texteRfc3339(const Instant& i);
// Sans fraction : 2026-12-19T03:04:05+01:00.
std::string texteRfc3339Secondes(const Instant& i);
// Relit n'importe quel décalage (Z, z, ±hh:mm) et une fraction de 1 à 9 chiffres.
Resultat<Instant> lireRfc3339(std::string_view texte);

// Date et heure locales découpées (pour les noms de fichiers et les journaux).
struct DateHeure {
  int annee, mois, jour, heure, minute, seconde;
  std::int64_t nanoseconde;
};
DateHeure decouperLocal(std::chrono::system_clock::time_point t);
// Date et heure de l'instant dans son propre décalage (UTC si `utc`).
DateHeure decouper(const Instant& i);

}  // namespace commun

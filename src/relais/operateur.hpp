// Le client du technicien : le côté opérateur du protocole du relais.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/contexte.hpp"
#include "commun/duree.hpp"
#include "commun/erreur.hpp"
#include "relais/protocole.hpp"

namespace tavelune {

// Au-delà des 600 s que « lancer » demande au relais d'attendre.
inline constexpr commun::Duree limiteEchangeOperateur = std::chrono::seconds(660);
// Une sortie de 2 Mio toute en échappements JSON tient encore dedans.
inline constexpr std::size_t limiteCorpsOperateur = 16u << 20;

struct Operateur {
  std::string Relais;
  std::string Jeton;

  using Cible = std::function<commun::Echec(std::string_view corps)>;
  // Un échange ; `cible` lit le corps d'une réponse sous 300.
  commun::Echec appel(const commun::Contexte& ctx, std::string_view methode, std::string_view chemin,
                      const std::optional<std::string>& corps, const Cible& cible) const;
  // « POST /op/run » : l'attente part en secondes entières.
  commun::Resultat<Resultat> Lancer(const commun::Contexte& ctx, const std::string& code, const std::string& action,
                                    const std::string& arg, commun::Duree attente) const;
  commun::Resultat<std::vector<Session>> Sessions(const commun::Contexte& ctx) const;
};

}  // namespace tavelune

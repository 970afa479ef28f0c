// L'agent de session : se présente au relais sous un code, attend les demandes du technicien,
// les exécute dans les droits donnés, note tout sur la console et le journal, et renvoie les
// résultats masqués jusqu'à l'heure de fin ou l'interruption.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "commun/contexte.hpp"
#include "commun/duree.hpp"
#include "commun/erreur.hpp"
#include "commun/format.hpp"
#include "plateforme/http.hpp"
#include "relais/protocole.hpp"

namespace tavelune {

inline constexpr commun::Duree dureeSessionParDefaut = std::chrono::hours(4);
inline constexpr commun::Duree limiteEchangeAgent = std::chrono::seconds(60);
inline constexpr commun::Duree limiteDemande = std::chrono::minutes(5);
inline constexpr commun::Duree limiteAdieu = std::chrono::seconds(5);
inline constexpr commun::Duree pasAttenteEchec = std::chrono::seconds(5);
inline constexpr commun::Duree attenteEchecMax = std::chrono::seconds(30);
// Au-delà, la sortie est coupée : le résultat doit tenir dans la limite du relais.
inline constexpr std::size_t limiteSortie = 2097152;
inline constexpr std::string_view marqueTronque = "\n… (tronqué)";
// Plus que ce qu'un relais envoie pour une demande, même toute en échappements.
inline constexpr std::size_t limiteCorpsAgent = 4u << 20;

// Le texte d'aide : ce qu'un technicien peut demander sur cette session.
std::string Aide(bool shell, bool bureau);

class Agent {
 public:
  std::string Relais;
  std::string Jeton;
  commun::Duree Duree{};  // moins d'une nanoseconde : 4 heures
  bool Shell = false;
  bool Bureau = false;
  std::ostream* Journal = nullptr;  // facultatif
  std::ostream* Console = nullptr;  // facultatif
  std::string Code;                 // vide : Lancer en tire un
  // Lie la session à cet agent auprès du relais, envoyé à chaque appel ; vide : Lancer en tire un.
  std::string Secret;

  // Pour les essais : zéro veut dire la constante ci-dessus.
  commun::Duree PasAttente{};     // 5 s entre deux essais, fois le nombre d'échecs
  commun::Duree LimiteDemande{};  // 5 min par demande

  // La session entière, sur le fil appelant ; une erreur seulement quand elle n'a pu démarrer.
  commun::Echec Lancer(const commun::Contexte& ctx);

  // Une ligne de journal, masquée puis assainie (aucun caractère de contrôle n'atteint la console
  // ni le journal) : « hh:mm:ss  message » sur la console, la date devant au journal.
  template <class... A>
  void log(std::string_view format, const A&... a) {
    ecrireLigne(commun::f(format, a...));
  }

  // Un échange avec le relais. `cible` lit le corps d'une réponse 200 quand elle est donnée.
  using Cible = std::function<commun::Echec(std::string_view corps)>;
  std::pair<int, commun::Echec> requete(const commun::Contexte& ctx, std::string_view methode,
                                        std::string_view chemin, const std::optional<std::string>& corps,
                                        const Cible& cible);

  // Une demande : journal, exécution, masquage, taille bornée.
  Resultat traiter(const commun::Contexte& ctx, const std::string& id, const std::string& action,
                   const std::string& arg);
  // Le choix de l'action et son exécution sous la limite d'une demande.
  commun::Resultat<std::string> executer(const commun::Contexte& ctx, const std::string& id,
                                         const std::string& action, const std::string& arg);

 private:
  void ecrireLigne(std::string_view message);
  void envoyerResultat(const commun::Contexte& ctx, const Resultat& r);

  plateforme::ClientHTTP client{limiteEchangeAgent};
};

}  // namespace tavelune

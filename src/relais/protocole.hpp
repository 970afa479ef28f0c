// Ce qui passe sur le fil entre l'agent ponctuel, le relais et l'opérateur : enregistrements,
// code de session, identifiant de demande, jetons, textes d'instant et de durée, messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "commun/duree.hpp"
#include "commun/erreur.hpp"
#include "commun/instant.hpp"
#include "commun/json.hpp"
#include "plateforme/http.hpp"

namespace tavelune {

// Présentation de l'agent (corps de « POST /agent/hello »).
struct Hello {
  std::string Code;
  std::string Machine;
  std::string Systeme;
  std::string Version;
  std::optional<commun::Instant> Fin;  // absent : instant nul
  bool Shell = false;
  bool Bureau = false;
};

// Une demande remise à l'agent.
struct Demande {
  std::string ID;
  std::string Action;
  std::string Arg;
};

// La réponse de l'agent à une demande, rendue telle quelle à l'opérateur.
struct Resultat {
  std::string ID;
  bool OK = false;
  std::string Sortie;
  std::string Erreur;
  std::string Duree;
};

// La demande d'exécution de l'opérateur.
struct RunRequete {
  std::string Code;
  std::string Action;
  std::string Arg;
  std::int64_t Attente = 0;  // secondes
};

// Un élément de la liste des sessions : la présentation et la dernière activité.
struct Session {
  Hello hello;
  commun::Instant VuLe;
};

// Écriture : clés dans l'ordre du protocole, clés « si défini » omises quand vides.
void ecrireHello(commun::json::Ecrivain& e, const Hello& h);
void ecrireDemande(commun::json::Ecrivain& e, const Demande& d);
void ecrireResultat(commun::json::Ecrivain& e, const Resultat& r);
void ecrireRunRequete(commun::json::Ecrivain& e, const RunRequete& r);
void ecrireSession(commun::json::Ecrivain& e, const Session& s);
std::string texteHello(const Hello& h);
std::string texteDemande(const Demande& d);
std::string texteResultat(const Resultat& r);
std::string texteRunRequete(const RunRequete& r);
// Tableau JSON des sessions ([] quand il n'y en a pas).
std::string texteSessions(const std::vector<Session>& s);
// L'accusé de réception de la présentation : {"etat":"ok"}.
std::string texteAccuse();

// Lecture tolérante : clé inconnue ignorée, clé absente → valeur vide.
Hello lireHello(commun::json::Lecteur& l);
Demande lireDemande(commun::json::Lecteur& l);
Resultat lireResultat(commun::json::Lecteur& l);
RunRequete lireRunRequete(commun::json::Lecteur& l);
Session lireSession(commun::json::Lecteur& l);

// Lecteur d'un corps de réponse : la valeur JSON en tête (la suite ignorée), décodée par
// `decoder(const boost::json::value&)` → Resultat<T>, puis rangée dans `cible`.
template <class T, class F>
std::function<commun::Echec(std::string_view)> dans(T& cible, F decoder) {
  return [&cible, decoder](std::string_view corps) -> commun::Echec {
    auto v = commun::json::lireUneValeur(corps);
    if (!v) return std::move(v.error());
    auto lu = decoder(v->valeur);
    if (!lu) return std::move(lu.error());
    cible = std::move(*lu);
    return std::nullopt;
  };
}

// Adresse d'un point d'entrée : la base du relais sans ses « / » de fin, puis le chemin.
std::string adresseRelais(std::string_view base, std::string_view chemin);
// Un échange avec le relais, côté agent comme côté opérateur : jeton en « Bearer », type JSON
// posé même sans corps, secret de session en plus quand il est donné (agent). Échec de
// transport : l'erreur du client, telle quelle.
commun::Resultat<plateforme::ReponseHTTP> echangerAvecRelais(const plateforme::ClientHTTP& client,
                                                             const commun::Contexte& ctx, std::string_view methode,
                                                             std::string url, std::string_view jeton,
                                                             const std::optional<std::string>& corps,
                                                             std::size_t limiteCorps,
                                                             std::string_view secret = {});
// Le message d'une réponse d'erreur : ses `n` premiers octets (sans couper un caractère), rognés.
std::string_view messageRelais(std::string_view corps, std::size_t n);

// Code de session : quatre symboles, « - », quatre symboles de l'alphabet sans I ni O.
inline constexpr std::string_view alphabetCode = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
commun::Resultat<std::string> NouveauCode();
// Code fait de 8 octets donnés (5 bits bas de chacun).
std::string codeDepuis(std::string_view octets);
// Identifiant de demande : 16 chiffres hexadécimaux minuscules.
commun::Resultat<std::string> nouvelID();

// Le secret de session : tiré par l'agent avec son code, envoyé à chaque appel dans l'en-tête
// X-Secret-Session. Le relais lie le code au secret de la première présentation : qui connaît
// seulement le code (lu au téléphone, vu à l'écran) et le jeton d'agent (public) ne peut ni
// prendre les demandes de la session, ni la remplacer, ni y répondre, ni la finir.
inline constexpr std::string_view enteteSecret = "X-Secret-Session";
// 32 chiffres hexadécimaux minuscules (16 octets tirés au hasard).
commun::Resultat<std::string> nouveauSecret();
// Longueurs admises par le relais, en octets ; chaque octet est un caractère ASCII visible.
inline constexpr std::size_t longueurSecretMin = 16;
inline constexpr std::size_t longueurSecretMax = 128;
bool secretBienForme(std::string_view secret);
// Égalité en temps constant sur toute la longueur (les longueurs, elles, ne sont pas secrètes).
bool egalEnTempsConstant(std::string_view a, std::string_view b);

// Vrai si `autorisation` (valeur de l'en-tête Authorization, blancs d'HTTP déjà ôtés) est
// « Bearer » suivi d'un blanc et du jeton attendu. Comparaison en temps constant sur toute la
// longueur ; un jeton attendu vide refuse tout.
bool jetonValide(std::string_view autorisation, std::string_view attendu);

// Texte de durée d'une exécution : arrondie à la milliseconde (« 850ms », « 1m2.5s », « 0s »).
std::string texteDureeExecution(commun::Duree d);
// Instant écrit en RFC 3339 (fraction sans zéros de fin).
std::string texteInstant(const commun::Instant& i);

// Limites des corps de requête, en octets.
inline constexpr std::size_t limiteHello = 65536;
inline constexpr std::size_t limiteResultat = 2162688;  // 2 Mio + 64 Kio
inline constexpr std::size_t limiteRun = 262144;
// Textes d'une présentation : ce qui est gardé par session et listé aux techniciens reste petit.
inline constexpr std::size_t limiteCode = 64;
inline constexpr std::size_t limiteTexteHello = 256;  // machine, système, version

// Attente d'une demande d'exécution : 1 à 600 secondes telles quelles, 120 sinon.
std::chrono::seconds attenteRun(std::int64_t secondes);

// Messages d'erreur du relais (corps en texte, suivi d'un saut de ligne).
namespace messages {
inline constexpr std::string_view jetonAgent = "jeton agent refusé";
inline constexpr std::string_view jetonOperateur = "jeton opérateur refusé";
inline constexpr std::string_view presentationInvalide = "présentation invalide";
inline constexpr std::string_view sessionInconnue = "session inconnue";
inline constexpr std::string_view resultatInvalide = "résultat invalide";
inline constexpr std::string_view demandeInvalide = "demande invalide";
inline constexpr std::string_view aucunAgent = "aucun agent connecté avec ce code";
inline constexpr std::string_view tropDeDemandes = "trop de demandes en attente pour cet agent";
inline constexpr std::string_view pasDeReponse = "pas de réponse de l'agent dans le délai";
inline constexpr std::string_view agentArrete = "l'agent s'est arrêté avant de répondre";
inline constexpr std::string_view presentationTropLongue =
    "présentation invalide : code de 64 octets au plus, machine, système et version de 256 octets au plus";
inline constexpr std::string_view secretManquant =
    "présentation invalide : secret de session absent ou mal formé (en-tête X-Secret-Session)";
inline constexpr std::string_view secretRefuse = "secret de session refusé : cette session appartient à un autre agent";
inline constexpr std::string_view tropDeSessionsAdresse = "trop de sessions ouvertes depuis cette adresse";
inline constexpr std::string_view tropDeSessions = "relais saturé : trop de sessions ouvertes, réessayez plus tard";
inline constexpr std::string_view relaisOccupe = "relais occupé : trop de données en cours de réception, réessayez plus tard";
inline constexpr std::string_view corpsTropLent = "corps de la requête reçu trop lentement";
inline constexpr std::string_view tropDeConnexions = "relais saturé : trop de connexions, réessayez plus tard";
}  // namespace messages

// En-tête posé sur chaque réponse du relais.
inline constexpr std::string_view enteteRobots = "X-Robots-Tag";
inline constexpr std::string_view valeurRobots = "noindex, nofollow";

}  // namespace tavelune

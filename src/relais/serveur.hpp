// Le relais du mode ponctuel : sessions en mémoire, files de demandes, attentes des opérateurs,
// et son serveur HTTP (Boost.Beast, un io_context à un fil, une coroutine par connexion).
//
// Tout l'état du relais vit sur le fil de son io_context : les gestionnaires n'y tournent que
// là, si bien qu'aucune opération ne se chevauche et que `mu` n'a pas lieu d'être.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "commun/duree.hpp"
#include "commun/erreur.hpp"
#include "commun/instant.hpp"
#include "relais/protocole.hpp"

namespace tavelune {

namespace asio = boost::asio;

inline constexpr commun::Duree attenteAgentParDefaut = std::chrono::seconds(25);
inline constexpr commun::Duree inactiviteParDefaut = std::chrono::seconds(120);
inline constexpr commun::Duree delaiEntetesParDefaut = std::chrono::seconds(10);
inline constexpr std::size_t capaciteFile = 16;

// Bornes de ce que les clients peuvent faire tenir au relais, quoi qu'ils envoient (le jeton
// d'agent est public). À ces bornes, la mémoire résidente du relais reste sous celle que dit
// docs/relais.md.
inline constexpr std::size_t sessionsMaxParDefaut = 10000;
inline constexpr std::size_t sessionsParAdresseParDefaut = 64;  // une adresse IPv4, un /64 IPv6
// Une attente retenue par session, plus les techniciens ; moins si le système donne moins de descripteurs.
inline constexpr std::size_t connexionsMaxParDefaut = 11000;
// Corps en cours de lecture : la longueur annoncée (ou la limite du point d'entrée) est retenue
// sur ces budgets avant de lire ; au-delà, 503 aussitôt.
inline constexpr std::size_t octetsCorpsMaxParDefaut = 64u << 20;
inline constexpr std::size_t octetsCorpsParAdresseParDefaut = 16u << 20;
// Un corps entier (nginx le passe à mesure qu'il arrive : 2 Mio sur une ligne lente), puis une
// réponse entière, dans ces délais ; sinon la connexion est fermée.
inline constexpr commun::Duree delaiCorpsParDefaut = std::chrono::seconds(120);
inline constexpr commun::Duree delaiEcritureParDefaut = std::chrono::seconds(60);
// Le tampon de lecture d'une connexion : un en-tête (8 Kio au plus) et ce qui arrive avec lui.
inline constexpr std::size_t tailleTamponConnexion = 8192;

// Le corps d'une requête tel que le serveur l'a lu.
struct CorpsLu {
  // Au moins `limite` + 1 octets quand il y en a autant, moins s'il finit avant ; rien si la
  // lecture a échoué (connexion coupée, forme invalide).
  std::optional<std::string> texte;
  // Non nul : le serveur n'a rien lu et le relais répond ce statut (503 budget des corps épuisé,
  // 408 corps trop lent) au lieu de juger le corps.
  unsigned refus = 0;
};

// Une requête telle que la voit le relais, sans socket : le serveur la remplit, le fuzz aussi.
struct Requete {
  std::string methode;
  std::string cible;         // chemin et requête (« /agent/next?code=… »)
  std::string autorisation;  // première valeur d'Authorization, blancs d'HTTP ôtés
  std::string secret;        // première valeur de X-Secret-Session, de même ; vide si absente
  // Le client, pour compter ses sessions : son adresse IPv4, ou le préfixe /64 de son adresse IPv6.
  std::string adresse;
  // Lit le corps, au plus `limite` + 1 octets. Absent : corps vide.
  std::function<asio::awaitable<CorpsLu>(std::size_t limite)> corps;
  // Attend le minuteur (échéance ou annulation) en guettant le départ du client ; vrai si le
  // client est parti. Peut aussi rendre faux plus tôt (des octets sont arrivés) : l'appelant
  // revérifie son état et rattend. Absent : le minuteur seul, le client ne part jamais.
  std::function<asio::awaitable<bool>(asio::steady_timer&)> guet;
};

struct Reponse {
  unsigned statut = 200;
  // Noms et valeurs constants du relais : aucune copie par réponse.
  std::vector<std::pair<std::string_view, std::string_view>> entetes;
  std::string corps;
  // Un saut de ligne suit le corps : écrit à part, il n'oblige pas à recopier un gros corps.
  bool sautFinal = false;
  bool abandon = false;  // le client est parti : ne rien écrire
};

// Attente d'une demande d'exécution : un seul résultat, ou la fermeture par fin de session.
struct Attente {
  std::optional<Resultat> resultat;
  std::string texte;  // le résultat déjà écrit en JSON (vide : l'écrire depuis `resultat`)
  bool fermee = false;
  asio::steady_timer* reveil = nullptr;  // minuteur de la requête qui attend
};

using Temps = std::chrono::system_clock::time_point;

struct sessionRelais {
  Hello hello;
  commun::Instant vuLe;
  std::deque<Demande> file;  // au plus capaciteFile
  std::unordered_map<std::string, std::shared_ptr<Attente>> attentes;
  bool terminees = false;

  // Relèves en attente d'une demande, réveillées dans l'ordre d'arrivée.
  struct Releve {
    asio::steady_timer* minuteur = nullptr;
    bool inscrite = false;
    std::list<Releve*>::iterator place;
  };
  std::list<Releve*> releves;

  std::string code;
  std::string secret;   // celui de la première présentation : seul son agent agit sur la session
  std::string adresse;  // l'adresse qui l'a ouverte, comptée dans sessionsParAdresse
  std::multimap<Temps, sessionRelais*>::iterator echeance;  // place dans l'index du relais
};

class Relais {
 public:
  Relais(std::string jetonAgent, std::string jetonOperateur, commun::Duree attenteAgent = {},
         commun::Duree inactivite = {});
  Relais(const Relais&) = delete;
  Relais& operator=(const Relais&) = delete;

  std::string JetonAgent;
  std::string JetonOperateur;
  commun::Duree AttenteAgent{};  // zéro : 25 s
  commun::Duree Inactivite{};    // zéro : 120 s
  // Plafond des attentes de « POST /op/run », pour les essais ; zéro : aucun.
  commun::Duree PlafondRun{};
  // Pour les essais : zéro veut dire la constante.
  std::size_t SessionsMax = 0;
  std::size_t SessionsParAdresse = 0;

  // Toute la requête : routage, jeton, point d'entrée. Pose X-Robots-Tag sur chaque réponse.
  asio::awaitable<Reponse> traiter(Requete r);

  // La session du code (correspondance exacte), après une purge ; rafraîchit son vuLe.
  std::shared_ptr<sessionRelais> session(std::string_view code);
  // La même, pour son agent seulement : un secret qui ne correspond pas met `refusee` à vrai,
  // rend nul et ne touche pas vuLe.
  std::shared_ptr<sessionRelais> sessionAgent(std::string_view code, std::string_view secret, bool& refusee);
  // Termine les sessions finies : au revoir, inactivité (sauf demande d'exécution en attente),
  // « fin » passée. Ne parcourt que les sessions dont l'échéance est passée.
  void purger();
  // Inscrit une attente sous `id` ; refusée (nul) si la session est déjà terminée.
  std::shared_ptr<Attente> enregistrer(sessionRelais& s, const std::string& id);

  std::size_t nombreSessions() const { return sessions_.size(); }
  std::size_t sessionsDe(const std::string& adresse) const;
  // Gestionnaires de requête en cours (retenus compris).
  std::size_t gestionnairesActifs() const { return actifs_.load(); }

 private:
  asio::awaitable<Reponse> hello(Requete& r);
  asio::awaitable<Reponse> next(Requete& r);
  asio::awaitable<Reponse> result(Requete& r);
  Reponse bye(Requete& r);
  Reponse listeSessions();
  asio::awaitable<Reponse> run(Requete& r);

  commun::Duree attenteAgent() const;
  commun::Duree inactivite() const;
  void terminer(sessionRelais& s);
  void reindexer(sessionRelais& s, bool exacte = false);
  void retirerAttente(sessionRelais& s, const std::string& id);
  void reveillerReleve(sessionRelais& s);

  std::unordered_map<std::string, std::shared_ptr<sessionRelais>> sessions_;
  std::multimap<Temps, sessionRelais*> index_;  // échéance de chaque session
  std::unordered_map<std::string, std::size_t> parAdresse_;  // sessions ouvertes par adresse
  std::atomic<std::size_t> actifs_{0};
};

// Clé d'une adresse de client : l'IPv4 telle quelle (une IPv6 qui en porte une compte pour elle),
// les 64 premiers bits d'une IPv6. Vide si le texte n'est pas une adresse.
std::string cleAdresse(std::string_view adresse);

// Lit une valeur JSON dans les `limite` premiers octets du corps et la décode ; ce qui suit la
// valeur est ignoré. Corps absent (lecture échouée) : erreur.
commun::Resultat<boost::json::value> lireJSON(const std::optional<std::string>& corps, std::size_t limite);
// Réponse 200 : « Content-Type: application/json », la valeur et un saut de ligne.
Reponse ecrireJSON(std::string json);

// Bornes du serveur ; zéro veut dire la constante (les essais en donnent de plus petites).
struct LimitesServeur {
  commun::Duree delaiEntetes{};  // 10 s pour lire les en-têtes d'une requête
  commun::Duree delaiCorps{};
  commun::Duree delaiEcriture{};
  std::size_t connexionsMax = 0;
  std::size_t octetsCorpsMax = 0;
  std::size_t octetsCorpsParAdresse = 0;
};

// Serveur HTTP du relais : un io_context, un fil (celui qui appelle servir).
class Serveur {
 public:
  Serveur(Relais& relais, LimitesServeur limites);
  explicit Serveur(Relais& relais, commun::Duree delaiEntetes = {})
      : Serveur(relais, LimitesServeur{.delaiEntetes = delaiEntetes}) {}
  ~Serveur();
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  // Ouvre l'écoute sur « hôte:port » (« :port » : toutes les adresses).
  commun::Echec ecouter(std::string_view adresse);
  std::uint16_t port() const;
  // Sert jusqu'à arreter() ; rend l'erreur qui l'arrête, s'il y en a une.
  commun::Echec servir();
  // Depuis n'importe quel fil.
  void arreter();

  std::size_t connexions() const { return connexions_.load(); }
  std::size_t connexionsMax() const { return connexionsMax_; }
  std::size_t octetsCorpsRetenus() const { return octetsCorps_.load(); }

  struct Liste;
  // Une place dans une liste d'échéances : au plus une à la fois par connexion (elle lit son
  // en-tête, ou son corps, ou écrit sa réponse).
  struct Echeance {
    std::chrono::steady_clock::time_point quand;
    asio::ip::tcp::socket* socket = nullptr;
    bool depassee = false;
    Liste* liste = nullptr;  // non nulle : inscrite
    Echeance* avant = nullptr;
    Echeance* apres = nullptr;
  };
  // Les échéances d'un même délai : leur liste, dans l'ordre d'inscription, l'est aussi par
  // échéance, et un seul minuteur suffit, armé sur la tête. Sans minuteur à elle : elle vit avant
  // io_ et reste sûre pendant sa destruction, où les connexions se désinscrivent encore.
  struct Liste {
    commun::Duree delai{};
    Echeance* premiere = nullptr;
    Echeance* derniere = nullptr;
    asio::steady_timer* veille = nullptr;
    bool armee = false;
  };

  // Octets de corps retenus sur les budgets (global et de l'adresse) pendant une lecture.
  class Retenue {
   public:
    Retenue() = default;
    Retenue(Serveur* s, std::string adresse, std::size_t n) : s_(s), adresse_(std::move(adresse)), n_(n) {}
    Retenue(Retenue&& autre) noexcept;
    Retenue& operator=(Retenue&& autre) noexcept;
    ~Retenue() { rendre(); }
    void rendre();

   private:
    Serveur* s_ = nullptr;
    std::string adresse_;
    std::size_t n_ = 0;
  };
  // Retient `n` octets pour `adresse` ; rien si un des deux budgets serait dépassé.
  std::optional<Retenue> retenir(const std::string& adresse, std::size_t n);

 private:
  void inscrire(Liste& l, Echeance& e);
  static void desinscrire(Echeance& e);
  void armer(Liste& l);

  asio::awaitable<void> accepter();
  asio::awaitable<void> connexion(asio::ip::tcp::socket s);

  Relais& relais_;
  LimitesServeur limites_;
  std::size_t connexionsMax_;
  std::atomic<std::size_t> octetsCorps_{0};
  std::unordered_map<std::string, std::size_t> octetsParAdresse_;
  // Avant io_ : les connexions détruites avec lui se désinscrivent et se décomptent encore.
  Liste entetes_, corps_, ecritures_;
  std::atomic<std::size_t> connexions_{0};
  // Un seul fil fait les entrées-sorties : pas de verrou par socket ; l'ordonnanceur garde le
  // sien, arreter() venant d'un autre fil.
  asio::io_context io_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::ip::tcp::acceptor accepteur_{io_};
  asio::steady_timer veilleEntetes_{io_}, veilleCorps_{io_}, veilleEcritures_{io_};
};

}  // namespace tavelune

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

// Une requête telle que la voit le relais, sans socket : le serveur la remplit, le fuzz aussi.
struct Requete {
  std::string methode;
  std::string cible;         // chemin et requête (« /agent/next?code=… »)
  std::string autorisation;  // première valeur d'Authorization, blancs d'HTTP ôtés
  // Lit le corps : au moins `limite` + 1 octets quand il y en a autant, moins s'il finit avant ;
  // rien si la lecture échoue. Absent : corps vide.
  std::function<asio::awaitable<std::optional<std::string>>(std::size_t limite)> corps;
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

  // Toute la requête : routage, jeton, point d'entrée. Pose X-Robots-Tag sur chaque réponse.
  asio::awaitable<Reponse> traiter(Requete r);

  // La session du code (correspondance exacte), après une purge ; rafraîchit son vuLe.
  std::shared_ptr<sessionRelais> session(std::string_view code);
  // Termine les sessions finies : au revoir, inactivité (sauf demande d'exécution en attente),
  // « fin » passée. Ne parcourt que les sessions dont l'échéance est passée.
  void purger();
  // Inscrit une attente sous `id` ; refusée (nul) si la session est déjà terminée.
  std::shared_ptr<Attente> enregistrer(sessionRelais& s, const std::string& id);

  std::size_t nombreSessions() const { return sessions_.size(); }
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
  std::atomic<std::size_t> actifs_{0};
};

// Lit une valeur JSON dans les `limite` premiers octets du corps et la décode ; ce qui suit la
// valeur est ignoré. Corps absent (lecture échouée) : erreur.
commun::Resultat<boost::json::value> lireJSON(const std::optional<std::string>& corps, std::size_t limite);
// Réponse 200 : « Content-Type: application/json », la valeur et un saut de ligne.
Reponse ecrireJSON(std::string json);

// Serveur HTTP du relais : un io_context, un fil (celui qui appelle servir).
class Serveur {
 public:
  // `delaiEntetes` zéro : 10 s pour lire les en-têtes d'une requête.
  explicit Serveur(Relais& relais, commun::Duree delaiEntetes = {});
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

 private:
  // Une lecture d'en-têtes en cours et son échéance. Toutes ont le même délai : leur liste, dans
  // l'ordre d'inscription, l'est aussi par échéance, et un seul minuteur suffit, armé sur la tête.
  struct LectureEntetes {
    std::chrono::steady_clock::time_point echeance;
    asio::ip::tcp::socket* socket = nullptr;
    bool depassee = false;
    bool inscrite = false;
    LectureEntetes* avant = nullptr;
    LectureEntetes* apres = nullptr;
  };
  void inscrire(LectureEntetes& l);
  void desinscrire(LectureEntetes& l);
  void armerVeille();

  asio::awaitable<void> accepter();
  asio::awaitable<void> connexion(asio::ip::tcp::socket s);

  Relais& relais_;
  commun::Duree delaiEntetes_;
  // Avant io_ : les connexions détruites avec lui se désinscrivent encore.
  LectureEntetes* premiere_ = nullptr;
  LectureEntetes* derniere_ = nullptr;
  // Un seul fil fait les entrées-sorties : pas de verrou par socket ; l'ordonnanceur garde le
  // sien, arreter() venant d'un autre fil.
  asio::io_context io_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::ip::tcp::acceptor accepteur_{io_};
  asio::steady_timer veille_{io_};
  bool veilleArmee_ = false;
  std::atomic<std::size_t> connexions_{0};
};

}  // namespace tavelune

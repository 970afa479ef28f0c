// Générateur de charge du relais : lance le vrai « tavelune relais » sur le bouclage, joue des
// agents et des opérateurs par HTTP/1.1 (une seule boucle Asio, une coroutine par connexion),
// mesure, imprime les chiffres à côté de leur référence prise dans la même exécution, puis
// arrête le relais. Linux seulement (fork/exec, /proc).
//
// Mesures :
//  1. mémoire résidente du relais par session tenue (une présentation, une attente « next » tenue),
//     et réponse 204 de chaque attente au bout de l'attente du relais (25 s) ;
//  2. aller-retour d'une demande (opérateur → relais → attente de l'agent → résultat → opérateur)
//     avec des sessions ouvertes et des opérateurs simultanés, à côté du plancher : un échange nu
//     (GET sur un chemin inconnu → 404) par la même machinerie et à la même concurrence, en
//     paires alternées (-reprises) dont on retient la médiane ;
//  3. remise d'une demande à une attente déjà tenue, et réponse à une requête neuve côté agent,
//     à quelques sessions puis à beaucoup de sessions.
//
// Toutes les boucles sont bornées en nombre et en temps ; seules des adresses 127.0.0.1 servent.
// Tout : bench_charge_relais (deux minutes environ, dont les 25 s des attentes tenues).
// Vite : bench_charge_relais -phases 23 -sessions 1000 -ouvertes 100 -operateurs 10 -duree 2s -reprises 1

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commun/drapeaux.hpp"
#include "commun/duree.hpp"
#include "commun/encodage.hpp"
#include "commun/instant.hpp"
#include "commun/json.hpp"
#include "commun/versions.hpp"
#include "plateforme/aleatoire.hpp"
#include "plateforme/systeme.hpp"
#include "relais/protocole.hpp"
#include "relais/serveur.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Horloge = std::chrono::steady_clock;
using Systeme = std::chrono::system_clock;
using namespace std::chrono_literals;

constexpr auto sansException = asio::as_tuple(asio::use_awaitable);

// L'attente « next » du relais, une constante du relais : le plan des mesures en dépend.
constexpr auto attenteRelais = std::chrono::duration_cast<std::chrono::seconds>(tavelune::attenteAgentParDefaut);
constexpr std::size_t echantillonnees = 10;  // sessions visées par la mesure 3
constexpr std::size_t vague = 256;           // connexions ouvertes à la fois

double enMs(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---------------------------------------------------------------- statistiques

struct Serie {
  std::vector<double> ms;
  void ajouter(Horloge::duration d) { ms.push_back(enMs(d)); }
  void fusionner(const Serie& s) { ms.insert(ms.end(), s.ms.begin(), s.ms.end()); }
  void trier() { std::sort(ms.begin(), ms.end()); }
  // Rang le plus proche, sur une série triée ; NaN quand elle est vide.
  double quantile(double q) const {
    if (ms.empty()) return std::nan("");
    auto rang = static_cast<std::size_t>(std::ceil(q * static_cast<double>(ms.size())));
    return ms[std::clamp<std::size_t>(rang, 1, ms.size()) - 1];
  }
};

struct Comptes {
  std::map<unsigned, std::uint64_t> parStatut;
  std::uint64_t erreurs = 0;  // transport : connexion refusée, coupée, réponse illisible
  std::uint64_t incoherences = 0;  // statut attendu mais contenu faux
  void fusionner(const Comptes& c) {
    for (auto [s, n] : c.parStatut) parStatut[s] += n;
    erreurs += c.erreurs;
    incoherences += c.incoherences;
  }
  std::uint64_t de(unsigned statut) const {
    auto it = parStatut.find(statut);
    return it == parStatut.end() ? 0 : it->second;
  }
  std::string texte() const {
    std::string t;
    for (auto [s, n] : parStatut) t += std::to_string(s) + " × " + std::to_string(n) + ", ";
    t += "erreurs de transport " + std::to_string(erreurs);
    if (incoherences != 0) t += ", contenus faux " + std::to_string(incoherences);
    return t;
  }
};

// ---------------------------------------------------------------- client HTTP

struct Reponse {
  beast::error_code ec;
  unsigned statut = 0;
  std::string corps;
};

struct Banc;

// Une connexion persistante ; rouverte au besoin. Une requête qui échoue sur une connexion
// réutilisée (le relais a pu la fermer entre deux requêtes) est rejouée une fois si elle le permet.
class Connexion {
 public:
  Connexion(asio::io_context& ioc, Banc& banc) : sock_(ioc), banc_(banc) {}

  asio::awaitable<Reponse> echanger(http::verb methode, std::string cible, const std::string& jeton,
                                    std::string corps, bool rejouable,
                                    Horloge::time_point* ecrit = nullptr);

  // Envoyés à chaque requête quand ils ne sont pas vides : le secret de session de l'agent joué,
  // et l'adresse de la machine qu'il joue (comme la pose nginx), pour que dix mille agents du
  // bouclage ne comptent pas pour une seule adresse.
  std::string secret;
  std::string adresse;

  // Ferme pour de bon : ce qui attend finit avec operation_aborted et rien n'est rouvert.
  void arreter() {
    arretee_ = true;
    fermer();
  }
  void fermer() {
    beast::error_code ec;
    if (sock_.is_open()) {
      sock_.shutdown(tcp::socket::shutdown_both, ec);
      sock_.close(ec);
    }
    ouverte_ = false;
  }

 private:
  tcp::socket sock_;
  Banc& banc_;
  beast::flat_buffer tampon_;
  bool ouverte_ = false;
  bool arretee_ = false;
};

// Un groupe de coroutines dont on attend la fin, borné par une échéance.
class Groupe {
 public:
  explicit Groupe(asio::io_context& ioc) : minuteur_(ioc) {}
  void ajouter(std::size_t n = 1) { actifs_ += n; }
  void fini() {
    if (actifs_ > 0 && --actifs_ == 0) minuteur_.cancel();
  }
  std::size_t actifs() const { return actifs_; }
  // Vrai si tout le groupe a fini avant `limite`.
  asio::awaitable<bool> attendre(Horloge::time_point limite) {
    while (actifs_ > 0) {
      if (Horloge::now() >= limite) co_return false;
      minuteur_.expires_at(limite);
      co_await minuteur_.async_wait(sansException);
    }
    co_return true;
  }

 private:
  asio::steady_timer minuteur_;
  std::size_t actifs_ = 0;
};

struct Agent {
  Agent(asio::io_context& ioc, Banc& banc, std::string c, std::size_t n) : code(std::move(c)), cnx(ioc, banc) {
    cnx.secret = "secret-de-session-" + code;
    cnx.adresse = "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
  }
  std::string code;
  Connexion cnx;
  bool helloOk = false;
  Systeme::time_point helloRecu{};  // horloge du système, pour la comparer à « vu_le »
  bool arret = false;
  // Attente unique (mesure 1).
  Horloge::time_point pollEcrit{}, pollRepondu{};
  Reponse poll;
  // Boucle d'agent (mesures 2 et 3).
  Comptes polls, resultats;
  Horloge::time_point derniereRemise{};
  std::string dernierArg;
};

struct Options {
  // Avec les sessions visées par la mesure 3, tout juste la borne des sessions du relais.
  std::int64_t sessions = static_cast<std::int64_t>(tavelune::sessionsMaxParDefaut - echantillonnees);
  std::int64_t ouvertes = 1000;
  std::int64_t operateurs = 100;
  commun::Duree duree = 10s;
  std::int64_t echantillons = 1000;
  std::int64_t reprises = 3;
  std::string phases = "123";
  std::string exe;
  std::int64_t port = 0;
};

struct Banc {
  Banc(asio::io_context& i, Options o, tcp::endpoint e, std::string h, std::string ja, std::string jo)
      : ioc(i), opt(std::move(o)), ep(e), hote(std::move(h)), jetonAgent(std::move(ja)), jetonOperateur(std::move(jo)) {}
  asio::io_context& ioc;
  Options opt;
  tcp::endpoint ep;
  std::string hote;
  std::string jetonAgent, jetonOperateur;
  pid_t pidRelais = -1;
  std::mt19937_64 hasard;
  std::uint64_t baseCodes = 0;
  std::uint64_t prochainCode = 0;
  std::uint64_t reconnexions = 0;
  std::size_t derniereListe = 0;  // octets de la dernière liste des sessions lue
  // Tout ce qu'une coroutine peut encore toucher vit ici jusqu'à la fin du programme.
  std::deque<std::unique_ptr<Agent>> agents;
  std::deque<std::unique_ptr<Groupe>> groupes;
  std::deque<std::unique_ptr<Connexion>> connexions;
  // Données que des coroutines lancées lisent ou remplissent : gardées jusqu'à la fin, pour qu'une
  // échéance dépassée n'en laisse aucune pointer dans le vide.
  std::deque<std::shared_ptr<void>> gardes;
  int code = 0;

  template <class T>
  T& garder(T valeur) {
    auto p = std::make_shared<T>(std::move(valeur));
    gardes.push_back(p);
    return *p;
  }
  Groupe& groupe() { return *groupes.emplace_back(std::make_unique<Groupe>(ioc)); }
  Connexion& connexion() { return *connexions.emplace_back(std::make_unique<Connexion>(ioc, *this)); }
  // Codes de session distincts sur tout le programme, de la forme XXXX-XXXX.
  std::string nouveauCode() {
    static constexpr char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::uint64_t n = baseCodes + prochainCode++;
    std::string c(9, '-');
    for (int i = 8; i >= 0; --i) {
      if (i == 4) continue;
      c[static_cast<std::size_t>(i)] = alphabet[n & 31];
      n >>= 5;
    }
    return c;
  }
  Agent& agent() {
    const std::size_t n = agents.size();
    return *agents.emplace_back(std::make_unique<Agent>(ioc, *this, nouveauCode(), n));
  }
};

asio::awaitable<Reponse> Connexion::echanger(http::verb methode, std::string cible,
                                             const std::string& jeton, std::string corps,
                                             bool rejouable, Horloge::time_point* ecrit) {
  http::request<http::string_body> req{methode, cible, 11};
  req.set(http::field::host, banc_.hote);
  req.set(http::field::authorization, "Bearer " + jeton);
  if (!secret.empty()) req.set("X-Secret-Session", secret);
  if (!adresse.empty()) req.set("X-Real-IP", adresse);
  req.set(http::field::content_type, "application/json");
  req.body() = std::move(corps);
  req.prepare_payload();
  Reponse rep;
  for (int essai = 0; essai < 2; ++essai) {
    if (arretee_) {
      rep.ec = asio::error::operation_aborted;
      co_return rep;
    }
    bool reutilisee = ouverte_;
    if (!ouverte_) {
      tampon_.clear();
      auto [ec] = co_await sock_.async_connect(banc_.ep, sansException);
      if (ec || arretee_) {
        fermer();
        rep.ec = ec ? ec : asio::error::operation_aborted;
        co_return rep;
      }
      sock_.set_option(tcp::no_delay(true), ec);
      ouverte_ = true;
    }
    if (ecrit != nullptr) *ecrit = Horloge::now();
    auto [ecw, nw] = co_await http::async_write(sock_, req, sansException);
    beast::error_code ec = ecw;
    if (!ec) {
      http::response_parser<http::string_body> analyseur;
      analyseur.body_limit(64u << 20);
      auto [ecr, nr] = co_await http::async_read(sock_, tampon_, analyseur, sansException);
      if (!ecr) {
        auto& r = analyseur.get();
        rep.ec = {};
        rep.statut = r.result_int();
        rep.corps = std::move(r.body());
        if (!r.keep_alive()) fermer();
        co_return rep;
      }
      ec = ecr;
    }
    fermer();
    rep.ec = ec;
    bool coupure = ec == asio::error::eof || ec == http::error::end_of_stream ||
                   ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
    if (!rejouable || !reutilisee || !coupure || arretee_) co_return rep;
    ++banc_.reconnexions;
  }
  co_return rep;
}

// ---------------------------------------------------------------- corps des requêtes

// Les corps s'écrivent par les écrivains du protocole, ceux de l'agent et de l'opérateur.
std::string corpsHello(const std::string& code, std::size_t n) {
  tavelune::Hello h;
  h.Code = code;
  h.Machine = "charge-" + std::to_string(n);
  h.Systeme = "windows/amd64";
  h.Version = commun::versionOutil;
  h.Fin = commun::Instant::local(Systeme::now() + 1h);
  return tavelune::texteHello(h);
}

std::string corpsResultat(const std::string& id, const std::string& sortie) {
  tavelune::Resultat r;
  r.ID = id;
  r.OK = true;
  r.Sortie = sortie;
  r.Duree = "1ms";
  return tavelune::texteResultat(r);
}

std::string corpsRun(const std::string& code, const std::string& arg) {
  tavelune::RunRequete r;
  r.Code = code;
  r.Action = "aide";
  r.Arg = arg;
  r.Attente = 30;
  return tavelune::texteRunRequete(r);
}

struct Demande {
  std::string id, action, arg;
};

// Une demande telle que le relais l'écrit quand rien n'y est échappé ; sinon le décodeur JSON.
std::optional<Demande> lireDemande(std::string_view corps) {
  const auto champ = [&corps](std::string_view avant, std::string& v) {
    if (corps.substr(0, avant.size()) != avant) return false;
    corps.remove_prefix(avant.size());
    const std::size_t fin = corps.find('"');
    if (fin == std::string_view::npos || corps.substr(0, fin).find('\\') != std::string_view::npos) return false;
    v.assign(corps.substr(0, fin));
    corps.remove_prefix(fin);
    return true;
  };
  Demande d;
  const std::string_view complet = corps;
  if (champ("{\"id\":\"", d.id) && champ("\",\"action\":\"", d.action) && champ("\",\"arg\":\"", d.arg) &&
      (corps == "\"}" || corps == "\"}\n"))
    return d;
  auto lu = commun::json::decoderTexte(complet, [](commun::json::Lecteur& l) {
    return Demande{l.texte("id"), l.texte("action"), l.texte("arg")};
  });
  if (!lu) return std::nullopt;
  return std::move(*lu);
}

// ---------------------------------------------------------------- rôles

// Présentation puis une seule attente « next », dont on garde l'heure d'envoi et la réponse.
asio::awaitable<void> agentUnique(Banc& b, Agent& a, Groupe& presentes, Groupe& repondus, std::size_t n) {
  auto h = co_await a.cnx.echanger(http::verb::post, "/agent/hello?code=" + a.code, b.jetonAgent,
                                   corpsHello(a.code, n), true);
  a.helloRecu = Systeme::now();
  a.helloOk = !h.ec && h.statut == 200;
  presentes.fini();
  if (a.helloOk) {
    a.poll = co_await a.cnx.echanger(http::verb::get, "/agent/next?code=" + a.code, b.jetonAgent, {},
                                     false, &a.pollEcrit);
    a.pollRepondu = Horloge::now();
  }
  repondus.fini();
}

// Agent qui tourne : attente, demande reçue → résultat aussitôt → nouvelle attente.
asio::awaitable<void> agentBoucle(Banc& b, Agent& a, Groupe& presentes, Groupe& finis,
                                  Horloge::time_point limite, std::size_t n) {
  auto h = co_await a.cnx.echanger(http::verb::post, "/agent/hello?code=" + a.code, b.jetonAgent,
                                   corpsHello(a.code, n), true);
  a.helloRecu = Systeme::now();
  a.helloOk = !h.ec && h.statut == 200;
  presentes.fini();
  int echecsDeSuite = 0;
  const std::string next = "/agent/next?code=" + a.code;
  const std::string result = "/agent/result?code=" + a.code;
  while (a.helloOk && !a.arret && Horloge::now() < limite && echecsDeSuite < 3) {
    Horloge::time_point ecrit;
    auto p = co_await a.cnx.echanger(http::verb::get, next, b.jetonAgent, {}, false, &ecrit);
    if (a.arret) break;
    if (p.ec) {
      ++a.polls.erreurs;
      ++echecsDeSuite;
      continue;
    }
    ++a.polls.parStatut[p.statut];
    if (p.statut == 204) {
      // Un 204 bien avant l'attente du relais : anomalie, et pas de boucle folle.
      if (Horloge::now() - ecrit < attenteRelais / 2) {
        ++a.polls.incoherences;
        ++echecsDeSuite;
      } else {
        echecsDeSuite = 0;
      }
      continue;
    }
    echecsDeSuite = 0;
    if (p.statut != 200) break;  // session perdue : rien à faire de plus
    a.derniereRemise = Horloge::now();
    auto d = lireDemande(p.corps);
    if (!d || d->id.size() != 16) {
      ++a.polls.incoherences;
      continue;
    }
    a.dernierArg = d->arg;
    auto r = co_await a.cnx.echanger(http::verb::post, result, b.jetonAgent,
                                     corpsResultat(d->id, d->arg), true);
    if (r.ec)
      ++a.resultats.erreurs;
    else
      ++a.resultats.parStatut[r.statut];
  }
  finis.fini();
}

struct Charge {
  Serie latences;  // échanges commencés dans la fenêtre de mesure
  Comptes comptes;
  std::uint64_t dansFenetre = 0;
};

// Opérateur qui enchaîne les « POST /op/run » sur des sessions tirées au hasard.
asio::awaitable<void> operateur(Banc& b, Connexion& cnx, const std::vector<Agent*>& cibles, Charge& c,
                                Horloge::time_point debut, Horloge::time_point fin, std::size_t numero,
                                Groupe& finis) {
  std::uint64_t compte = 0;
  while (Horloge::now() < fin) {
    const Agent& a = *cibles[b.hasard() % cibles.size()];
    std::string arg = "op" + std::to_string(numero) + "-" + std::to_string(compte++);
    Horloge::time_point t0;
    auto r = co_await cnx.echanger(http::verb::post, "/op/run", b.jetonOperateur, corpsRun(a.code, arg),
                                   true, &t0);
    auto t1 = Horloge::now();
    if (r.ec) {
      ++c.comptes.erreurs;
      continue;
    }
    ++c.comptes.parStatut[r.statut];
    if (r.statut != 200 || r.corps.find("\"sortie\":\"" + arg + "\"") == std::string::npos) {
      if (r.statut == 200) ++c.comptes.incoherences;
      continue;
    }
    if (t0 >= debut && t0 < fin) {
      c.latences.ajouter(t1 - t0);
      ++c.dansFenetre;
    }
  }
  finis.fini();
}

// Le plancher : un échange nu que le routage du relais refuse tout de suite.
// Les connexions servent à tour de rôle : une seule pour le plancher, plusieurs pour le plancher
// étalé sur autant de connexions que l'aller-retour en touche.
asio::awaitable<void> plancher(Banc& b, std::vector<Connexion*> cnx, Charge& c, Horloge::time_point debut,
                               Horloge::time_point fin, Groupe& finis) {
  for (std::size_t tour = 0; Horloge::now() < fin; ++tour) {
    Horloge::time_point t0;
    auto r = co_await cnx[tour % cnx.size()]->echanger(http::verb::get, "/charge/inconnu", b.jetonOperateur, {}, true,
                                                       &t0);
    auto t1 = Horloge::now();
    if (r.ec) {
      ++c.comptes.erreurs;
      continue;
    }
    ++c.comptes.parStatut[r.statut];
    if (r.statut == 404 && t0 >= debut && t0 < fin) {
      c.latences.ajouter(t1 - t0);
      ++c.dansFenetre;
    }
  }
  finis.fini();
}

// Une exception dans une coroutine (mémoire épuisée…) remonte par io_context::run.
void relancer(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

asio::awaitable<void> dormir(Banc& b, Horloge::duration d) {
  asio::steady_timer t(b.ioc, d);
  co_await t.async_wait(sansException);
}

// ---------------------------------------------------------------- outils des phases

std::optional<long> rssKio(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind("VmRSS:", 0) == 0) return std::strtol(ligne.c_str() + 6, nullptr, 10);
  return std::nullopt;
}

// Temps processeur (utilisateur + système) d'un processus, en secondes.
std::optional<double> cpu(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string tout((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto fin = tout.rfind(')');  // le nom du programme peut contenir des blancs
  if (fin == std::string::npos) return std::nullopt;
  std::istringstream champs(tout.substr(fin + 2));
  std::string x;
  unsigned long long utime = 0, stime = 0;
  // Après le nom : état (champ 3) … utime (14), stime (15).
  for (int i = 3; i <= 13; ++i) champs >> x;
  if (!(champs >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Part d'un cœur occupée par le relais et par ce générateur entre deux relevés.
struct Occupation {
  std::optional<double> relais, client;
  Horloge::time_point quand;
  static Occupation maintenant(pid_t relais) { return {cpu(relais), cpu(getpid()), Horloge::now()}; }
  // Secondes de processeur du relais entre les deux relevés (négatif : indisponible).
  double relaisDepuis(const Occupation& avant) const {
    return relais && avant.relais ? *relais - *avant.relais : -1;
  }
  std::string depuis(const Occupation& avant) const {
    if (!relais || !client || !avant.relais || !avant.client) return "indisponible";
    double s = std::chrono::duration<double>(quand - avant.quand).count();
    char t[96];
    std::snprintf(t, sizeof t, "relais %.0f %%, générateur %.0f %% d'un cœur", 100 * (*relais - *avant.relais) / s,
                  100 * (*client - *avant.client) / s);
    return t;
  }
};

// Attend que chaque agent ait une attente tenue : le relais rafraîchit « vu_le » quand il reçoit
// l'attente, juste avant de la tenir, donc « vu_le » postérieur à la réponse de la présentation.
asio::awaitable<bool> attendreTenues(Banc& b, Connexion& cnx, const std::vector<Agent*>& agents,
                                     Horloge::time_point limite) {
  std::size_t tenues = 0;
  while (Horloge::now() < limite) {
    auto r = co_await cnx.echanger(http::verb::get, "/op/sessions", b.jetonOperateur, {}, true);
    if (!r.ec && r.statut == 200) {
      struct Vue {
        std::string code;
        std::optional<commun::Instant> vuLe;
      };
      auto liste = [&]() -> commun::Resultat<std::vector<Vue>> {
        auto v = commun::json::lireTexte(r.corps);
        if (!v) return std::unexpected(v.error());
        return commun::json::decoderListe(*v, [](commun::json::Lecteur& l) {
          return Vue{l.texte("code"), l.instant("vu_le")};
        });
      }();
      if (liste) {
        std::unordered_map<std::string, Systeme::time_point> vus;
        vus.reserve(liste->size());
        for (auto& s : *liste)
          if (s.vuLe) vus.emplace(s.code, s.vuLe->temps);
        tenues = 0;
        for (const Agent* a : agents) {
          auto it = vus.find(a->code);
          if (it != vus.end() && it->second > a->helloRecu) ++tenues;
        }
        if (tenues == agents.size()) {
          b.derniereListe = r.corps.size();
          co_return true;
        }
      }
    }
    co_await dormir(b, 100ms);
  }
  std::printf("   attentes tenues : %zu sur %zu à l'échéance\n", tenues, agents.size());
  co_return false;
}

// Ouvre `n` agents par vagues ; chaque agent se présente puis tient son attente.
asio::awaitable<std::vector<Agent*>> ouvrir(Banc& b, std::size_t n, bool boucle, Groupe& finis,
                                            Horloge::time_point limite) {
  std::vector<Agent*> ouverts;
  Groupe& presentes = b.groupe();
  for (std::size_t i = 0; i < n; i += vague) {
    std::size_t m = std::min(vague, n - i);
    presentes.ajouter(m);
    finis.ajouter(m);
    for (std::size_t j = 0; j < m; ++j) {
      Agent& a = b.agent();
      ouverts.push_back(&a);
      if (boucle)
        asio::co_spawn(b.ioc, agentBoucle(b, a, presentes, finis, limite, i + j), relancer);
      else
        asio::co_spawn(b.ioc, agentUnique(b, a, presentes, finis, i + j), relancer);
    }
    if (!co_await presentes.attendre(std::min(limite, Horloge::now() + 30s))) break;
  }
  co_return ouverts;
}

std::size_t nombrePresentes(const std::vector<Agent*>& agents) {
  return static_cast<std::size_t>(std::count_if(agents.begin(), agents.end(), [](const Agent* a) { return a->helloOk; }));
}

// Fin des sessions : « POST /agent/bye » pour chacune, sur quelques connexions.
asio::awaitable<void> congedierTranche(Banc& b, Connexion& cnx, const std::vector<Agent*>& agents,
                                       std::size_t debut, std::size_t pas, Comptes& c, Groupe& finis) {
  for (std::size_t i = debut; i < agents.size(); i += pas) {
    cnx.secret = agents[i]->cnx.secret;  // l'adieu de chaque session, avec son secret
    auto r = co_await cnx.echanger(http::verb::post, "/agent/bye?code=" + agents[i]->code, b.jetonAgent, {}, true);
    if (r.ec)
      ++c.erreurs;
    else
      ++c.parStatut[r.statut];
  }
  finis.fini();
}

// Faux si l'échéance passe avant la fin.
asio::awaitable<bool> congedier(Banc& b, const std::vector<Agent*>& agents) {
  constexpr std::size_t pas = 16;
  Groupe& finis = b.groupe();
  auto& comptes = b.garder(std::vector<Comptes>(pas));
  finis.ajouter(pas);
  for (std::size_t k = 0; k < pas; ++k)
    asio::co_spawn(b.ioc, congedierTranche(b, b.connexion(), agents, k, pas, comptes[k], finis), relancer);
  bool ok = co_await finis.attendre(Horloge::now() + 60s);
  Comptes total;
  for (auto& c : comptes) total.fusionner(c);
  if (!ok || total.de(204) != agents.size()) {
    std::printf("   fin des sessions incomplète : %s\n", total.texte().c_str());
    b.code = 1;
  }
  co_return ok;
}

// Arrête des agents qui tournent : leurs attentes en cours sont abandonnées côté client.
asio::awaitable<bool> arreterAgents(Banc& b, const std::vector<Agent*>& agents, Groupe& finis) {
  for (Agent* a : agents) {
    a->arret = true;
    a->cnx.arreter();
  }
  co_return co_await finis.attendre(Horloge::now() + 10s);
}

void imprimerSerie(const char* nom, const Serie& s) {
  std::printf("%s p50 %.3f ms, p99 %.3f ms, min %.3f ms, max %.3f ms (%zu mesures)\n", nom,
              s.quantile(0.5), s.quantile(0.99), s.quantile(0.0), s.quantile(1.0), s.ms.size());
}

// ---------------------------------------------------------------- mesure 3

struct Remises {
  Serie remise, complet, neuve, nu;
  Comptes run, result, inconnu;
};

// Échantillons en série (une seule requête en vol à la fois), sessions visées à tour de rôle :
//  remise : de l'écriture de « POST /op/run » à la lecture complète, par l'agent visé, du 200
//           portant la demande sur son attente déjà tenue ;
//  complet : du même instant à la lecture, par l'opérateur, du 200 portant le résultat (l'agent
//           répond aussitôt) : l'aller-retour sans concurrence ;
//  neuve  : « POST /agent/result » d'un identifiant que personne n'attend (→ 204), de l'écriture
//           de la requête à la lecture de la réponse, sur une connexion agent déjà ouverte ;
//  nu     : « GET /charge/inconnu » (→ 404), même mesure, pour situer les deux autres.
asio::awaitable<Remises> mesurerRemises(Banc& b, const std::vector<Agent*>& cibles, Horloge::time_point limite) {
  Remises m;
  Connexion& op = b.connexion();
  Connexion& ag = b.connexion();
  Connexion& nu = b.connexion();
  for (std::int64_t i = 0; i < b.opt.echantillons && Horloge::now() < limite; ++i) {
    Agent& a = *cibles[static_cast<std::size_t>(i) % cibles.size()];
    std::string arg = "m3-" + std::to_string(i);
    Horloge::time_point t0;
    auto r = co_await op.echanger(http::verb::post, "/op/run", b.jetonOperateur, corpsRun(a.code, arg), true, &t0);
    auto t1 = Horloge::now();
    if (r.ec) {
      ++m.run.erreurs;
    } else {
      ++m.run.parStatut[r.statut];
      if (r.statut == 200 && a.dernierArg == arg && a.derniereRemise >= t0) {
        m.remise.ajouter(a.derniereRemise - t0);
        m.complet.ajouter(t1 - t0);
      } else if (r.statut == 200)
        ++m.run.incoherences;
    }
    ag.secret = a.cnx.secret;
    ag.adresse = a.cnx.adresse;
    auto n = co_await ag.echanger(http::verb::post, "/agent/result?code=" + a.code, b.jetonAgent,
                                  corpsResultat("ffffffffffffffff", {}), true, &t0);
    t1 = Horloge::now();
    if (n.ec)
      ++m.result.erreurs;
    else if (++m.result.parStatut[n.statut]; n.statut == 204)
      m.neuve.ajouter(t1 - t0);
    auto z = co_await nu.echanger(http::verb::get, "/charge/inconnu", b.jetonOperateur, {}, true, &t0);
    t1 = Horloge::now();
    if (z.ec)
      ++m.inconnu.erreurs;
    else if (++m.inconnu.parStatut[z.statut]; z.statut == 404)
      m.nu.ajouter(t1 - t0);
  }
  m.remise.trier();
  m.complet.trier();
  m.neuve.trier();
  m.nu.trier();
  op.arreter();
  ag.arreter();
  nu.arreter();
  co_return m;
}

void imprimerRemises(std::size_t sessions, const Remises& m) {
  std::printf("   à %zu sessions tenues :\n", sessions);
  imprimerSerie("     remise à une attente tenue   ", m.remise);
  imprimerSerie("     aller-retour complet         ", m.complet);
  imprimerSerie("     requête neuve côté agent     ", m.neuve);
  imprimerSerie("     échange nu (404)             ", m.nu);
  std::printf("     statuts : run %s ; result %s ; inconnu %s\n", m.run.texte().c_str(),
              m.result.texte().c_str(), m.inconnu.texte().c_str());
}

// Rapports des p50 entre deux tailles ; le rapport « rapporté à l'échange nu » divise chaque p50
// par celui de l'échange nu mesuré en alternance avec lui, ce qui ôte la dérive de la machine.
void imprimerRapports(std::size_t grand, std::size_t petit, const Remises& g, const Remises& p, const char* quand) {
  auto r = [](const Serie& a, const Serie& b) { return a.quantile(0.5) / b.quantile(0.5); };
  std::printf("   rapports p50 %zu / %zu sessions (%s) : remise %.2f× (objectif ≤ 2×), rapportée à l'échange nu "
              "%.2f× ; requête neuve %.2f×, rapportée %.2f× ; échange nu %.2f×\n",
              grand, petit, quand, r(g.remise, p.remise), r(g.remise, g.nu) / r(p.remise, p.nu), r(g.neuve, p.neuve),
              r(g.neuve, g.nu) / r(p.neuve, p.nu), r(g.nu, p.nu));
}

// ---------------------------------------------------------------- déroulement

// Mesures 1 et 3. Faux quand une échéance est dépassée : le déroulement s'arrête là.
asio::awaitable<bool> mesures1et3(Banc& b, bool m1, bool m3, Connexion& liste, Horloge::time_point loin) {
  // Sessions visées par la mesure 3 : elles tournent pendant les mesures 1 et 3.
  Groupe& viseesFinies = b.groupe();
  auto& visees = b.garder(std::vector<Agent*>{});
  std::optional<Remises> petit, grandes;
  if (m3) {
    std::printf("3. remise d'une demande selon le nombre de sessions (échantillons en série, un à la fois)\n");
    visees = co_await ouvrir(b, echantillonnees, true, viseesFinies, loin);
    if (nombrePresentes(visees) != visees.size() || !co_await attendreTenues(b, liste, visees, Horloge::now() + 20s)) {
      std::printf("   sessions visées non tenues\n");
      co_return false;
    }
    petit = co_await mesurerRemises(b, visees, Horloge::now() + 20s);
    imprimerRemises(visees.size(), *petit);
    std::printf("   sans concurrence, p50 aller-retour complet / p50 échange nu : %.2f×\n",
                petit->complet.quantile(0.5) / petit->nu.quantile(0.5));
    std::fflush(stdout);
  }

  auto n = static_cast<std::size_t>(b.opt.sessions);
  if (m1) std::printf("1. %zu sessions, chacune avec son attente « next » tenue\n", n);
  auto avant = rssKio(b.pidRelais);
  Groupe& repondus = b.groupe();
  auto debut = Horloge::now();
  auto& agents = b.garder(co_await ouvrir(b, n, false, repondus, loin));
  auto ouvertes = Horloge::now();
  bool tenues = nombrePresentes(agents) == n && co_await attendreTenues(b, liste, agents, Horloge::now() + 15s);
  auto apres = rssKio(b.pidRelais);
  if (m1) {
    std::printf("   ouverture : %zu présentations acceptées sur %zu en %.2f s ; toutes tenues : %s\n",
                nombrePresentes(agents), n, enMs(ouvertes - debut) / 1000, tenues ? "oui" : "non");
    if (avant && apres)
      std::printf("   mémoire résidente du relais (VmRSS) : %ld Kio avant, %ld Kio toutes tenues, "
                  "+%ld Kio → %.2f Kio par session tenue (objectif ≤ 16)\n"
                  "   (relevé après la liste de contrôle GET /op/sessions, %zu octets, comprise dans la hausse)\n",
                  *avant, *apres, *apres - *avant, static_cast<double>(*apres - *avant) / static_cast<double>(n),
                  b.derniereListe);
    std::fflush(stdout);
  }
  if (!tenues) b.code = 1;
  if (m3 && tenues) {
    // Avant la première réponse 204 des attentes tenues, pour mesurer un relais au repos.
    Horloge::time_point premier = Horloge::time_point::max();
    for (const Agent* a : agents) premier = std::min(premier, a->pollEcrit);
    auto grand = co_await mesurerRemises(b, visees, premier + attenteRelais - 2s);
    std::printf("3. (suite)\n");
    imprimerRemises(visees.size() + n, grand);
    if (grand.remise.ms.size() < static_cast<std::size_t>(b.opt.echantillons))
      std::printf("     (échantillons arrêtés avant la première réponse 204 des attentes tenues)\n");
    imprimerRapports(visees.size() + n, visees.size(), grand, *petit, "avant");
    std::fflush(stdout);
    grandes = std::move(grand);
  }
  if (m1) {
    // Chaque attente doit recevoir son 204 au bout de l'attente du relais, aucune perdue.
    bool toutes = co_await repondus.attendre(Horloge::now() + attenteRelais + 15s);
    Comptes c;
    Serie delais;
    std::size_t horsDelai = 0;
    for (const Agent* a : agents) {
      if (!a->helloOk) continue;
      if (a->poll.ec)
        ++c.erreurs;
      else if (a->poll.statut != 0)
        ++c.parStatut[a->poll.statut];
      if (!a->poll.ec && a->poll.statut == 204) {
        auto d = a->pollRepondu - a->pollEcrit;
        delais.ajouter(d);
        if (d < attenteRelais || d >= attenteRelais + 1s) ++horsDelai;
      }
    }
    delais.trier();
    std::printf("1. (suite) réponses aux attentes : %s ; sans réponse %zu\n", c.texte().c_str(), repondus.actifs());
    std::printf("   délai envoi → 204 : min %.3f s, p50 %.3f s, max %.3f s (attente du relais %lld s) ; "
                "hors de [%lld s ; %lld s[ : %zu\n",
                delais.quantile(0) / 1000, delais.quantile(0.5) / 1000, delais.quantile(1) / 1000,
                static_cast<long long>(attenteRelais.count()), static_cast<long long>(attenteRelais.count()),
                static_cast<long long>(attenteRelais.count() + 1), horsDelai);
    std::fflush(stdout);
    if (!toutes || c.de(204) != n || horsDelai != 0) b.code = 1;
  }
  for (Agent* a : agents) a->cnx.arreter();
  if (!co_await repondus.attendre(Horloge::now() + 10s)) co_return false;
  if (!co_await congedier(b, agents)) co_return false;
  if (m3) {
    if (grandes) {
      // De nouveau à quelques sessions : la dérive de la machine entre les deux tailles se voit.
      auto apres = co_await mesurerRemises(b, visees, Horloge::now() + 20s);
      std::printf("3. (fin, les sessions tenues closes)\n");
      imprimerRemises(visees.size(), apres);
      imprimerRapports(visees.size() + n, visees.size(), *grandes, apres, "après");
      std::fflush(stdout);
    }
    if (!co_await arreterAgents(b, visees, viseesFinies)) co_return false;
    if (!co_await congedier(b, visees)) co_return false;
  }
  co_return true;
}

// Une charge de la mesure 2 : `p` clients simultanés, chacun sur sa connexion.
struct Bilan {
  Charge charge;
  double parSeconde = 0;
  std::string occupation;
  double usRelais = -1;  // processeur du relais par opération mesurée, en µs
};

enum class Charger { plancher, plancherEtale, allerRetour };

asio::awaitable<Bilan> charger(Banc& b, Charger quoi, const std::vector<Agent*>& agents, bool& ok) {
  auto p = static_cast<std::size_t>(b.opt.operateurs);
  auto chauffe = std::min<Horloge::duration>(1s, b.opt.duree / 5);
  auto& charges = b.garder(std::vector<Charge>(p));
  Groupe& finis = b.groupe();
  auto debut = Horloge::now() + chauffe;
  auto fin = Horloge::now() + b.opt.duree;
  finis.ajouter(p);
  // Étalé : chaque client tourne sur sa part des connexions des sessions ouvertes.
  const std::size_t parClient = quoi == Charger::plancherEtale ? std::max<std::size_t>(1, agents.size() / p) : 1;
  for (std::size_t k = 0; k < p; ++k) {
    if (quoi == Charger::allerRetour) {
      asio::co_spawn(b.ioc, operateur(b, b.connexion(), agents, charges[k], debut, fin, k, finis), relancer);
    } else {
      std::vector<Connexion*> cnx;
      for (std::size_t i = 0; i < parClient; ++i) cnx.push_back(&b.connexion());
      asio::co_spawn(b.ioc, plancher(b, std::move(cnx), charges[k], debut, fin, finis), relancer);
    }
  }
  // Processeur relevé sur la fenêtre de mesure, chauffe exclue.
  co_await dormir(b, debut - Horloge::now());
  auto avant = Occupation::maintenant(b.pidRelais);
  co_await dormir(b, fin - Horloge::now());
  auto apres = Occupation::maintenant(b.pidRelais);
  ok = co_await finis.attendre(fin + 60s);
  Charge total;
  for (auto& c : charges) {
    total.latences.fusionner(c.latences);
    total.comptes.fusionner(c.comptes);
    total.dansFenetre += c.dansFenetre;
  }
  total.latences.trier();
  double parSeconde = static_cast<double>(total.dansFenetre) / std::chrono::duration<double>(fin - debut).count();
  const double cpuRelais = apres.relaisDepuis(avant);
  const double usRelais = cpuRelais >= 0 && total.dansFenetre > 0 ? 1e6 * cpuRelais / static_cast<double>(total.dansFenetre) : -1;
  co_return Bilan{std::move(total), parSeconde, apres.depuis(avant), usRelais};
}

asio::awaitable<bool> mesure2(Banc& b, Connexion& liste, Horloge::time_point loin) {
  auto n = static_cast<std::size_t>(b.opt.ouvertes);
  auto p = static_cast<std::size_t>(b.opt.operateurs);
  std::printf("2. aller-retour d'une demande : %zu sessions ouvertes, %zu clients simultanés, %s par charge\n", n, p,
              commun::texteDuree(b.opt.duree).c_str());
  Groupe& agentsFinis = b.groupe();
  auto& agents = b.garder(co_await ouvrir(b, n, true, agentsFinis, loin));
  if (nombrePresentes(agents) != n || !co_await attendreTenues(b, liste, agents, Horloge::now() + 20s)) {
    std::printf("   sessions non tenues\n");
    co_return false;
  }
  // La machine est partagée : plancher et aller-retour alternent, et le rapport retenu est la
  // médiane des rapports de chaque paire, mesurés à quelques secondes d'écart.
  auto chauffe = std::min<Horloge::duration>(1s, b.opt.duree / 5);
  std::printf("   fenêtre de mesure : %s après %s de chauffe ; latence = de l'écriture de la requête à la lecture "
              "complète de la réponse ; %lld paires plancher puis aller-retour\n",
              commun::texteDuree(b.opt.duree - chauffe).c_str(), commun::texteDuree(chauffe).c_str(),
              static_cast<long long>(b.opt.reprises));
  std::vector<double> rapports, rapports99, rapportsCpu, rapportsEtale;
  for (std::int64_t k = 0; k < b.opt.reprises; ++k) {
    bool okNu = false, okAr = false, okEt = false;
    auto [nu, nuParS, nuCpu, nuUs] = co_await charger(b, Charger::plancher, agents, okNu);
    if (!okNu) co_return false;
    auto [ar, arParS, arCpu, arUs] = co_await charger(b, Charger::allerRetour, agents, okAr);
    if (!okAr) co_return false;
    auto [et, etParS, etCpu, etUs] = co_await charger(b, Charger::plancherEtale, agents, okEt);
    if (!okEt) co_return false;
    std::printf("   paire %lld\n", static_cast<long long>(k + 1));
    std::printf("   plancher (GET /charge/inconnu → 404)   : %8.0f échanges/s       ;", nuParS);
    imprimerSerie("", nu.latences);
    std::printf("     statuts : %s ; processeur : %s, relais %.1f µs par échange\n", nu.comptes.texte().c_str(),
                nuCpu.c_str(), nuUs);
    std::printf("   aller-retour (POST /op/run → 200)      : %8.0f allers-retours/s ;", arParS);
    imprimerSerie("", ar.latences);
    std::printf("     statuts : %s ; processeur : %s, relais %.1f µs par aller-retour\n", ar.comptes.texte().c_str(),
                arCpu.c_str(), arUs);
    std::printf("   plancher étalé sur %zu connexions      : %8.0f échanges/s       ;",
                agents.size() / p * p, etParS);
    imprimerSerie("", et.latences);
    std::printf("     statuts : %s ; processeur : %s, relais %.1f µs par échange ; rapport p50 aller-retour / p50 "
                "étalé : %.2f×\n",
                et.comptes.texte().c_str(), etCpu.c_str(), etUs, ar.latences.quantile(0.5) / et.latences.quantile(0.5));
    rapportsEtale.push_back(ar.latences.quantile(0.5) / et.latences.quantile(0.5));
    const double r50 = ar.latences.quantile(0.5) / nu.latences.quantile(0.5);
    const double r99 = ar.latences.quantile(0.99) / nu.latences.quantile(0.99);
    std::printf("   rapport p50 aller-retour / p50 plancher : %.2f× ; p99 : %.2f× ; débit plancher / aller-retour : %.2f× ; "
                "processeur du relais, aller-retour / échange : %.2f×\n",
                r50, r99, nuParS / arParS, arUs / nuUs);
    std::fflush(stdout);
    rapports.push_back(r50);
    rapports99.push_back(r99);
    rapportsCpu.push_back(arUs / nuUs);
    std::uint64_t tous = 0;
    for (auto [statut, n] : ar.comptes.parStatut) tous += n;
    if (ar.latences.ms.empty() || nu.latences.ms.empty() || ar.comptes.erreurs + ar.comptes.incoherences != 0 ||
        ar.comptes.de(200) != tous)
      b.code = 1;
  }
  Comptes polls, resultats;
  for (const Agent* a : agents) {
    polls.fusionner(a->polls);
    resultats.fusionner(a->resultats);
  }
  std::printf("     côté agents : attentes %s ; résultats %s\n", polls.texte().c_str(), resultats.texte().c_str());
  const auto mediane = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("   médiane des rapports p50 aller-retour / p50 plancher : %.2f× (objectif ≤ 4×) ; des p99 : %.2f× ; "
              "du processeur du relais : %.2f× ; face au plancher étalé : %.2f×\n",
              mediane(rapports), mediane(rapports99), mediane(rapportsCpu), mediane(rapportsEtale));
  std::fflush(stdout);
  if (!co_await arreterAgents(b, agents, agentsFinis)) co_return false;
  co_return co_await congedier(b, agents);
}

asio::awaitable<void> principal(Banc& b) {
  const bool m1 = b.opt.phases.find('1') != std::string::npos;
  const bool m2 = b.opt.phases.find('2') != std::string::npos;
  const bool m3 = b.opt.phases.find('3') != std::string::npos;
  const auto loin = Horloge::now() + 15min;  // garde-fou des agents qui tournent
  Connexion& liste = b.connexion();
  bool ok = true;
  if (m1 || m3) ok = co_await mesures1et3(b, m1, m3, liste, loin);
  if (ok && m2) ok = co_await mesure2(b, liste, loin);
  if (!ok) {
    std::printf("arrêt : échéance dépassée\n");
    b.code = 1;
  }
  std::printf("reconnexions après coupure d'une connexion réutilisée : %llu\n",
              static_cast<unsigned long long>(b.reconnexions));
}

// ---------------------------------------------------------------- le relais, processus enfant

class ProcessusRelais {
 public:
  ProcessusRelais() = default;
  ProcessusRelais(const ProcessusRelais&) = delete;
  ProcessusRelais& operator=(const ProcessusRelais&) = delete;
  ~ProcessusRelais() { arreter(); }

  // Lance `exe relais -addr adresse` avec les deux jetons ajoutés à l'environnement hérité.
  bool lancer(const std::string& exe, const std::string& adresse, const std::string& jetonAgent,
              const std::string& jetonOperateur) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view v(*e);
      if (v.starts_with("TAVELUNE_JETON_AGENT=") || v.starts_with("TAVELUNE_JETON_OPERATEUR=")) continue;
      env.emplace_back(v);
    }
    env.push_back("TAVELUNE_JETON_AGENT=" + jetonAgent);
    env.push_back("TAVELUNE_JETON_OPERATEUR=" + jetonOperateur);
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{exe, "relais", "-addr", adresse};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Le relais meurt avec ce programme, même tué : aucune mesure ne laisse de relais orphelin.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      std::fprintf(stderr, "lancement de %s impossible : %s\n", exe.c_str(), std::strerror(errno));
      return false;
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      execve(exe.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return true;
  }

  pid_t pid() const { return pid_; }

  // Le statut de fin si le processus a fini, sans attendre.
  std::optional<int> fini() {
    if (pid_ <= 0) return std::nullopt;
    int statut = 0;
    if (waitpid(pid_, &statut, WNOHANG) == pid_) {
      pid_ = -1;
      return statut;
    }
    return std::nullopt;
  }

  // SIGTERM, quelques secondes de grâce, puis SIGKILL.
  void arreter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (fini()) return;
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    int statut = 0;
    waitpid(pid_, &statut, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Attend que le relais accepte les connexions (borné), ou qu'il s'arrête.
bool attendreEcoute(ProcessusRelais& relais, const tcp::endpoint& ep) {
  asio::io_context ioc;
  auto limite = Horloge::now() + 10s;
  while (Horloge::now() < limite) {
    if (auto statut = relais.fini()) {
      if (WIFEXITED(*statut))
        std::fprintf(stderr, "le relais s'est arrêté au démarrage (code %d)\n", WEXITSTATUS(*statut));
      else
        std::fprintf(stderr, "le relais s'est arrêté au démarrage (signal %d)\n", WTERMSIG(*statut));
      return false;
    }
    tcp::socket s(ioc);
    beast::error_code ec;
    s.connect(ep, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(50ms);
  }
  std::fprintf(stderr, "le relais n'écoute pas sur %s au bout de 10 s\n", ep.address().to_string().c_str());
  return false;
}

std::string jeton(const char* prefixe) {
  auto o = plateforme::octetsAleatoires(16);
  if (!o) return {};
  return prefixe + commun::hex(*o);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  commun::Drapeaux d("bench_charge_relais");
  auto& sessions = d.entier("sessions", opt.sessions, "sessions tenues des mesures 1 et 3");
  auto& ouvertes = d.entier("ouvertes", opt.ouvertes, "sessions ouvertes pendant la mesure 2");
  auto& operateurs = d.entier("operateurs", opt.operateurs, "opérateurs simultanés de la mesure 2");
  auto& duree = d.duree("duree", opt.duree, "durée de chacune des deux charges de la mesure 2");
  auto& echantillons = d.entier("echantillons", opt.echantillons, "échantillons de la mesure 3, par taille");
  auto& reprises = d.entier("reprises", opt.reprises, "paires plancher puis aller-retour de la mesure 2");
  auto& phases = d.texte("phases", opt.phases, "mesures à faire, parmi 1, 2 et 3");
  auto& exe = d.texte("exe", "", "exécutable tavelune (défaut : celui de ce dossier de construction)");
  auto& port = d.entier("port", 0, "port du relais sur 127.0.0.1 (0 : un port libre)");
  std::vector<std::string> mots(argv + 1, argv + argc);
  if (auto r = d.analyser(mots); !r) return r.error().code();
  opt.sessions = sessions;
  opt.ouvertes = ouvertes;
  opt.operateurs = operateurs;
  opt.duree = duree;
  opt.echantillons = echantillons;
  opt.reprises = reprises;
  opt.phases = phases;
  opt.exe = exe;
  opt.port = port;
  if (opt.sessions < 1 || opt.ouvertes < 1 || opt.operateurs < 1 || opt.echantillons < 1 || opt.duree < 1s ||
      opt.reprises < 1 || opt.reprises > 100 ||
      opt.port < 0 || opt.port > 65535 || opt.sessions > 1'000'000 || opt.ouvertes > 1'000'000 ||
      opt.operateurs > 100'000 || opt.echantillons > 10'000'000 || opt.duree > 10min) {
    std::fprintf(stderr, "valeurs hors bornes\n");
    return 2;
  }
  // Le relais n'ouvre pas plus de sessions que sa borne : au-delà, la mesure mesurerait ses refus.
  const auto borne = static_cast<std::int64_t>(tavelune::sessionsMaxParDefaut - echantillonnees);
  if (opt.sessions > borne || opt.ouvertes > borne) {
    std::fprintf(stderr, "-sessions et -ouvertes : %lld au plus (borne des sessions du relais, moins les %zu visées)\n",
                 static_cast<long long>(borne), echantillonnees);
    return 2;
  }
  if (opt.phases.find_first_of("123") == std::string::npos ||
      opt.phases.find_first_not_of("123") != std::string::npos) {
    std::fprintf(stderr, "-phases : des chiffres parmi 1, 2 et 3\n");
    return 2;
  }
  if (opt.exe.empty()) {
    // bench/bench_charge_relais → ../tavelune
    auto moi = plateforme::cheminExecutable();
    if (!moi) {
      std::fprintf(stderr, "chemin de l'exécutable introuvable : donner -exe\n");
      return 2;
    }
    auto dossier = moi->substr(0, moi->rfind('/'));
    opt.exe = dossier.substr(0, dossier.rfind('/')) + "/tavelune";
  }
  if (access(opt.exe.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s n'est pas exécutable\n", opt.exe.c_str());
    return 1;
  }

  // Une connexion par session tenue des deux côtés : le relais hérite de la limite relevée.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  auto besoin = static_cast<rlim_t>(std::max(opt.sessions + static_cast<std::int64_t>(echantillonnees),
                                             opt.ouvertes + opt.operateurs) + 256);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < besoin) {
    std::fprintf(stderr, "limite de descripteurs %llu trop basse pour %llu connexions\n",
                 static_cast<unsigned long long>(lim.rlim_cur), static_cast<unsigned long long>(besoin));
    return 1;
  }

  asio::io_context ioc(1);
  auto boucle = asio::ip::make_address_v4("127.0.0.1");
  if (opt.port == 0) {
    tcp::acceptor a(ioc, tcp::endpoint(boucle, 0));
    opt.port = a.local_endpoint().port();
  }
  tcp::endpoint ep(boucle, static_cast<unsigned short>(opt.port));

  Banc banc(ioc, opt, ep, "127.0.0.1:" + std::to_string(opt.port), jeton("charge-agent-"),
            jeton("charge-operateur-"));
  if (banc.jetonAgent.empty() || banc.jetonOperateur.empty()) {
    std::fprintf(stderr, "source aléatoire indisponible\n");
    return 1;
  }
  banc.hasard.seed(std::random_device{}());
  banc.baseCodes = banc.hasard() & ((std::uint64_t{1} << 39) - 1);

  ProcessusRelais relais;
  if (!relais.lancer(opt.exe, banc.hote, banc.jetonAgent, banc.jetonOperateur)) return 1;
  if (!attendreEcoute(relais, ep)) return 1;
  banc.pidRelais = relais.pid();
  std::printf("relais : %s relais -addr %s (pid %d), descripteurs %llu\n", opt.exe.c_str(), banc.hote.c_str(),
              static_cast<int>(relais.pid()), static_cast<unsigned long long>(lim.rlim_cur));
  std::fflush(stdout);

  asio::co_spawn(ioc, principal(banc), [&](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        std::fprintf(stderr, "échec : %s\n", x.what());
      }
      banc.code = 1;
    }
    ioc.stop();  // ce qui reste en vol (échéances dépassées) ne sera plus repris
  });
  try {
    ioc.run();
  } catch (const std::exception& x) {
    std::fprintf(stderr, "échec : %s\n", x.what());
    banc.code = 1;
  }
  if (relais.fini()) {
    std::fprintf(stderr, "le relais s'est arrêté pendant les mesures\n");
    banc.code = 1;
  }
  relais.arreter();
  return banc.code;
}

// Le vrai relais, construit optimisé (TAVELUNE_EXE_RELAIS), attaqué par des clients qui n'ont
// que le jeton d'agent, public : sa mémoire résidente reste sous la borne que dit docs/relais.md,
// et le technicien voit toujours ses sessions pendant l'attaque. Sous les sanitiseurs, la mémoire
// ne dirait rien du programme livré : l'essai ne tourne qu'avec la construction optimisée.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "client.hpp"
#include "commun/texte.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"
#include "relais/protocole.hpp"
#include "relais/serveur.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using essais::jetonAgent;
using essais::jetonOp;

constexpr auto sansException = asio::as_tuple(asio::use_awaitable);

// La borne que la documentation donne pour la mémoire résidente du relais à ses limites.
constexpr std::size_t borneMio = 256;

std::size_t champStatus(pid_t pid, const std::string& nom) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string ligne;
  while (std::getline(f, ligne)) {
    if (ligne.rfind(nom + ":", 0) == 0) return std::stoul(ligne.substr(nom.size() + 1));  // Kio
  }
  return 0;
}

std::uint16_t portLibre() {
  asio::io_context io;
  tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// Le relais en processus, dont on lit la mémoire par son numéro.
class RelaisLance {
 public:
  RelaisLance(const std::string& exe, std::uint16_t port) : port_(port) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("TAVELUNE_JETON_AGENT", jetonAgent.c_str(), 1);
      ::setenv("TAVELUNE_JETON_OPERATEUR", jetonOp.c_str(), 1);
      const std::string adresse = "127.0.0.1:" + std::to_string(port);
      ::execl(exe.c_str(), exe.c_str(), "relais", "-addr", adresse.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RelaisLance() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool pret() {
    return essais::attendreQue(
        [&] {
          asio::io_context io;
          tcp::socket s(io);
          boost::system::error_code ec;
          s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
          return !ec;
        },
        20s);
  }
  pid_t pid() const { return pid_; }
  std::size_t rssKio() const { return champStatus(pid_, "VmRSS"); }
  std::size_t pointeKio() const { return champStatus(pid_, "VmHWM"); }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_;
};

std::string requete(const std::string& methode, const std::string& cible, const std::string& jeton,
                    const std::string& secret, const std::string& adresse, const std::string& corps) {
  std::string r = methode + " " + cible + " HTTP/1.1\r\nHost: relais\r\nAuthorization: Bearer " + jeton + "\r\n";
  if (!secret.empty()) r += "X-Secret-Session: " + secret + "\r\n";
  if (!adresse.empty()) r += "X-Real-IP: " + adresse + "\r\n";
  r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(corps.size()) + "\r\n\r\n" + corps;
  return r;
}

std::string hello(const std::string& code, const std::string& machine) {
  return R"({"code":")" + code + R"(","machine":")" + machine +
         R"(","systeme":"windows/amd64","version":"0.3.1","fin":"2099-01-01T00:00:00Z","shell":false})";
}

std::string adresseNumero(std::size_t n) {
  return "10." + std::to_string(n >> 16 & 255) + "." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
}

std::string codeNumero(std::size_t n) {
  char t[32];
  std::snprintf(t, sizeof t, "A%03zu-%04zu", n / 10000 % 1000, n % 10000);
  return t;
}

// Les attaquants : une boucle Asio sur son propre fil, une coroutine par connexion.
struct Attaque {
  asio::io_context io;
  tcp::endpoint ep;
  std::atomic<bool> arret{false};
  std::atomic<std::size_t> statuts[600] = {};
  std::atomic<std::size_t> erreurs{0};
  std::atomic<std::size_t> tenues{0};  // attentes « next » en cours
  std::vector<std::unique_ptr<tcp::socket>> gardees;  // connexions laissées en suspens

  explicit Attaque(std::uint16_t port) : ep(asio::ip::make_address("127.0.0.1"), port) {}

  void compter(unsigned s) { ++statuts[s < 600 ? s : 0]; }

  // Envoie `n` requêtes l'une après l'autre sur une connexion et compte les statuts.
  asio::awaitable<void> enSerie(std::vector<std::string> requetes) {
    tcp::socket s(io);
    if (auto [ec] = co_await s.async_connect(ep, sansException); ec) {
      ++erreurs;
      co_return;
    }
    beast::flat_buffer b;
    for (auto& r : requetes) {
      if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(r), sansException); ec) {
        ++erreurs;
        co_return;
      }
      http::response<http::string_body> rep;
      if (auto [ec, n] = co_await http::async_read(s, b, rep, sansException); ec) {
        ++erreurs;
        co_return;
      }
      compter(rep.result_int());
      if (!rep.keep_alive()) co_return;
    }
  }

  // Un agent qui tient son attente « next », la renouvelle à chaque réponse ; `avance` octets
  // envoyés derrière chaque attente, comme une requête suivante en avance.
  asio::awaitable<void> agent(std::string code, std::string secret, std::string adresse, std::size_t avance) {
    tcp::socket s(io);
    if (auto [ec] = co_await s.async_connect(ep, sansException); ec) {
      ++erreurs;
      co_return;
    }
    beast::flat_buffer b;
    std::string r = requete("POST", "/agent/hello?code=" + code, jetonAgent, secret, adresse, hello(code, "poste"));
    (void)co_await asio::async_write(s, asio::buffer(r), sansException);
    http::response<http::string_body> rep;
    if (auto [ec, n] = co_await http::async_read(s, b, rep, sansException); ec || rep.result_int() != 200) {
      if (!ec) compter(rep.result_int());
      ++erreurs;
      co_return;
    }
    compter(200);
    const std::string poll = requete("GET", "/agent/next?code=" + code, jetonAgent, secret, adresse, "");
    const std::string enAvance(avance, 'x');
    bool avanceEnvoyee = false;
    while (!arret) {
      (void)co_await asio::async_write(s, asio::buffer(poll), sansException);
      if (avance > 0 && !avanceEnvoyee) {
        (void)co_await asio::async_write(s, asio::buffer(enAvance), sansException);
        avanceEnvoyee = true;
      }
      ++tenues;
      http::response<http::string_body> p;
      auto [ec, n] = co_await http::async_read(s, b, p, sansException);
      --tenues;
      if (ec) co_return;
      if (avanceEnvoyee) co_return;  // la suite serait les octets en avance
    }
  }

  // Une requête dont le corps annoncé n'arrive qu'en partie ; la connexion reste ouverte.
  asio::awaitable<void> corpsSuspendu(std::string entete, std::size_t envoyes) {
    auto s = std::make_unique<tcp::socket>(io);
    if (auto [ec] = co_await s->async_connect(ep, sansException); ec) {
      ++erreurs;
      co_return;
    }
    const std::string corps(envoyes, 'a');
    (void)co_await asio::async_write(*s, asio::buffer(entete), sansException);
    (void)co_await asio::async_write(*s, asio::buffer(corps), sansException);
    tcp::socket& ref = *s;
    gardees.push_back(std::move(s));
    // Une réponse immédiate (503 du budget) ou aucune : on la compte si elle vient.
    beast::flat_buffer b;
    http::response<http::string_body> rep;
    auto [ec, n] = co_await http::async_read(ref, b, rep, sansException);
    if (!ec) compter(rep.result_int());
  }

  // Un en-tête qui n'en finit pas (8 000 octets sans la ligne vide).
  asio::awaitable<void> enteteSuspendu() {
    auto s = std::make_unique<tcp::socket>(io);
    if (auto [ec] = co_await s->async_connect(ep, sansException); ec) {
      ++erreurs;
      co_return;
    }
    const std::string t = "GET /op/sessions HTTP/1.1\r\nX-Bourre: " + std::string(7900, 'b');
    (void)co_await asio::async_write(*s, asio::buffer(t), sansException);
    gardees.push_back(std::move(s));
  }
};

TEST(RelaisSousAttaque, MemoireBorneeEtSessionsToujoursListees) {
  const auto exe = plateforme::variable("TAVELUNE_EXE_RELAIS");
  if (!exe || exe->empty()) GTEST_SKIP() << "mémoire mesurée sur la construction optimisée : définir TAVELUNE_EXE_RELAIS";
  // Dix mille attentes tenues et les attaques : autant de descripteurs ici que dans le relais.
  const std::size_t descripteurs = plateforme::leverLimiteDescripteurs();
  if (descripteurs < 4000) GTEST_SKIP() << "il faut 4000 descripteurs au moins, le système en donne " << descripteurs;
  const std::size_t sessions = std::min<std::size_t>(tavelune::sessionsMaxParDefaut, descripteurs - 2700);

  const std::uint16_t port = portLibre();
  RelaisLance relais(*exe, port);
  ASSERT_TRUE(relais.pret());
  const std::size_t repos = relais.rssKio();
  Attaque a(port);
  std::thread fil([&] {
    auto garde = asio::make_work_guard(a.io);
    a.io.run();
  });
  // Sortie par n'importe quel chemin, échec compris : les attaquants s'arrêtent avec l'essai.
  struct Arret {
    Attaque& a;
    std::thread& fil;
    ~Arret() {
      a.arret = true;
      a.io.stop();
      fil.join();
    }
  } arret{a, fil};
  const auto lancer = [&](asio::awaitable<void> c) { asio::co_spawn(a.io, std::move(c), asio::detached); };
  const auto tavelune = [&](std::vector<std::string> args) {
    plateforme::Commande c;
    c.programme = *exe;
    c.arguments = std::move(args);
    c.variables = {{"TAVELUNE_RELAIS", "http://127.0.0.1:" + std::to_string(port)}, {"TAVELUNE_JETON_OPERATEUR", jetonOp}};
    return plateforme::executerSepare(commun::Contexte::fond(), c);
  };

  // 1. Huit mille présentations aux noms de machine de 60 Ko : refusées, rien de gardé.
  for (int c = 0; c < 100; ++c) {
    std::vector<std::string> r;
    for (int i = 0; i < 80; ++i) {
      const std::string code = "GROS-" + std::to_string(c * 80 + i);
      r.push_back(requete("POST", "/agent/hello", jetonAgent, essais::secretAgent, adresseNumero(c), hello(code, std::string(60000, 'm'))));
    }
    lancer(a.enSerie(std::move(r)));
  }
  ASSERT_TRUE(essais::attendreQue([&] { return a.statuts[200] + a.statuts[400] + a.erreurs >= 8000; }, 120s));
  EXPECT_EQ(a.statuts[400], 8000u);
  const std::size_t apresNoms = relais.rssKio();

  // 2. Des sessions jusqu'à la borne, chacune avec son attente tenue ; un millier envoient 64 Kio
  //    derrière leur attente, comme une requête suivante en avance.
  for (std::size_t i = 0; i < sessions; ++i) {
    lancer(a.agent(codeNumero(i), "secret-de-la-session-" + std::to_string(i), adresseNumero(i), i < 1000 ? 65536 : 0));
  }
  ASSERT_TRUE(essais::attendreQue([&] { return a.tenues >= sessions - 5; }, 120s)) << a.tenues << " attentes tenues";
  // La borne atteinte (en production, nginx pose X-Real-IP : une adresse n'en ouvre que 64).
  if (sessions == tavelune::sessionsMaxParDefaut) {
    essais::Client trop(port);
    trop.adresseReelle = "192.0.2.200";
    EXPECT_EQ(trop.appel("POST", "/agent/hello", "Bearer " + jetonAgent, hello("TROP-2222", "x")).statut, 503);
  }
  const std::size_t sessionsTenues = relais.rssKio();

  // 3. Mille présentations annoncées de 64 Kio + 1 dont un seul octet arrive : la place n'est
  //    prise qu'avec les octets reçus.
  for (int i = 0; i < 1000; ++i) {
    std::string e = "POST /agent/hello HTTP/1.1\r\nHost: relais\r\nAuthorization: Bearer " + jetonAgent +
                    "\r\nX-Secret-Session: " + essais::secretAgent + "\r\nX-Real-IP: " + adresseNumero(300000 + i) +
                    "\r\nContent-Length: 65537\r\n\r\n";
    lancer(a.corpsSuspendu(std::move(e), 1));
  }
  std::this_thread::sleep_for(3s);
  const std::size_t corpsAnnonces = relais.rssKio();
  asio::post(a.io, [&a] { a.gardees.clear(); });
  std::this_thread::sleep_for(1s);

  // 4. Cinq cents résultats de 2 Mio + 64 Kio dont 2 Mio arrivent et jamais la fin, et des
  //    en-têtes sans fin sur les connexions qui restent.
  for (int i = 0; i < 500; ++i) {
    const auto n = static_cast<std::size_t>(i) % sessions;
    std::string e = "POST /agent/result?code=" + codeNumero(n) + " HTTP/1.1\r\nHost: relais\r\nAuthorization: Bearer " +
                    jetonAgent + "\r\nX-Secret-Session: secret-de-la-session-" + std::to_string(n) +
                    "\r\nX-Real-IP: " + adresseNumero(200000 + i) + "\r\nContent-Length: " +
                    std::to_string(tavelune::limiteResultat) + "\r\n\r\n";
    lancer(a.corpsSuspendu(std::move(e), 2u << 20));
  }
  // Le relais hérite de la limite de descripteurs de l'essai, et borne ses connexions à elle.
  const std::size_t connexionsMax = std::min(tavelune::connexionsMaxParDefaut, descripteurs - 64);
  const std::size_t places = connexionsMax - std::min(connexionsMax, sessions);
  for (std::size_t i = 0; i + 200 < std::min<std::size_t>(places, 900); ++i) lancer(a.enteteSuspendu());
  std::this_thread::sleep_for(4s);
  const std::size_t sousAttaque = relais.rssKio();

  // Le technicien voit toujours ses sessions, et la liste reste lisible.
  auto liste = tavelune({"sessions"});
  ASSERT_TRUE(liste) << liste.error().texte();
  EXPECT_EQ(liste->fin.code.value_or(-1), 0) << liste->erreur;
  EXPECT_GE(commun::decouper(liste->sortie, '\n').size(), sessions - 5);

  const std::size_t pointe = relais.pointeKio();
  std::printf(
      "mémoire résidente du relais (Kio) : %zu au repos, %zu après 8000 noms de 60 Ko, %zu à %zu sessions tenues "
      "(1000 avec 64 Kio en avance), %zu avec 1000 corps de 64 Kio + 1 annoncés, %zu sous 500 résultats de 2 Mio "
      "suspendus et des en-têtes sans fin, pointe %zu (borne %zu Mio) ; statuts : 200×%zu 400×%zu 503×%zu, "
      "erreurs de transport %zu\n",
      repos, apresNoms, sessionsTenues, sessions, corpsAnnonces, sousAttaque, pointe, borneMio, a.statuts[200].load(),
      a.statuts[400].load(), a.statuts[503].load(), a.erreurs.load());
  EXPECT_LT(apresNoms, repos + 16 * 1024) << "les présentations refusées ont laissé de la mémoire";
  EXPECT_LT(corpsAnnonces, sessionsTenues + 24 * 1024) << "des corps annoncés ont pris leur place d'avance";
  EXPECT_LT(pointe, borneMio * 1024);
  // Le budget des corps a refusé le gros des résultats (503 aussitôt, sans rien lire).
  EXPECT_GT(a.statuts[503].load(), 400u);

}

}  // namespace

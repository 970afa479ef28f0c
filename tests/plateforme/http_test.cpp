#include "plateforme/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "commun/contexte.hpp"
#include "commun/format.hpp"

namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using asio::ip::tcp;
using commun::Sorte;
using plateforme::ClientHTTP;
using plateforme::RequeteHTTP;

// Sous wine, le démarrage de WinHTTP et des fils est lent : des limites plus larges.
#ifdef _WIN32
constexpr auto limiteCourte = 500ms;
#else
constexpr auto limiteCourte = 300ms;
#endif

struct Recue {
  std::string methode;
  std::string cible;
  std::map<std::string, std::string> entetes;  // noms en minuscules
  std::string corps;
};

using Reponse = http::response<http::string_body>;

// Un serveur HTTP/1.1 sur le bouclage, un fil par connexion ; le gestionnaire peut retenir la réponse.
// Chaque connexion attend sur son propre io_context : l'arrêter réveille une lecture ou une écriture
// bloquée, ce que la fermeture d'une socket depuis un autre fil ne fait pas sous wine.
class ServeurTest {
 public:
  using Gestionnaire = std::function<void(const Recue&, Reponse&)>;

  explicit ServeurTest(Gestionnaire g) : gestionnaire_(std::move(g)), accepteur_(io_) {
    const tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
    accepteur_.open(local.protocol());
    accepteur_.bind(local);
    accepteur_.listen();
    port_ = accepteur_.local_endpoint().port();
    fil_ = std::thread([this] { accepter(); });
  }

  ~ServeurTest() {
    {
      std::lock_guard v(mu_);
      arret_ = true;
      // L'opération en cours est annulée dans le fil de sa connexion, qui la mène à sa fin : un
      // io_context détruit avec une lecture encore pendante attend, sous wine, une fin qui peut
      // ne jamais venir.
      for (auto& cx : connexions_)
        asio::post(cx->io, [c = cx.get()] {
          beast::error_code ec;
          if (c->socket) c->socket->cancel(ec);
        });
    }
    cv_.notify_all();
    // Une connexion à soi-même réveille l'acceptation bloquée.
    {
      asio::io_context io;
      tcp::socket s(io);
      beast::error_code ec;
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    }
    fil_.join();
    for (auto& f : fils_) f.join();
  }

  std::string url(const std::string& cible) const { return "http://127.0.0.1:" + std::to_string(port_) + cible; }

  // À appeler depuis le gestionnaire : attend la fin du test.
  void retenir() {
    std::unique_lock v(mu_);
    ++retenues_;
    cv_.notify_all();
    cv_.wait(v, [&] { return arret_; });
  }
  // Attend qu'un gestionnaire retienne sa réponse.
  void attendreRetenue() {
    std::unique_lock v(mu_);
    cv_.wait(v, [&] { return retenues_ > 0 || arret_; });
  }
  int retenues() {
    std::lock_guard v(mu_);
    return retenues_;
  }
  int repondues() {
    std::lock_guard v(mu_);
    return repondues_;
  }
  std::vector<Recue> recues() {
    std::lock_guard v(mu_);
    return recues_;
  }

 private:
  struct Connexion {
    asio::io_context io;
    std::optional<tcp::socket> socket;  // détruite avant son io_context
  };

  void accepter() {
    for (;;) {
      auto cx = std::make_shared<Connexion>();
      beast::error_code ec;
      tcp::socket s = accepteur_.accept(cx->io, ec);
      std::lock_guard v(mu_);
      if (arret_ || ec) return;
      cx->socket.emplace(std::move(s));
      connexions_.push_back(cx);
      fils_.emplace_back([this, cx] { servir(*cx); });
    }
  }

  // Lance une opération asynchrone et la mène à bout, sauf arrêt du serveur.
  template <class Lancer>
  beast::error_code mener(Connexion& cx, Lancer lancer) {
    {
      std::lock_guard v(mu_);
      if (arret_) return asio::error::operation_aborted;
      cx.io.restart();
    }
    std::optional<beast::error_code> resultat;
    lancer([&](beast::error_code ec, std::size_t) { resultat = ec; });
    cx.io.run();
    return resultat.value_or(asio::error::operation_aborted);
  }

  void servir(Connexion& cx) {
    beast::flat_buffer tampon;
    for (;;) {
      http::request<http::string_body> req;
      if (mener(cx, [&](auto fin) { http::async_read(*cx.socket, tampon, req, fin); })) return;
      Recue r;
      r.methode = std::string(req.method_string());
      r.cible = std::string(req.target());
      for (const auto& champ : req) {
        std::string nom(champ.name_string());
        for (auto& c : nom) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.entetes[nom] = std::string(champ.value());
      }
      r.corps = req.body();
      {
        std::lock_guard v(mu_);
        recues_.push_back(r);
      }
      Reponse rep{http::status::ok, req.version()};
      rep.keep_alive(req.keep_alive());
      gestionnaire_(r, rep);
      rep.prepare_payload();
      {
        std::lock_guard v(mu_);
        if (arret_) return;
        ++repondues_;
      }
      if (mener(cx, [&](auto fin) { http::async_write(*cx.socket, rep, fin); }) || !rep.keep_alive()) return;
    }
  }

  Gestionnaire gestionnaire_;
  asio::io_context io_;
  tcp::acceptor accepteur_;
  std::uint16_t port_ = 0;
  std::thread fil_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool arret_ = false;
  int retenues_ = 0;
  int repondues_ = 0;
  std::vector<Recue> recues_;
  std::vector<std::shared_ptr<Connexion>> connexions_;
  std::vector<std::thread> fils_;
};

TEST(LigneStatut, PhrasesStandardEtCodeSeul) {
  const std::vector<std::pair<int, std::string>> cas = {
      {200, "200 OK"},
      {204, "204 No Content"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {409, "409 Conflict"},
      {410, "410 Gone"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {418, "418 I'm a teapot"},
      {511, "511 Network Authentication Required"},
      {100, "100 Continue"},
      {299, "299"},
      {599, "599"},
      {0, "0"},
      {-1, "-1"},
  };
  for (const auto& [code, attendu] : cas) EXPECT_EQ(plateforme::ligneStatut(code), attendu) << code;
}

TEST(EchapperRequete, CommeUneComposanteDeRequete) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"ABCD-2345", "ABCD-2345"},
      {"a b", "a+b"},
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a+b&c=d/e?f#g", "a%2Bb%26c%3Dd%2Fe%3Ff%23g"},
      {"%", "%25"},
      {"é", "%C3%A9"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"$,:;@!*'()", "%24%2C%3A%3B%40%21%2A%27%28%29"},
  };
  for (const auto& [texte, attendu] : cas) EXPECT_EQ(plateforme::echapperRequete(texte), attendu) << texte;
}

TEST(ClientHTTP, PostAvecCorpsArriveTelQuEnvoye) {
  ServeurTest serveur([](const Recue&, Reponse& rep) { rep.body() = "{\"ok\":true}"; });
  ClientHTTP client(5s);
  RequeteHTTP req{"POST",
                  serveur.url("/agent/hello?code=ABCD-2345&x=a+b"),
                  {{"Content-Type", "application/json"}, {"Authorization", "Bearer jeton-1"}, {"X-Deux", "a  b"}},
                  std::string("{\"code\":\"ABCD\"}")};
  auto r = client.envoyer(commun::Contexte::fond(), req, 1024);
  ASSERT_TRUE(r.has_value()) << r.error().texte();
  EXPECT_EQ(r->statut, 200);
  EXPECT_EQ(r->corps, "{\"ok\":true}");
  EXPECT_FALSE(r->tronque);

  const auto recues = serveur.recues();
  ASSERT_EQ(recues.size(), 1u);
  const Recue& q = recues[0];
  EXPECT_EQ(q.methode, "POST");
  EXPECT_EQ(q.cible, "/agent/hello?code=ABCD-2345&x=a+b");
  EXPECT_EQ(q.corps, "{\"code\":\"ABCD\"}");
  EXPECT_EQ(q.entetes.at("content-type"), "application/json");
  EXPECT_EQ(q.entetes.at("authorization"), "Bearer jeton-1");
  EXPECT_EQ(q.entetes.at("x-deux"), "a  b");
  EXPECT_EQ(q.entetes.at("content-length"), "15");
  EXPECT_EQ(q.entetes.count("expect"), 0u);
  EXPECT_EQ(q.entetes.count("transfer-encoding"), 0u);
}

TEST(ClientHTTP, SansCorps) {
  ServeurTest serveur([](const Recue&, Reponse&) {});
  ClientHTTP client(5s);
  struct Cas {
    RequeteHTTP req;
    std::optional<std::string> longueur;  // Content-Length attendu, rien : absent
    std::optional<std::string> type;      // Content-Type attendu, rien : absent
  };
  const std::vector<Cas> cas = {
      // Le type demandé part même sans corps, et rien n'est ajouté pour une requête GET.
      {{"GET", serveur.url("/agent/next"), {{"Content-Type", "application/json"}}, std::nullopt},
       std::nullopt,
       "application/json"},
      // Un POST sans corps annonce une longueur nulle et pas de type de formulaire.
      {{"POST", serveur.url("/agent/bye"), {}, std::nullopt}, "0", std::nullopt},
      {{"DELETE", serveur.url("/x"), {}, std::nullopt}, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cas.size(); ++i) {
    auto r = client.envoyer(commun::Contexte::fond(), cas[i].req, 16);
    ASSERT_TRUE(r.has_value()) << r.error().texte();
    EXPECT_EQ(r->statut, 200);
    const auto recues = serveur.recues();
    ASSERT_EQ(recues.size(), i + 1);
    const Recue& q = recues.back();
    EXPECT_EQ(q.methode, cas[i].req.methode);
    EXPECT_EQ(q.corps, "");
    auto valeur = [&](const std::string& nom) -> std::optional<std::string> {
      auto it = q.entetes.find(nom);
      if (it == q.entetes.end()) return std::nullopt;
      return it->second;
    };
    // WinHTTP annonce « Content-Length: 0 » pour toute requête sans corps : seule la présence pour POST est exigée.
    if (cas[i].longueur) {
      EXPECT_EQ(valeur("content-length"), cas[i].longueur) << q.methode;
    } else {
      EXPECT_EQ(valeur("content-length").value_or("0"), "0") << q.methode;
    }
    EXPECT_EQ(valeur("content-type"), cas[i].type) << q.methode;
    EXPECT_EQ(valeur("transfer-encoding"), std::nullopt) << q.methode;
  }
}

TEST(ClientHTTP, StatutsRendusSansErreurNiRedirection) {
  struct Cas {
    int statut;
    std::string corps;
  };
  const std::vector<Cas> cas = {{204, ""}, {404, "introuvable"}, {429, "trop"}, {302, "ailleurs"}};
  for (const auto& c : cas) {
    ServeurTest serveur([&](const Recue& q, Reponse& rep) {
      rep.result(static_cast<unsigned>(c.statut));
      if (c.statut == 302) rep.set(http::field::location, "/ailleurs");
      rep.body() = c.corps;
    });
    auto r = ClientHTTP(5s).envoyer(commun::Contexte::fond(), {"GET", serveur.url("/op/run"), {}, std::nullopt}, 512);
    ASSERT_TRUE(r.has_value()) << r.error().texte();
    EXPECT_EQ(r->statut, c.statut);
    EXPECT_EQ(r->corps, c.corps);
    // Une redirection n'est pas suivie : le serveur n'a vu qu'une requête.
    EXPECT_EQ(serveur.recues().size(), 1u);
  }
  EXPECT_EQ(plateforme::ligneStatut(404), "404 Not Found");
}

TEST(ClientHTTP, CorpsLuJusquALaLimite) {
  struct Cas {
    std::size_t taille;
    std::size_t limite;
    bool tronque;
  };
  const std::vector<Cas> cas = {
      {10, 10, false}, {11, 10, true}, {0, 0, false}, {5, 0, true}, {9, 10, false}, {3 << 20, 1000, true},
      {200000, 200000, false},
  };
  for (const auto& c : cas) {
    std::string corps(c.taille, 'x');
    for (std::size_t i = 0; i < corps.size(); ++i) corps[i] = static_cast<char>('a' + i % 26);
    ServeurTest serveur([&](const Recue&, Reponse& rep) { rep.body() = corps; });
    auto r = ClientHTTP(10s).envoyer(commun::Contexte::fond(), {"GET", serveur.url("/"), {}, std::nullopt}, c.limite);
    ASSERT_TRUE(r.has_value()) << c.taille << " " << r.error().texte();
    EXPECT_EQ(r->statut, 200);
    EXPECT_EQ(r->tronque, c.tronque) << c.taille << "/" << c.limite;
    EXPECT_EQ(r->corps, corps.substr(0, c.limite)) << c.taille << "/" << c.limite;
  }
}

// Le serveur garde la réponse ; la fin du contexte ou la limite du client coupe l'échange.
TEST(ClientHTTP, ReponseRetenueCoupeeParLeContexteOuLaLimite) {
  struct Cas {
    const char* nom;
    commun::Duree limiteClient;
    commun::Duree delaiContexte;  // zéro : annulé à la main quand le serveur retient
    Sorte sorte;
  };
  const std::vector<Cas> cas = {
      {"annulation", 0s, 0s, Sorte::annulation},
      {"annulation malgré une limite", 60s, 0s, Sorte::annulation},
      {"limite du client", limiteCourte, 0s, Sorte::delaiDepasse},
      {"échéance du contexte", 0s, limiteCourte, Sorte::delaiDepasse},
      {"échéance avant la limite", 60s, limiteCourte, Sorte::delaiDepasse},
  };
  for (const auto& c : cas) {
    ServeurTest retenu([&](const Recue&, Reponse&) { retenu.retenir(); });
    auto derive = c.delaiContexte > 0s ? commun::avecDelai(commun::Contexte::fond(), c.delaiContexte)
                                       : commun::avecAnnulation(commun::Contexte::fond());
    std::thread annuleur;
    if (c.sorte == Sorte::annulation)
      annuleur = std::thread([&] {
        retenu.attendreRetenue();
        derive.annuler();
      });
    const std::string url = retenu.url("/agent/next?code=ABCD");
    auto r = ClientHTTP(c.limiteClient).envoyer(derive, {"GET", url, {}, std::nullopt}, 1024);
    if (annuleur.joinable()) annuleur.join();
    ASSERT_FALSE(r.has_value()) << c.nom;
    EXPECT_TRUE(r.error().est(c.sorte)) << c.nom << " : " << r.error().texte();
    EXPECT_NE(r.error().texte().find("GET " + commun::citer(url) + " : "), std::string::npos) << r.error().texte();
    // Le serveur n'a jamais répondu : c'est bien le client qui a coupé.
    EXPECT_EQ(retenu.repondues(), 0) << c.nom;
    if (c.sorte == Sorte::annulation) {
      EXPECT_EQ(retenu.retenues(), 1) << c.nom;
    }
  }
}

TEST(ClientHTTP, ContexteDejaTermineRienNePart) {
  ServeurTest serveur([](const Recue&, Reponse&) {});
  auto derive = commun::avecAnnulation(commun::Contexte::fond());
  derive.annuler();
  auto r = ClientHTTP(5s).envoyer(derive, {"GET", serveur.url("/"), {}, std::nullopt}, 16);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().est(Sorte::annulation));
  EXPECT_TRUE(serveur.recues().empty());
}

TEST(ClientHTTP, ConnexionRefuseeNommeLAdresse) {
  std::uint16_t port = 0;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    port = a.local_endpoint().port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/agent/hello";
  auto r = ClientHTTP(10s).envoyer(commun::Contexte::fond(), {"POST", url, {}, std::string("{}")}, 16);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().estFinContexte()) << r.error().texte();
  EXPECT_EQ(r.error().texte().rfind("POST " + commun::citer(url) + " : ", 0), 0u) << r.error().texte();
#ifndef _WIN32
  EXPECT_NE(r.error().texte().find("connexion refusée"), std::string::npos) << r.error().texte();
#endif
}

// Rien de ce qui pourrait glisser une ligne de plus ou viser un autre protocole ne part.
TEST(ClientHTTP, RequetesInvalidesRefuseesAvantEnvoi) {
  ServeurTest serveur([](const Recue&, Reponse&) {});
  const std::vector<RequeteHTTP> cas = {
      {"GET", serveur.url("/"), {{"X-Jeton", "a\r\nX-Autre: b"}}, std::nullopt},
      {"GET", serveur.url("/"), {{"X-Jeton", "a\nb"}}, std::nullopt},
      {"GET", serveur.url("/"), {{"X Jeton", "a"}}, std::nullopt},
      {"GET", serveur.url("/"), {{"", "a"}}, std::nullopt},
      {"GET", serveur.url("/"), {{"X-Nul", std::string("a\0b", 3)}}, std::nullopt},
      {"GE T", serveur.url("/"), {}, std::nullopt},
      {"", serveur.url("/"), {}, std::nullopt},
      {"GET", serveur.url("/a\r\nX: b"), {}, std::nullopt},
      {"GET", "ftp://127.0.0.1/", {}, std::nullopt},
      {"GET", "file:///etc/passwd", {}, std::nullopt},
      {"GET", "127.0.0.1/", {}, std::nullopt},
  };
  for (const auto& req : cas) {
    auto r = ClientHTTP(5s).envoyer(commun::Contexte::fond(), req, 16);
    EXPECT_FALSE(r.has_value()) << req.methode << " " << req.url;
  }
  EXPECT_TRUE(serveur.recues().empty());
}

}  // namespace

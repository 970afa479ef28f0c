// Le relais servi sur le bouclage, attaqué par de vrais clients HTTP.
#include "relais/serveur.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "client.hpp"
#include "commun/json.hpp"

namespace {

using namespace essais;
using tavelune::limiteHello;
using tavelune::limiteResultat;
using tavelune::limiteRun;
using namespace std::chrono_literals;

const std::string code = "ABCD-2345";

std::string presentation(const std::string& c = code, const std::string& fin = "2099-01-01T00:00:00Z",
                         const std::string& machine = "PC-1") {
  return R"({"code":")" + c + R"(","machine":")" + machine +
         R"(","systeme":"windows/amd64","version":"0.3.1","fin":")" + fin + R"(","shell":true})";
}

std::string champ(const std::string& json, const std::string& cle) {
  auto v = commun::json::lireTexte(json);
  if (!v || !v->is_object()) return {};
  auto* x = v->as_object().if_contains(cle);
  if (x == nullptr || !x->is_string()) return {};
  return std::string(x->as_string());
}

class RelaisTest : public ::testing::Test {
 protected:
  void demarrer(commun::Duree attente = 30s, commun::Duree inactivite = 120s, commun::Duree entetes = {}) {
    r_ = std::make_unique<RelaisEnCours>(attente, inactivite, entetes);
  }
  void SetUp() override { demarrer(); }

  std::unique_ptr<Client> client() { return std::make_unique<Client>(r_->port()); }
  Reponse appel(const std::string& m, const std::string& cible, const std::string& aut, const std::string& corps = {}) {
    return client()->appel(m, cible, aut, corps);
  }
  void presenter(const std::string& c = code) {
    ASSERT_EQ(appel("POST", "/agent/hello?code=" + c, agent(), presentation(c)).statut, 200);
  }
  std::string listeSessions() { return appel("GET", "/op/sessions", op()).corps; }
  std::size_t actifs() { return r_->relais.gestionnairesActifs(); }

  std::unique_ptr<RelaisEnCours> r_;
};

TEST_F(RelaisTest, AllerRetourComplet) {
  presenter();
  auto liste = appel("GET", "/op/sessions", op());
  EXPECT_EQ(liste.statut, 200);
  EXPECT_EQ(liste.type, "application/json");
  EXPECT_NE(liste.corps.find(R"("code":"ABCD-2345","machine":"PC-1")"), std::string::npos);
  EXPECT_EQ(liste.corps.back(), '\n');

  auto operateur = client();
  operateur->envoyer("POST", "/op/run", op(), R"({"code":"  abcd-2345 ","action":"disques","arg":" C: ","attente":20})");
  auto poll = appel("GET", "/agent/next?code=ABCD-2345", agent());
  ASSERT_EQ(poll.statut, 200);
  EXPECT_EQ(champ(poll.corps, "action"), "disques");
  EXPECT_EQ(champ(poll.corps, "arg"), " C: ");
  const std::string id = champ(poll.corps, "id");
  ASSERT_EQ(id.size(), 16u);

  auto res = appel("POST", "/agent/result?code=ABCD-2345", agent(),
                   R"({"id":")" + id + R"(","ok":true,"sortie":"C: 10 Go","duree":"1.5s"})");
  EXPECT_EQ(res.statut, 204);
  auto fin = operateur->recevoir();
  EXPECT_EQ(fin.statut, 200);
  EXPECT_EQ(fin.corps, R"({"id":")" + id + R"(","ok":true,"sortie":"C: 10 Go","duree":"1.5s"})" "\n");
  EXPECT_EQ(fin.robots, "noindex, nofollow");

  // Un second résultat pour le même identifiant est accepté et perdu.
  EXPECT_EQ(appel("POST", "/agent/result?code=ABCD-2345", agent(), R"({"id":")" + id + R"("})").statut, 204);

  EXPECT_EQ(appel("POST", "/agent/bye?code=ABCD-2345", agent()).statut, 204);
  EXPECT_EQ(listeSessions(), "[]\n");
  EXPECT_EQ(appel("GET", "/agent/next?code=ABCD-2345", agent()).corps, "session inconnue\n");
  EXPECT_EQ(appel("POST", "/agent/bye?code=INCONNU", agent()).statut, 204);
}

TEST_F(RelaisTest, JetonRefuseAvantToutEtSansToucherVuLe) {
  presenter();
  const std::string avant = listeSessions();
  struct Cas {
    std::string autorisation;
  };
  const std::vector<std::string> mauvais{
      "bearer " + jetonAgent, "Bearer  " + jetonAgent, "Bearer " + jetonAgent.substr(1),
      "Bearer " + jetonAgent + "x", "", "Bearer " + jetonOp,
  };
  for (const auto& a : mauvais) {
    for (const auto& [m, cible] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/agent/hello"}, {"GET", "/agent/next?code=ABCD-2345"}, {"POST", "/agent/result?code=ABCD-2345"},
             {"POST", "/agent/bye?code=ABCD-2345"}}) {
      auto r = appel(m, cible, a, "n'importe quoi");
      EXPECT_EQ(r.statut, 401) << cible << " " << a;
      EXPECT_EQ(r.corps, "jeton agent refusé\n");
      EXPECT_EQ(r.robots, "noindex, nofollow");
    }
  }
  for (const auto& a : std::vector<std::string>{"bearer " + jetonOp, "Bearer  " + jetonOp, "Bearer " + jetonAgent,
                                                 "Bearer " + jetonOp.substr(0, jetonOp.size() - 1)}) {
    EXPECT_EQ(appel("GET", "/op/sessions", a).corps, "jeton opérateur refusé\n");
    auto r = appel("POST", "/op/run", a, R"({"code":"ABCD-2345","action":"x"})");
    EXPECT_EQ(r.statut, 401);
    EXPECT_EQ(r.corps, "jeton opérateur refusé\n");
  }
  // Le au revoir refusé n'a rien terminé, les refus n'ont pas touché vu_le.
  EXPECT_EQ(listeSessions(), avant);
}

TEST_F(RelaisTest, RoutageExactEtEnTeteRobots) {
  struct Cas {
    std::string methode, cible;
    int statut;
  };
  const std::vector<Cas> cas{
      {"GET", "/", 404}, {"GET", "/agent/hello", 405}, {"POST", "/op/sessions", 405},
      {"GET", "/agent/next/", 404}, {"GET", "/AGENT/next", 404}, {"DELETE", "/op/run", 405},
  };
  for (const auto& c : cas) {
    auto r = appel(c.methode, c.cible, agent());
    EXPECT_EQ(r.statut, c.statut) << c.methode << " " << c.cible;
    EXPECT_EQ(r.robots, "noindex, nofollow");
    EXPECT_NE(r.type, "application/json");
  }
}

TEST_F(RelaisTest, CorpsDesRequetes) {
  presenter();
  const auto rembourre = [](std::string debut, std::size_t taille) {
    // {"code":"…","bourre":"xxx…"} de `taille` octets exactement (une clé inconnue est ignorée).
    std::string fin = "\"}";
    debut += std::string(taille - debut.size() - fin.size(), 'x');
    return debut + fin;
  };
  struct Cas {
    std::string nom, methode, cible, corps;
    int statut;
    std::string message;
  };
  const std::vector<Cas> cas{
      {"code de 5 octets", "POST", "/agent/hello", presentation("ABCDE"), 400, "présentation invalide\n"},
      {"code de 6 octets", "POST", "/agent/hello", presentation("abc def"), 200, ""},
      {"hello à la limite", "POST", "/agent/hello", rembourre(R"({"code":"ZZZZ-2222","bourre":")", limiteHello), 200, ""},
      {"hello un octet de trop", "POST", "/agent/hello", rembourre(R"({"code":"ZZZZ-2222","bourre":")", limiteHello + 1),
       400, "présentation invalide\n"},
      {"valeur suivie de déchets", "POST", "/agent/hello", presentation("YYYY-3333") + "}{ déchets" + std::string(300000, '!'),
       200, ""},
      {"JSON illisible", "POST", "/agent/hello", R"({"code":"ABCD-2345",)", 400, "présentation invalide\n"},
      {"mauvais type", "POST", "/agent/hello", R"({"code":"ABCD-2345","shell":"oui"})", 400, "présentation invalide\n"},
      {"corps vide", "POST", "/agent/hello", "", 400, "présentation invalide\n"},
      {"action vide", "POST", "/op/run", R"({"code":"ABCD-2345","action":""})", 400, "demande invalide\n"},
      {"run illisible", "POST", "/op/run", "[1,2", 400, "demande invalide\n"},
      {"run à la limite, code inconnu", "POST", "/op/run", rembourre(R"({"code":"NOPE-0000","action":")", limiteRun), 404,
       "aucun agent connecté avec ce code\n"},
      {"run un octet de trop", "POST", "/op/run", rembourre(R"({"code":"NOPE-0000","action":")", limiteRun + 1), 400,
       "demande invalide\n"},
      {"résultat à la limite", "POST", "/agent/result?code=ABCD-2345", rembourre(R"({"id":"personne","sortie":")", limiteResultat),
       204, ""},
      {"résultat un octet de trop", "POST", "/agent/result?code=ABCD-2345",
       rembourre(R"({"id":"personne","sortie":")", limiteResultat + 1), 400, "résultat invalide\n"},
      {"résultat illisible", "POST", "/agent/result?code=ABCD-2345", "nul", 400, "résultat invalide\n"},
      {"résultat, session inconnue", "POST", "/agent/result?code=abcd-2345", "{}", 404, "session inconnue\n"},
      {"poll sans code", "GET", "/agent/next", "", 404, "session inconnue\n"},
  };
  for (const auto& c : cas) {
    const std::string& aut = c.cible.starts_with("/op/") ? op() : agent();
    auto r = appel(c.methode, c.cible, aut, c.corps);
    EXPECT_EQ(r.statut, c.statut) << c.nom;
    if (!c.message.empty()) {
      EXPECT_EQ(r.corps, c.message) << c.nom;
    }
  }
  // Rien n'a été mis en file par les demandes refusées.
  EXPECT_NE(listeSessions().find("\"code\":\"abc def\""), std::string::npos);
}

TEST_F(RelaisTest, DeuxPresentationsEtFinBornee) {
  presenter();
  auto operateur = client();
  operateur->envoyer("POST", "/op/run", op(), R"({"code":"ABCD-2345","action":"a","attente":20})");
  ASSERT_TRUE(attendreQue([&] { return actifs() == 1; }));
  // Seconde présentation : nouvelle machine, « fin » trois jours plus loin bornée à 24 h.
  const auto dans3Jours = commun::Instant::enUtc(std::chrono::system_clock::now() + std::chrono::hours(72));
  ASSERT_EQ(appel("POST", "/agent/hello", agent(), presentation(code, commun::texteRfc3339(dans3Jours), "PC-2")).statut, 200);
  auto liste = commun::json::lireTexte(listeSessions()).value();
  ASSERT_EQ(liste.as_array().size(), 1u);
  EXPECT_EQ(liste.as_array()[0].as_object().at("machine").as_string(), "PC-2");
  auto fin = commun::lireRfc3339(std::string(liste.as_array()[0].as_object().at("fin").as_string())).value();
  EXPECT_LE(fin.temps, std::chrono::system_clock::now() + std::chrono::hours(24));
  EXPECT_GT(fin.temps, std::chrono::system_clock::now() + std::chrono::hours(23));
  // La demande en file et l'attente ont survécu.
  auto poll = appel("GET", "/agent/next?code=ABCD-2345", agent());
  ASSERT_EQ(poll.statut, 200);
  appel("POST", "/agent/result?code=ABCD-2345", agent(), R"({"id":")" + champ(poll.corps, "id") + R"(","ok":true})");
  EXPECT_EQ(operateur->recevoir().statut, 200);
}

TEST_F(RelaisTest, FinPasseeEtListeOrdonnee) {
  ASSERT_EQ(appel("POST", "/agent/hello", agent(), presentation("PASS-E222", "2001-01-01T00:00:00Z")).statut, 200);
  ASSERT_EQ(appel("POST", "/agent/hello", agent(), R"({"code":"SANS-FIN2"})").statut, 200);
  EXPECT_EQ(appel("GET", "/agent/next?code=PASS-E222", agent()).statut, 404);
  presenter("AAAA-2222");
  presenter("BBBB-2222");
  presenter("CCCC-2222");
  // Le poll de AAAA la rend la plus récente.
  auto poll = client();
  poll->envoyer("GET", "/agent/next?code=AAAA-2222", agent());
  ASSERT_TRUE(attendreQue([&] { return actifs() == 1; }));
  auto liste = commun::json::lireTexte(listeSessions()).value();
  std::vector<std::string> codes;
  for (auto& s : liste.as_array()) codes.emplace_back(s.as_object().at("code").as_string());
  EXPECT_EQ(codes, (std::vector<std::string>{"AAAA-2222", "CCCC-2222", "BBBB-2222"}));
}

TEST_F(RelaisTest, FilePleineEtAuRevoirPendantLesAttentes) {
  presenter();
  std::vector<std::unique_ptr<Client>> operateurs;
  for (int i = 0; i < 16; ++i) {
    operateurs.push_back(client());
    operateurs.back()->envoyer("POST", "/op/run", op(), R"({"code":"ABCD-2345","action":"a)" + std::to_string(i) + R"("})");
  }
  ASSERT_TRUE(attendreQue([&] { return actifs() == 16; }));
  auto r = appel("POST", "/op/run", op(), R"({"code":"ABCD-2345","action":"a16"})");
  EXPECT_EQ(r.statut, 429);
  EXPECT_EQ(r.corps, "trop de demandes en attente pour cet agent\n");
  // Les demandes sont livrées dans l'ordre de leur mise en file.
  EXPECT_EQ(champ(appel("GET", "/agent/next?code=ABCD-2345", agent()).corps, "action"), "a0");
  EXPECT_EQ(champ(appel("GET", "/agent/next?code=ABCD-2345", agent()).corps, "action"), "a1");

  EXPECT_EQ(appel("POST", "/agent/bye?code=ABCD-2345", agent()).statut, 204);
  for (auto& o : operateurs) {
    auto fin = o->recevoir();
    EXPECT_EQ(fin.statut, 410);
    EXPECT_EQ(fin.corps, "l'agent s'est arrêté avant de répondre\n");
  }
}

TEST_F(RelaisTest, DelaisDuPollEtDuRun) {
  demarrer(100ms);
  presenter();
  auto r = appel("GET", "/agent/next?code=ABCD-2345", agent());
  EXPECT_EQ(r.statut, 204);
  EXPECT_TRUE(r.corps.empty());
  auto run = appel("POST", "/op/run", op(), R"({"code":"ABCD-2345","action":"x","attente":1})");
  EXPECT_EQ(run.statut, 504);
  EXPECT_EQ(run.corps, "pas de réponse de l'agent dans le délai\n");
  // Le résultat tardif est accepté et perdu.
  auto poll = appel("GET", "/agent/next?code=ABCD-2345", agent());
  ASSERT_EQ(poll.statut, 200);
  EXPECT_EQ(appel("POST", "/agent/result?code=ABCD-2345", agent(), R"({"id":")" + champ(poll.corps, "id") + R"("})").statut,
            204);
}

// Un poll retenu pendant la fin de sa session attend son délai puis répond 204 ; le suivant, 404.
TEST_F(RelaisTest, PollRetenuPendantLaFinDeSession) {
  demarrer(300ms);
  presenter();
  auto poll = client();
  poll->envoyer("GET", "/agent/next?code=ABCD-2345", agent());
  ASSERT_TRUE(attendreQue([&] { return actifs() == 1; }));
  EXPECT_EQ(appel("POST", "/agent/bye?code=ABCD-2345", agent()).statut, 204);
  EXPECT_EQ(poll->recevoir().statut, 204);
  EXPECT_EQ(poll->appel("GET", "/agent/next?code=ABCD-2345", agent()).statut, 404);
}

TEST_F(RelaisTest, InactiviteEtPurge) {
  demarrer(30s, 150ms);
  presenter("VIEU-X222");
  std::this_thread::sleep_for(300ms);
  // N'importe quelle requête purge, d'où qu'elle vienne.
  presenter();
  EXPECT_EQ(appel("GET", "/agent/next?code=VIEU-X222", agent()).statut, 404);
  EXPECT_EQ(listeSessions().find("VIEU"), std::string::npos);
}

// Une analyse longue (inventaire) : la demande d'exécution retenue garde la session en vie.
TEST_F(RelaisTest, RunRetenuGardeLaSessionMalgreLInactivite) {
  demarrer(30s, 150ms);
  presenter();
  auto operateur = client();
  operateur->envoyer("POST", "/op/run", op(), R"({"code":"ABCD-2345","action":"inventaire","attente":30})");
  auto poll = appel("GET", "/agent/next?code=ABCD-2345", agent());
  ASSERT_EQ(poll.statut, 200);
  std::this_thread::sleep_for(400ms);
  EXPECT_NE(listeSessions().find("ABCD-2345"), std::string::npos);
  EXPECT_EQ(appel("POST", "/agent/result?code=ABCD-2345", agent(), R"({"id":")" + champ(poll.corps, "id") + R"(","ok":true})")
                .statut,
            204);
  EXPECT_EQ(operateur->recevoir().statut, 200);
  // Plus rien n'attend : l'inactivité reprend ses droits.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(listeSessions(), "[]\n");
}

TEST_F(RelaisTest, ClientPartiPendantLAttente) {
  presenter();
  presenter("POLL-2222");
  for (int tour = 0; tour < 3; ++tour) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 10; ++i) {
      clients.push_back(client());
      clients.back()->envoyer("GET", "/agent/next?code=POLL-2222", agent());
      clients.push_back(client());
      clients.back()->envoyer("POST", "/op/run", op(), R"({"code":"ABCD-2345","action":"x","attente":600})");
    }
    ASSERT_TRUE(attendreQue([&] { return actifs() == 20; }));
    clients.clear();
    EXPECT_TRUE(attendreQue([&] { return actifs() == 0 && r_->serveur.connexions() == 0; }))
        << actifs() << " gestionnaires, " << r_->serveur.connexions() << " connexions";
    // Les demandes déjà en file restent à livrer (dix par tour, la file en garde seize).
    auto polls = client();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(polls->appel("GET", "/agent/next?code=ABCD-2345", agent()).statut, 200);
  }
}

TEST_F(RelaisTest, EnTetesTropLentsFermentLaConnexion) {
  demarrer(30s, 120s, 100ms);
  Client lent(r_->port());
  boost::asio::write(lent.flux().socket(), boost::asio::buffer(std::string("GET /op/sessions HTTP/1.1\r\nHost: x\r\n")));
  EXPECT_EQ(lent.recevoir(std::chrono::seconds(20)).statut, 0);
  EXPECT_TRUE(attendreQue([&] { return r_->serveur.connexions() == 0; }));
  // Le serveur sert toujours.
  EXPECT_EQ(appel("GET", "/op/sessions", op()).statut, 200);
}

TEST_F(RelaisTest, RequetesMalFormeesNeTuentPasLeServeur) {
  const std::vector<std::string> brutes{
      "\r\n\r\n", "GET\r\n\r\n", "GET / HTTP/9.9\r\n\r\n", std::string(20000, 'A') + "\r\n\r\n",
      "POST /agent/hello HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
      "POST /op/run HTTP/1.1\r\nAuthorization: Bearer " + jetonOp + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "POST /op/run HTTP/1.1\r\nAuthorization: Bearer " + jetonOp + "\r\nContent-Length: 100\r\n\r\n{\"co",
      std::string("GET /op/sessions\0 HTTP/1.1\r\n\r\n", 31),
  };
  for (const auto& b : brutes) {
    Client c(r_->port());
    boost::asio::write(c.flux().socket(), boost::asio::buffer(b));
    c.fermer();
  }
  EXPECT_TRUE(attendreQue([&] { return actifs() == 0; }));
  EXPECT_EQ(appel("GET", "/op/sessions", op()).statut, 200);
}

// Les formes moins courantes passent par l'analyseur général, les autres par la lecture rapide :
// une connexion peut enchaîner les deux, et les octets en avance ne sont pas perdus.
TEST_F(RelaisTest, FormesHTTPDesDeuxAnalyseurs) {
  Client c(r_->port());
  const auto ecrire = [&](const std::string& t) { boost::asio::write(c.flux().socket(), boost::asio::buffer(t)); };
  const std::string corps = presentation("CHNK-2222");
  char taille[16];
  std::snprintf(taille, sizeof taille, "%zx", corps.size());
  // Corps par morceaux (analyseur général), puis deux requêtes simples d'une seule écriture.
  ecrire("POST /agent/hello?code=CHNK-2222 HTTP/1.1\r\nAuthorization: " + agent() + "\r\nX-Secret-Session: " + secretAgent +
         "\r\nTransfer-Encoding: chunked\r\n\r\n" + taille + "\r\n" + corps + "\r\n0\r\n\r\n");
  EXPECT_EQ(c.recevoir().statut, 200);
  const std::string liste = "GET /op/sessions HTTP/1.1\r\nAuthorization: " + op() + "\r\n\r\n";
  ecrire(liste + liste);
  auto premiere = c.recevoir();
  EXPECT_EQ(premiere.statut, 200);
  EXPECT_NE(premiere.corps.find("CHNK-2222"), std::string::npos);
  EXPECT_EQ(c.recevoir().statut, 200);
  // En-tête coupé en deux, corps arrivé plus tard et en deux fois.
  const std::string run = R"({"code":"NOPE-0000","action":"aide"})";
  ecrire("POST /op/run HTTP/1.1\r\nAuthoriz");
  std::this_thread::sleep_for(20ms);
  ecrire("ation: " + op() + "\r\nContent-Length: " + std::to_string(run.size()) + "\r\n\r\n" + run.substr(0, 10));
  std::this_thread::sleep_for(20ms);
  ecrire(run.substr(10));
  auto r = c.recevoir();
  EXPECT_EQ(r.statut, 404);
  EXPECT_EQ(r.corps, "aucun agent connecté avec ce code\n");
  // HTTP/1.0 : analyseur général, réponse puis fermeture.
  ecrire("GET /op/sessions HTTP/1.0\r\nAuthorization: " + op() + "\r\n\r\n");
  EXPECT_EQ(c.recevoir().statut, 200);
  EXPECT_EQ(c.recevoir(std::chrono::seconds(5)).statut, 0);
}

// Le jeton d'agent est public et un code se lit à voix haute : qui n'a que les deux ne prend ni
// les demandes d'une session, ni sa présentation, ni ses résultats, ni sa fin.
TEST_F(RelaisTest, LaSessionAppartientASonAgent) {
  presenter();
  auto operateur = client();
  operateur->envoyer("POST", "/op/run", op(), R"({"code":"ABCD-2345","action":"lire","arg":"C:\\x","attente":20})");
  ASSERT_TRUE(attendreQue([&] { return actifs() == 1; }));
  const std::string avant = listeSessions();

  struct Cas {
    std::string nom, secret;
  };
  for (const Cas& c : {Cas{"autre secret", secretIntrus}, Cas{"sans secret", ""},
                       Cas{"secret tronqué", secretAgent.substr(0, secretAgent.size() - 1)}}) {
    const auto intrus = [&] {
      auto x = client();
      x->secret = c.secret;
      return x;
    };
    for (const auto& [m, cible, corps] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/agent/next?code=ABCD-2345", ""},
             {"POST", "/agent/result?code=ABCD-2345", R"({"id":"x","ok":true,"sortie":"faux"})"},
             {"POST", "/agent/bye?code=ABCD-2345", ""}}) {
      auto r = intrus()->appel(m, cible, agent(), corps);
      EXPECT_EQ(r.statut, 403) << c.nom << " " << cible;
      EXPECT_EQ(r.corps, "secret de session refusé : cette session appartient à un autre agent\n") << c.nom;
    }
    // Une présentation sous ce code : refusée si son secret est autre, invalide s'il manque.
    auto r = intrus()->appel("POST", "/agent/hello?code=ABCD-2345", agent(), presentation(code, "2099-01-01T00:00:00Z", "PIRATE"));
    EXPECT_EQ(r.statut, c.secret.size() >= 16 ? 403 : 400) << c.nom;
  }
  // Rien n'a changé : ni la présentation, ni vu_le, ni la demande en file.
  EXPECT_EQ(listeSessions(), avant);
  auto poll = appel("GET", "/agent/next?code=ABCD-2345", agent());
  ASSERT_EQ(poll.statut, 200);
  EXPECT_EQ(champ(poll.corps, "action"), "lire");
  // L'agent lui-même se présente de nouveau (réponse perdue) et répond.
  presenter();
  EXPECT_EQ(appel("POST", "/agent/result?code=ABCD-2345", agent(), R"({"id":")" + champ(poll.corps, "id") + R"(","ok":true})")
                .statut,
            204);
  EXPECT_EQ(operateur->recevoir().statut, 200);
  // Une présentation sans secret n'ouvre rien.
  auto sans = client();
  sans->secret.clear();
  auto r = sans->appel("POST", "/agent/hello?code=NEUF-2222", agent(), presentation("NEUF-2222"));
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(r.corps, "présentation invalide : secret de session absent ou mal formé (en-tête X-Secret-Session)\n");
  EXPECT_EQ(listeSessions().find("NEUF"), std::string::npos);
}

// Après un redémarrage du relais (404), la même présentation rouvre la session sous le même secret.
TEST_F(RelaisTest, PresentationApresRedemarrage) {
  presenter();
  demarrer();
  EXPECT_EQ(appel("GET", "/agent/next?code=ABCD-2345", agent()).statut, 404);
  presenter();
  auto intrus = client();
  intrus->secret = secretIntrus;
  EXPECT_EQ(intrus->appel("POST", "/agent/bye?code=ABCD-2345", agent()).statut, 403);
  EXPECT_EQ(appel("POST", "/agent/bye?code=ABCD-2345", agent()).statut, 204);
}

TEST_F(RelaisTest, TextesDUnePresentationBornes) {
  const auto hello = [](const std::string& c, const std::string& machine, const std::string& systeme,
                        const std::string& version) {
    return R"({"code":")" + c + R"(","machine":")" + machine + R"(","systeme":")" + systeme + R"(","version":")" +
           version + R"(","fin":"2099-01-01T00:00:00Z"})";
  };
  const std::string court = "windows/amd64";
  struct Cas {
    std::string nom, corps;
    int statut;
  };
  const std::vector<Cas> cas{
      {"tout à la limite", hello(std::string(64, 'C'), std::string(256, 'm'), std::string(256, 's'), std::string(256, 'v')),
       200},
      {"code de 65 octets", hello(std::string(65, 'D'), "PC", court, "0.3.1"), 400},
      {"machine de 257 octets", hello("MACH-2222", std::string(257, 'm'), court, "0.3.1"), 400},
      {"système de 257 octets", hello("SYST-2222", "PC", std::string(257, 's'), "0.3.1"), 400},
      {"version de 257 octets", hello("VERS-2222", "PC", court, std::string(257, 'v')), 400},
      {"machine de 60 Ko", hello("GROS-2222", std::string(60000, 'm'), court, "0.3.1"), 400},
  };
  for (const Cas& c : cas) {
    auto r = appel("POST", "/agent/hello", agent(), c.corps);
    EXPECT_EQ(r.statut, c.statut) << c.nom;
    if (c.statut == 400) {
      EXPECT_EQ(r.corps, std::string(tavelune::messages::presentationTropLongue) + "\n") << c.nom;
    }
  }
  auto liste = commun::json::lireTexte(listeSessions()).value();
  EXPECT_EQ(liste.as_array().size(), 1u);
}

// Les sessions sont bornées en tout et par adresse de client (celle que transmet le mandataire du
// bouclage ; une IPv6 compte pour son /64). Une session finie rend sa place.
TEST(RelaisBornes, SessionsEnToutEtParAdresse) {
  RelaisEnCours r(30s, 120s, {}, 5, 2);
  const auto depuis = [&](const std::string& adresse, const std::string& c) {
    Client x(r.port());
    x.adresseReelle = adresse;
    return x.appel("POST", "/agent/hello", agent(), presentation(c));
  };
  EXPECT_EQ(depuis("192.0.2.1", "AAAA-0001").statut, 200);
  EXPECT_EQ(depuis("192.0.2.1", "AAAA-0002").statut, 200);
  // Représenter une session déjà ouverte ne compte pas.
  EXPECT_EQ(depuis("192.0.2.1", "AAAA-0002").statut, 200);
  auto trop = depuis("192.0.2.1", "AAAA-0003");
  EXPECT_EQ(trop.statut, 429);
  EXPECT_EQ(trop.corps, "trop de sessions ouvertes depuis cette adresse\n");
  EXPECT_EQ(depuis("2001:db8:1:2::10", "BBBB-0001").statut, 200);
  EXPECT_EQ(depuis("2001:db8:1:2:ffff::99", "BBBB-0002").statut, 200);
  EXPECT_EQ(depuis("2001:db8:1:2::77", "BBBB-0003").statut, 429);
  EXPECT_EQ(depuis("198.51.100.7", "CCCC-0001").statut, 200);
  // Les cinq places sont prises : une autre adresse est refusée par la borne globale.
  auto plein = depuis("198.51.100.8", "CCCC-0002");
  EXPECT_EQ(plein.statut, 503);
  EXPECT_EQ(plein.corps, "relais saturé : trop de sessions ouvertes, réessayez plus tard\n");
  // Un en-tête qui n'est pas une adresse ne change rien : le pair (le bouclage) compte.
  EXPECT_EQ(depuis("pas une adresse", "DDDD-0001").statut, 503);
  // Une session finie libère sa place et celle de son adresse.
  Client fin(r.port());
  EXPECT_EQ(fin.appel("POST", "/agent/bye?code=AAAA-0001", agent()).statut, 204);
  EXPECT_EQ(depuis("192.0.2.1", "AAAA-0003").statut, 200);
  EXPECT_EQ(r.relais.sessionsDe("192.0.2.1"), 2u);
  EXPECT_EQ(r.relais.sessionsDe("2001:db8:1:2::/64"), 2u);
}

// Un corps annoncé est retenu sur un budget avant d'être lu : au-delà, 503 aussitôt, sans rien lire.
TEST(RelaisBornes, BudgetDesCorpsEnCoursDeLecture) {
  RelaisEnCours r(30s, 120s, tavelune::LimitesServeur{.octetsCorpsMax = 150000, .octetsCorpsParAdresse = 100000});
  {
    Client a(r.port());
    a.adresseReelle = "192.0.2.1";
    ASSERT_EQ(a.appel("POST", "/agent/hello", agent(), presentation()).statut, 200);
  }
  const auto commencer = [&](const std::string& adresse) {
    auto c = std::make_unique<Client>(r.port());
    const std::string entete = "POST /agent/result?code=ABCD-2345 HTTP/1.1\r\nAuthorization: " + agent() +
                               "\r\nX-Secret-Session: " + secretAgent + "\r\nX-Real-IP: " + adresse +
                               "\r\nContent-Length: 60000\r\n\r\n{\"id\":\"x\",";
    boost::asio::write(c->flux().socket(), boost::asio::buffer(entete));
    return c;
  };
  auto premier = commencer("192.0.2.1");
  ASSERT_TRUE(attendreQue([&] { return r.serveur.octetsCorpsRetenus() == 60000; }));
  auto deuxieme = commencer("192.0.2.1");  // 120 000 > 100 000 pour cette adresse
  auto refus = deuxieme->recevoir();
  EXPECT_EQ(refus.statut, 503);
  EXPECT_EQ(refus.corps, "relais occupé : trop de données en cours de réception, réessayez plus tard\n");
  auto autre = commencer("198.51.100.7");  // 120 000 ≤ 150 000 en tout
  ASSERT_TRUE(attendreQue([&] { return r.serveur.octetsCorpsRetenus() == 120000; }));
  auto troisieme = commencer("203.0.113.9");  // 180 000 > 150 000 en tout
  EXPECT_EQ(troisieme->recevoir().statut, 503);
  // Le corps fini (ou abandonné), sa part revient.
  premier->fermer();
  autre->fermer();
  EXPECT_TRUE(attendreQue([&] { return r.serveur.octetsCorpsRetenus() == 0; }));
  Client apres(r.port());
  apres.adresseReelle = "192.0.2.1";
  EXPECT_EQ(apres.appel("POST", "/agent/result?code=ABCD-2345", agent(), R"({"id":"x","ok":true})").statut, 204);
}

// Ce qui ne finit jamais finit quand même : corps lent, corps par morceaux mal coupés, écriture
// que le client ne lit pas ; « Expect: 100-continue » reçoit sa réponse intermédiaire.
TEST(RelaisBornes, CorpsEtEcrituresDansLeurDelai) {
  RelaisEnCours r(30s, 120s, tavelune::LimitesServeur{.delaiCorps = 300ms, .delaiEcriture = 300ms});
  {
    Client a(r.port());
    ASSERT_EQ(a.appel("POST", "/agent/hello", agent(), presentation()).statut, 200);
  }
  const std::string aut = "Authorization: " + op() + "\r\n";
  const std::string run = R"({"code":"NOPE-0000","action":"aide"})";
  struct Cas {
    std::string nom, octets;
    std::vector<int> statuts;  // réponses admises avant la fermeture
  };
  const std::vector<Cas> cas{
      {"corps annoncé jamais fini", "POST /op/run HTTP/1.1\r\n" + aut + "Content-Length: 5000\r\n\r\n{\"code\"", {408}},
      {"morceaux jamais finis", "POST /op/run HTTP/1.1\r\n" + aut + "Transfer-Encoding: chunked\r\n\r\n10\r\n{\"co", {408}},
      {"morceaux en LF seuls", "POST /op/run HTTP/1.1\r\n" + aut + "Transfer-Encoding: chunked\r\n\r\n5\n{\"cod\n0\n\n",
       {400, 408}},
  };
  for (const Cas& c : cas) {
    Client x(r.port());
    boost::asio::write(x.flux().socket(), boost::asio::buffer(c.octets));
    auto rep = x.recevoir(std::chrono::seconds(10));
    EXPECT_NE(std::find(c.statuts.begin(), c.statuts.end(), rep.statut), c.statuts.end()) << c.nom << " : " << rep.statut;
    if (rep.statut == 408) {
      EXPECT_EQ(rep.corps, "corps de la requête reçu trop lentement\n");
    }
    EXPECT_EQ(x.recevoir(std::chrono::seconds(10)).statut, 0) << c.nom << " : connexion restée ouverte";
  }

  // Le client attend « 100 Continue » avant d'envoyer son corps.
  {
    Client attend(r.port());
    boost::asio::write(attend.flux().socket(),
                       boost::asio::buffer("POST /op/run HTTP/1.1\r\n" + aut + "Expect: 100-continue\r\nContent-Length: " +
                                           std::to_string(run.size()) + "\r\n\r\n"));
    EXPECT_EQ(attend.recevoir(std::chrono::seconds(10)).statut, 100);
    boost::asio::write(attend.flux().socket(), boost::asio::buffer(run));
    auto fin = attend.recevoir(std::chrono::seconds(10));
    EXPECT_EQ(fin.statut, 404);
    EXPECT_EQ(fin.corps, "aucun agent connecté avec ce code\n");
  }

  // Des centaines de listes demandées d'un coup et jamais lues : la connexion est fermée au bout
  // du délai d'écriture, sa mémoire rendue.
  {
    Client lecteurAbsent(r.port());
    for (int i = 0; i < 200; ++i) {
      Client a(r.port());
      a.adresseReelle = "10.0.0." + std::to_string(i);
      ASSERT_EQ(a.appel("POST", "/agent/hello", agent(), presentation("LIST-" + std::to_string(1000 + i), "2099-01-01T00:00:00Z",
                                                                     std::string(200, 'm')))
                    .statut,
                200);
    }
    std::string rafale;
    for (int i = 0; i < 400; ++i) rafale += "GET /op/sessions HTTP/1.1\r\nAuthorization: " + op() + "\r\n\r\n";
    boost::asio::write(lecteurAbsent.flux().socket(), boost::asio::buffer(rafale));
    EXPECT_TRUE(attendreQue([&] { return r.serveur.connexions() == 0; }, std::chrono::seconds(20)))
        << r.serveur.connexions() << " connexions";
  }
}

// Au-delà de la borne des connexions, une connexion neuve reçoit 503 sans rien tenir.
TEST(RelaisBornes, ConnexionsBornees) {
  RelaisEnCours r(30s, 120s, tavelune::LimitesServeur{.connexionsMax = 4});
  std::vector<std::unique_ptr<Client>> tenues;
  for (int i = 0; i < 4; ++i) tenues.push_back(std::make_unique<Client>(r.port()));
  ASSERT_TRUE(attendreQue([&] { return r.serveur.connexions() == 4; }));
  Client refuse(r.port());
  auto rep = refuse.recevoir(std::chrono::seconds(10));
  EXPECT_EQ(rep.statut, 503);
  EXPECT_EQ(rep.corps, "relais saturé : trop de connexions, réessayez plus tard\n");
  EXPECT_EQ(rep.robots, "noindex, nofollow");
  tenues.pop_back();
  ASSERT_TRUE(attendreQue([&] { return r.serveur.connexions() == 3; }));
  EXPECT_EQ(Client(r.port()).appel("GET", "/op/sessions", op()).statut, 200);
}

// Une demande d'exécution qui a trouvé sa session juste avant qu'une purge la termine ne doit pas
// s'inscrire dans la session terminée.
TEST(RelaisSansSocket, SessionTermineeRefuseLesAttentes) {
  tavelune::Relais relais(jetonAgent, jetonOp);
  boost::asio::io_context io;
  const auto executer = [&](tavelune::Requete r) {
    auto f = boost::asio::co_spawn(io, relais.traiter(std::move(r)), boost::asio::use_future);
    io.restart();
    io.run();
    return f.get();
  };
  tavelune::Requete hello{"POST", "/agent/hello", agent(), secretAgent, "192.0.2.1", {}, {}};
  hello.corps = [](std::size_t) -> boost::asio::awaitable<tavelune::CorpsLu> {
    co_return tavelune::CorpsLu{presentation()};
  };
  ASSERT_EQ(executer(hello).statut, 200u);
  auto s = relais.session(code);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(relais.enregistrer(*s, "avant"), nullptr);
  EXPECT_EQ(executer({"POST", "/agent/bye?code=ABCD-2345", agent(), secretAgent, "192.0.2.1", {}, {}}).statut, 204u);
  EXPECT_TRUE(s->terminees);
  EXPECT_EQ(relais.enregistrer(*s, "apres"), nullptr);
  EXPECT_EQ(relais.nombreSessions(), 0u);
}

}  // namespace

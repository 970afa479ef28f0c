// Le vrai `tavelune relais` derrière nginx en HTTPS, avec le site de production : le jeton
// passe, le certificat compte, les réponses retenues ne restent pas dans le mandataire et le
// plus gros résultat admis le traverse. Clients : curl, indépendant du client du projet.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "client.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/nginx_tls.hpp"
#include "outils/relais_processus.hpp"
#include "plateforme/processus.hpp"
#include "relais/protocole.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;
using essais::jetonAgent;
using essais::jetonOp;
using tcp = asio::ip::tcp;

// --- Le site de production adapté à l'essai -------------------------------------------------

std::string siteDeProduction() { return outils::lireFichier(fs::path(TAVELUNE_SOURCES) / "docs/relais-nginx.conf"); }

std::string remplace(std::string texte, const std::string& avant, const std::string& apres) {
  const std::size_t i = texte.find(avant);
  if (i != std::string::npos) texte.replace(i, avant.size(), apres);
  return texte;
}

TEST(SiteNginxEssai, GardeLeSiteDeProductionSaufLaMachine) {
  const std::string site = siteDeProduction();
  ASSERT_FALSE(site.empty());
  const std::string r = outils::siteNginxEssai(site, 4431, 8191, "/tmp/essai");
  EXPECT_NE(r.find("    server 127.0.0.1:8191;\n"), std::string::npos) << r;
  EXPECT_NE(r.find("    listen 127.0.0.1:4431 ssl;\n"), std::string::npos) << r;
  EXPECT_NE(r.find("ssl_certificate \"/tmp/essai/relais.crt\";"), std::string::npos) << r;
  EXPECT_NE(r.find("ssl_certificate_key \"/tmp/essai/relais.key\";"), std::string::npos) << r;
  EXPECT_NE(r.find("access_log \"/tmp/essai/acces.log\";"), std::string::npos) << r;
  EXPECT_EQ(r.find("listen 80;"), std::string::npos) << r;
  EXPECT_EQ(r.find("return 301"), std::string::npos) << r;
  EXPECT_EQ(r.find("[::]"), std::string::npos) << r;
  // Ce qui fait le service reste tel quel : délais, tampons, bornes et limites par adresse.
  for (const char* l : {"proxy_buffering off;",
                        "proxy_read_timeout 660s;",
                        "proxy_request_buffering off;",
                        "client_body_buffer_size 16k;",
                        "client_body_timeout 30s;",
                        "client_max_body_size 1k;",
                        "client_max_body_size 16k;",
                        "client_max_body_size 272k;",
                        "client_max_body_size 2176k;",
                        "limit_conn_status 429;",
                        "limit_req_status 429;",
                        "limit_conn tavelune_agents 64;",
                        "limit_conn tavelune_techniciens 128;",
                        "burst=64 nodelay;",
                        "burst=128 nodelay;",
                        "rate=10r/s;",
                        "rate=5r/s;",
                        "location = /agent/result {",
                        "location = /op/run {",
                        "proxy_set_header X-Real-IP $remote_addr;",
                        "proxy_set_header Authorization $http_authorization;",
                        "TLSv1.2 TLSv1.3;"}) {
    EXPECT_NE(r.find(l), std::string::npos) << l;
  }
  // Aucune ligne du service n'est perdue en route : seules disparaissent celles de la machine.
  std::size_t lignesSite = 0, lignesEssai = 0;
  for (const std::string& l : commun::decouper(site, '\n'))
    lignesSite += l.find_first_not_of(" \t") != std::string::npos;
  for (const std::string& l : commun::decouper(r, '\n')) lignesEssai += l.find_first_not_of(" \t") != std::string::npos;
  // Le bloc du port 80 (six lignes) et l'écoute [::]:443.
  EXPECT_EQ(lignesEssai, lignesSite - 7);
}

TEST(SiteNginxEssai, UnSiteQuiAChangeCasseLEssaiALaVue) {
  const std::string site = siteDeProduction();
  ASSERT_FALSE(site.empty());
  struct Cas {
    std::string site;
    std::string message;
  };
  const std::vector<Cas> cas{
      {remplace(site, "listen 443 ssl;", "listen 8443 ssl;"), "« listen 443 ssl; » introuvable"},
      {remplace(site, "127.0.0.1:8190;", "127.0.0.1:8290;"), "« server 127.0.0.1:8190; » introuvable"},
      {remplace(site, "    access_log", "    access_log /var/log/nginx/autre.log;\n    access_log"),
       "« access_log /var/log/nginx/autre.log; » non adaptée"},
      {remplace(site, "    listen 80;\n", "    listen 80;\n    listen 80;\n"), "« listen 80; » en double"},
      {remplace(site, "    ssl_session_cache", "    ssl_trusted_certificate /etc/ssl/ac.pem;\n    ssl_session_cache"),
       "« ssl_trusted_certificate /etc/ssl/ac.pem; » non adaptée"},
      {remplace(site, "listen [::]:443 ssl;\n", ""), "« listen [::]:443 ssl; » introuvable"},
      {remplace(site, "server {\n    listen 80;", "server { # redirection\n    listen 80;"),
       "le bloc « server { listen 80; … } » n'a plus sa forme attendue"},
  };
  for (const auto& c : cas) {
    ASSERT_NE(c.site, site) << c.message;
    try {
      (void)outils::siteNginxEssai(c.site, 4431, 8191, "/tmp/essai");
      ADD_FAILURE() << "accepté : " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// --- Le relais en processus, tel que les essais de bout en bout le lancent ---------------------

TEST(RelaisProcessus, RedemarreAuMemePortEtSignaleSesEchecs) {
  outils::RelaisProcessus relais(jetonAgent, jetonOp);
  const std::uint16_t port = relais.port();
  ASSERT_NE(port, 0);
  EXPECT_EQ(essais::Client(port).appel("GET", "/op/sessions", essais::op()).statut, 200);
  relais.arreter();
  relais.demarrer();
  EXPECT_EQ(relais.port(), port);
  EXPECT_EQ(essais::Client(port).appel("GET", "/op/sessions", essais::op()).statut, 200);

  // Le port répond (c'est le premier) alors que le second ne démarre pas.
  try {
    outils::RelaisProcessus second(jetonAgent, jetonOp, port);
    ADD_FAILURE() << "démarré sur un port déjà pris";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(port) + " est pris"), std::string::npos)
        << e.what();
  }
  try {
    outils::RelaisProcessus court("court", jetonOp);
    ADD_FAILURE() << "démarré avec un jeton trop court";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("16 caractères au moins"), std::string::npos) << e.what();
  }
}

// --- Le relais derrière nginx ---------------------------------------------------------------

struct ReponseCurl {
  int code = -1;  // code de sortie de curl (60 : certificat non reconnu)
  int statut = 0;
  std::map<std::string, std::string> entetes;  // noms en minuscules
  std::string corps;
  std::string erreur;  // ce que curl a écrit sur son erreur standard
};

// Coupe « HTTP/1.1 200 OK\r\nNom: valeur\r\n…\r\n\r\ncorps », après les éventuels « 100 Continue ».
void lireReponse(const std::string& brut, ReponseCurl& r) {
  std::size_t debut = 0;
  for (;;) {
    const std::size_t fin = brut.find("\r\n\r\n", debut);
    if (fin == std::string::npos || brut.compare(debut, 5, "HTTP/") != 0) return;
    const std::string tete = brut.substr(debut, fin - debut);
    const std::size_t blanc = tete.find(' ');
    r.statut = blanc == std::string::npos ? 0 : std::atoi(tete.c_str() + blanc + 1);
    debut = fin + 4;
    if (r.statut >= 100 && r.statut < 200) continue;
    std::size_t i = tete.find("\r\n");
    while (i != std::string::npos) {
      const std::size_t j = tete.find("\r\n", i + 2);
      const std::string ligne = tete.substr(i + 2, j == std::string::npos ? std::string::npos : j - i - 2);
      if (const std::size_t dp = ligne.find(':'); dp != std::string::npos) {
        std::string nom = ligne.substr(0, dp);
        for (char& c : nom) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.entetes[nom] = std::string(commun::rogner(ligne.substr(dp + 1)));
      }
      i = j;
    }
    r.corps = brut.substr(debut);
    return;
  }
}

struct Requete {
  std::string methode;
  std::string url;
  std::string autorisation;  // valeur entière de l'en-tête, rien si vide
  std::string corps;         // envoyé tel quel
  std::string fichier;       // ou le contenu de ce fichier
  std::string ca;            // --cacert ; sans lui, le magasin du système
  std::vector<std::string> autres;
};

Requete requete(std::string methode, std::string url, std::string autorisation = {}, std::string corps = {}) {
  Requete q;
  q.methode = std::move(methode);
  q.url = std::move(url);
  q.autorisation = std::move(autorisation);
  q.corps = std::move(corps);
  // Comme l'agent : son secret de session à chaque appel (les points d'entrée du technicien l'ignorent).
  q.autres = {"-H", "X-Secret-Session: " + essais::secretAgent};
  return q;
}

// Le texte d'une valeur JSON, vide si ce n'en est pas un.
std::string texte(const boost::json::value& v) { return v.is_string() ? std::string(v.get_string()) : std::string(); }

ReponseCurl curl(const Requete& q) {
  plateforme::Commande cmd;
  cmd.programme = "curl";
  // -q : pas de .curlrc ; aucun mandataire de l'environnement entre curl et nginx.
  cmd.arguments = {
      "-q", "-sS", "-i", "--noproxy", "*", "--max-time", "30", "-X", q.methode, "-H", "Content-Type: application/json"};
  if (!q.ca.empty()) cmd.arguments.insert(cmd.arguments.end(), {"--cacert", q.ca});
  if (!q.autorisation.empty()) cmd.arguments.insert(cmd.arguments.end(), {"-H", "Authorization: " + q.autorisation});
  if (!q.corps.empty()) cmd.arguments.insert(cmd.arguments.end(), {"--data-binary", q.corps});
  if (!q.fichier.empty()) cmd.arguments.insert(cmd.arguments.end(), {"--data-binary", "@" + q.fichier});
  cmd.arguments.insert(cmd.arguments.end(), q.autres.begin(), q.autres.end());
  cmd.arguments.push_back(q.url);
  cmd.delaiVidange = 200ms;
  ReponseCurl r;
  auto s = plateforme::executerSepare(commun::Contexte::fond(), cmd);
  if (!s) {
    r.erreur = s.error().texte();
    return r;
  }
  r.code = s->fin.code ? static_cast<int>(*s->fin.code) : -1;
  r.erreur = s->erreur;
  lireReponse(s->sortie, r);
  return r;
}

bool curlPresent() {
  plateforme::Commande cmd;
  cmd.programme = "curl";
  cmd.arguments = {"--version"};
  auto s = plateforme::executerCapture(commun::Contexte::fond(), cmd);
  return s && s->fin.code == 0u;
}

std::string hello(const std::string& code, const std::string& machine) {
  return R"({"code":")" + code + R"(","machine":")" + machine +
         R"(","systeme":"windows/amd64","version":"0.3.1","fin":"2099-01-01T00:00:00Z","shell":false})";
}

// Le relais et nginx, lancés une fois pour la suite (chaque essai a ses propres codes).
class DerriereNginx : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    nginx_.reset();
    relais_.reset();
  }

  void SetUp() override {
    if (const std::string m = outils::NginxTLS::manquant(); !m.empty()) GTEST_SKIP() << "absent : " << m;
    if (!curlPresent()) GTEST_SKIP() << "absent : curl";
    if (!nginx_) {
      relais_ = std::make_unique<outils::RelaisProcessus>(jetonAgent, jetonOp);
      nginx_ = std::make_unique<outils::NginxTLS>(relais_->port());
    }
  }

  void TearDown() override {
    if (HasFailure() && nginx_) {
      std::cerr << "journal de nginx :\n" << nginx_->journalErreurs() << "\nrelais :\n" << relais_->erreurs() << '\n';
    }
  }

  static ReponseCurl appel(Requete q) {
    q.url = nginx_->url() + q.url;
    if (q.ca.empty()) q.ca = nginx_->ca();
    return curl(q);
  }

  static std::string ca() { return nginx_->ca(); }

  static inline std::unique_ptr<outils::RelaisProcessus> relais_;
  static inline std::unique_ptr<outils::NginxTLS> nginx_;
};

TEST_F(DerriereNginx, LeJetonPasseJusquAuRelais) {
  struct Cas {
    std::string methode, cible, autorisation;
    int statut;
    std::string corps;
  };
  const std::vector<Cas> cas{
      {"GET", "/op/sessions", "", 401, "jeton opérateur refusé\n"},
      {"GET", "/op/sessions", essais::agent(), 401, "jeton opérateur refusé\n"},
      {"GET", "/op/sessions", "bearer " + jetonOp, 401, "jeton opérateur refusé\n"},
      {"GET", "/agent/next?code=JETO-NRFS", essais::op(), 401, "jeton agent refusé\n"},
      {"POST", "/agent/hello", "", 401, "jeton agent refusé\n"},
      // Le bon jeton n'est reconnu que si nginx a transmis l'en-tête.
      {"GET", "/agent/next?code=JETO-NRFS", essais::agent(), 404, "session inconnue\n"},
      {"POST", "/op/run", essais::op(), 400, "demande invalide\n"},
  };
  for (const auto& c : cas) {
    auto r = appel(requete(c.methode, c.cible, c.autorisation));
    EXPECT_EQ(r.code, 0) << r.erreur;
    EXPECT_EQ(r.statut, c.statut) << c.methode << ' ' << c.cible << " [" << c.autorisation << "]";
    EXPECT_EQ(r.corps, c.corps) << c.cible;
    EXPECT_EQ(r.entetes["x-robots-tag"], "noindex, nofollow") << c.cible;
  }
}

TEST_F(DerriereNginx, PresentationPuisListeDesSessions) {
  auto h = appel(requete("POST", "/agent/hello?code=LIST-E234", essais::agent(), hello("LIST-E234", "poste-nginx")));
  ASSERT_EQ(h.statut, 200) << h.erreur << h.corps;
  EXPECT_EQ(h.corps, "{\"etat\":\"ok\"}\n");
  EXPECT_EQ(h.entetes["content-type"], "application/json");

  auto l = appel(requete("GET", "/op/sessions", essais::op()));
  ASSERT_EQ(l.statut, 200) << l.erreur << l.corps;
  EXPECT_EQ(l.entetes["content-type"], "application/json");
  EXPECT_EQ(l.entetes["x-robots-tag"], "noindex, nofollow");
  const boost::json::value v = boost::json::parse(l.corps);
  bool vue = false;
  for (const auto& s : v.as_array()) {
    if (texte(s.at("code")) == "LIST-E234") {
      vue = true;
      EXPECT_EQ(texte(s.at("machine")), "poste-nginx");
      EXPECT_EQ(texte(s.at("systeme")), "windows/amd64");
      EXPECT_TRUE(s.as_object().contains("vu_le"));
    }
  }
  EXPECT_TRUE(vue) << l.corps;
}

TEST_F(DerriereNginx, LeCertificatDeLAutoriteEstExige) {
  // Sans l'autorité de l'essai, curl refuse le certificat : le TLS est bien de bout en bout.
  auto sans = curl(requete("GET", nginx_->url() + "/op/sessions", essais::op()));
  EXPECT_EQ(sans.code, 60) << sans.erreur;
  EXPECT_EQ(sans.statut, 0);

  // Avec elle, les deux noms du certificat conviennent.
  const std::string port = std::to_string(nginx_->port());
  for (const std::string hote : {"127.0.0.1", "localhost"}) {
    Requete q = requete("GET", "https://" + hote + ":" + port + "/op/sessions", essais::op());
    q.ca = ca();
    q.autres = {"--resolve", "localhost:" + port + ":127.0.0.1"};
    auto r = curl(q);
    EXPECT_EQ(r.code, 0) << hote << " : " << r.erreur;
    EXPECT_EQ(r.statut, 200) << hote;
  }

  // En clair sur le port TLS, nginx répond lui-même sans rien passer au relais.
  auto clair = curl(requete("GET", "http://127.0.0.1:" + port + "/op/sessions", essais::op()));
  EXPECT_EQ(clair.statut, 400) << clair.erreur;
  EXPECT_EQ(clair.entetes.count("x-robots-tag"), 0u);
}

TEST_F(DerriereNginx, PollRetenuPuisGrosResultat) {
  const std::string code = "RETE-NU23";
  ASSERT_EQ(appel(requete("POST", "/agent/hello?code=" + code, essais::agent(), hello(code, "poste-retenu"))).statut,
            200);
  const auto vuLe = [&code]() -> std::string {
    auto l = appel(requete("GET", "/op/sessions", essais::op()));
    if (l.statut != 200) return "";
    const boost::json::value liste = boost::json::parse(l.corps);
    for (const auto& s : liste.as_array())
      if (texte(s.at("code")) == code) return texte(s.at("vu_le"));
    return "";
  };
  const std::string avant = vuLe();
  ASSERT_FALSE(avant.empty());

  // Le poll est retenu par le relais quand il a rafraîchi « vu_le » : la demande vient après.
  auto poll = std::async(std::launch::async,
                         [&code] { return appel(requete("GET", "/agent/next?code=" + code, essais::agent())); });
  ASSERT_TRUE(essais::attendreQue([&] {
    const std::string v = vuLe();
    return !v.empty() && v != avant;
  }));
  auto run = std::async(std::launch::async, [&code] {
    return appel(requete("POST", "/op/run", essais::op(),
                         R"({"code":" rete-nu23 ","action":"systeme","arg":"a b","attente":20})"));
  });

  // Le poll reçoit la demande pendant que la demande de l'opérateur reste ouverte : la réponse
  // retenue n'a pas attendu dans nginx.
  const ReponseCurl demande = poll.get();
  ASSERT_EQ(demande.statut, 200) << demande.erreur << demande.corps;
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
  const boost::json::value d = boost::json::parse(demande.corps);
  EXPECT_EQ(texte(d.at("action")), "systeme");
  EXPECT_EQ(texte(d.at("arg")), "a b");
  const std::string id = texte(d.at("id"));
  ASSERT_EQ(id.size(), 16u);

  // Le plus gros résultat admis, octet pour octet (2 Mio de sortie, des sauts de ligne échappés
  // jusqu'à la borne du relais) : au-delà du 1 Mio que nginx accepte par défaut.
  outils::DossierTemporaire dossier;
  const auto corpsDe = [&id](const std::string& sortie) {
    std::string echappee;
    for (char c : sortie) echappee += c == '\n' ? std::string("\\n") : std::string(1, c);
    return R"({"id":")" + id + R"(","ok":true,"sortie":")" + echappee + R"(","duree":"1.5s"})";
  };
  std::string sortie(2 * 1024 * 1024, 'x');
  const std::size_t manque = tavelune::limiteResultat - corpsDe(sortie).size();
  for (std::size_t i = 0; i < manque; ++i) sortie[i * 2] = '\n';
  const std::string resultat = corpsDe(sortie);
  ASSERT_EQ(resultat.size(), tavelune::limiteResultat);
  outils::ecrireFichier(dossier.chemin() / "resultat.json", resultat);
  Requete envoiGros = requete("POST", "/agent/result?code=" + code, essais::agent());
  envoiGros.fichier = (dossier.chemin() / "resultat.json").string();
  auto envoi = appel(envoiGros);
  EXPECT_EQ(envoi.statut, 204) << envoi.erreur << envoi.corps;

  ReponseCurl r = run.get();
  ASSERT_EQ(r.statut, 200) << r.erreur << r.corps.substr(0, 200);
  EXPECT_EQ(r.entetes["content-type"], "application/json");
  const boost::json::value v = boost::json::parse(r.corps);
  EXPECT_EQ(texte(v.at("id")), id);
  EXPECT_TRUE(v.at("ok").is_bool() && v.at("ok").get_bool());
  EXPECT_TRUE(texte(v.at("sortie")) == sortie) << "sortie de " << texte(v.at("sortie")).size() << " octets";
  EXPECT_EQ(texte(v.at("duree")), "1.5s");
}

TEST_F(DerriereNginx, ChaquePointDEntreeBorneSonCorps) {
  const std::string code = "BORN-E234";
  ASSERT_EQ(appel(requete("POST", "/agent/hello?code=" + code, essais::agent(), hello(code, "poste-bornes"))).statut,
            200);
  struct Cas {
    std::string methode, cible, autorisation;
    std::size_t taille;
    int statut;
    std::string corps;  // attendu du relais ; vide pour un refus de nginx
  };
  const std::string agent = essais::agent(), op = essais::op(), q = "?code=" + code;
  const std::vector<Cas> cas{
      // Juste au-dessus de la borne de nginx : refusé par lui, quel que soit le jeton.
      {"POST", "/agent/hello" + q, agent, 16 * 1024 + 1, 413, ""},
      {"GET", "/agent/next" + q, agent, 1025, 413, ""},
      {"POST", "/agent/bye" + q, "Bearer mauvais", 1025, 413, ""},
      {"GET", "/op/sessions", op, 1025, 413, ""},
      {"POST", "/op/run", op, 272 * 1024 + 1, 413, ""},
      {"POST", "/agent/result" + q, agent, 2176 * 1024 + 1, 413, ""},
      // À la borne de nginx ou à celle du relais plus un : le relais lit et répond lui-même.
      {"POST", "/agent/hello" + q, agent, 16 * 1024, 400, "présentation invalide\n"},
      {"POST", "/op/run", op, tavelune::limiteRun + 1, 400, "demande invalide\n"},
      {"POST", "/agent/result" + q, agent, tavelune::limiteResultat + 1, 400, "résultat invalide\n"},
  };
  outils::DossierTemporaire dossier;
  for (const auto& c : cas) {
    outils::ecrireFichier(dossier.chemin() / "corps", std::string(c.taille, 'x'));
    Requete r = requete(c.methode, c.cible, c.autorisation);
    r.fichier = (dossier.chemin() / "corps").string();
    const ReponseCurl rep = appel(r);
    EXPECT_EQ(rep.statut, c.statut) << c.methode << ' ' << c.cible << " (" << c.taille << " octets) " << rep.erreur;
    if (!c.corps.empty()) {
      EXPECT_EQ(rep.corps, c.corps) << c.cible;
    }
    // Le relais marque chacune de ses réponses : un refus sans marque vient de nginx.
    EXPECT_EQ(rep.entetes.count("x-robots-tag"), c.corps.empty() ? 0u : 1u) << c.cible;
  }
}

// --- Ce que nginx laisse passer au relais ----------------------------------------------------

// Un relais factice qui garde les en-têtes de la première requête reçue et répond 204.
TEST(NginxVersLeRelais, AdresseDuClientPoseeParNginxEtAutresEnTetesTransmis) {
  if (const std::string m = outils::NginxTLS::manquant(); !m.empty()) GTEST_SKIP() << "absent : " << m;
  if (!curlPresent()) GTEST_SKIP() << "absent : curl";
  asio::io_context io;
  tcp::acceptor accueil(io, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket entrant(io);
  std::string recu;
  const std::string reponse = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
  accueil.async_accept(entrant, [&](const boost::system::error_code& ec) {
    if (ec) return;
    asio::async_read_until(entrant, asio::dynamic_buffer(recu, 65536), "\r\n\r\n",
                           [&](const boost::system::error_code& e, std::size_t) {
                             if (!e) asio::async_write(entrant, asio::buffer(reponse), [](auto&&...) {});
                           });
  });
  std::thread amont([&io] { io.run_for(60s); });
  std::unique_ptr<outils::NginxTLS> nginx;
  ReponseCurl r;
  try {
    nginx = std::make_unique<outils::NginxTLS>(accueil.local_endpoint().port());
    Requete q = requete("GET", nginx->url() + "/agent/next?code=ENTE-TE23", essais::agent());
    q.ca = nginx->ca();
    // Une adresse fournie par le client ne doit pas arriver au relais.
    q.autres = {"-H", "X-Real-IP: 203.0.113.9", "-H", "X-Secret-Session: secret-de-la-session"};
    r = curl(q);
  } catch (...) {
    io.stop();
    amont.join();
    throw;
  }
  io.stop();
  amont.join();
  EXPECT_EQ(r.statut, 204) << r.erreur << nginx->journalErreurs();

  std::multimap<std::string, std::string> entetes;
  for (const std::string& ligne : commun::decouper(recu.substr(0, recu.find("\r\n\r\n")), '\n')) {
    const std::size_t dp = ligne.find(':');
    if (dp == std::string::npos) continue;
    std::string nom = ligne.substr(0, dp);
    for (char& c : nom) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    entetes.emplace(nom, std::string(commun::rogner(ligne.substr(dp + 1))));
  }
  ASSERT_EQ(entetes.count("x-real-ip"), 1u) << recu;
  EXPECT_EQ(entetes.find("x-real-ip")->second, "127.0.0.1");
  ASSERT_EQ(entetes.count("x-secret-session"), 1u) << recu;
  EXPECT_EQ(entetes.find("x-secret-session")->second, "secret-de-la-session");
  ASSERT_EQ(entetes.count("authorization"), 1u) << recu;
  EXPECT_EQ(entetes.find("authorization")->second, essais::agent());
}

// --- nginx sous attaque ---------------------------------------------------------------------

// Octets envoyés à nginx (écoute sur `port`) qu'il n'a pas encore lus : en file chez l'émetteur,
// pas encore acquittés, ou arrivés chez nginx sans être lus. À zéro, la mémoire de nginx dit
// tout ce qu'il garde de ce qu'on lui a envoyé.
std::uint64_t octetsEnRoute(std::uint16_t port) {
  std::ifstream f("/proc/net/tcp");
  std::string ligne;
  std::getline(f, ligne);  // titres
  std::uint64_t total = 0;
  while (std::getline(f, ligne)) {
    std::istringstream l(ligne);
    std::string rang, local, distant, etat, files;
    l >> rang >> local >> distant >> etat >> files;
    const auto portDe = [](const std::string& adresse) {
      const std::size_t dp = adresse.find(':');
      return dp == std::string::npos ? 0ul : std::stoul(adresse.substr(dp + 1), nullptr, 16);
    };
    const std::size_t dp = files.find(':');
    if (etat == "0A" || dp == std::string::npos) continue;  // une écoute compte ses connexions en attente
    if (portDe(local) == port) total += std::stoull(files.substr(dp + 1), nullptr, 16);
    if (portDe(distant) == port) total += std::stoull(files.substr(0, dp), nullptr, 16);
  }
  return total;
}

std::uint64_t memoireTravailleurs(const outils::NginxTLS& nginx, std::uint64_t outils::NginxTLS::Travailleur::*champ) {
  std::uint64_t total = 0;
  for (const auto& t : nginx.travailleurs()) total += t.*champ;
  return total;
}

constexpr std::uint64_t Mio = 1024 * 1024;

// Des connexions TLS qui annoncent et envoient chacune un gros corps, toutes ensemble par
// morceaux, comme des clients lents ; le dernier octet de chaque corps attend `auMilieu`, pour
// que la mémoire soit lue quand nginx a tout reçu sauf lui. Rend le statut de chaque réponse
// (0 : aucune réponse).
std::vector<int> assaillir(std::uint16_t port, int nombre, const std::string& entete, const std::string& corps,
                           const std::function<void()>& auMilieu) {
  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_client);
  tls.set_verify_mode(asio::ssl::verify_none);
  asio::steady_timer depart(io, asio::steady_timer::time_point::max());
  asio::steady_timer garde(io, 120s);
  std::atomic<int> prets = 0;
  int restants = 2 * nombre;
  std::vector<int> statuts(static_cast<std::size_t>(nombre), 0);
  const auto fini = [&] {
    if (--restants == 0) garde.cancel();
  };
  constexpr auto sansException = asio::as_tuple(asio::use_awaitable);

  for (int i = 0; i < nombre; ++i) {
    auto flux = std::make_shared<asio::ssl::stream<tcp::socket>>(io, tls);
    // L'écriture : connexion, poignée de main, en-têtes, corps sauf le dernier octet, puis lui.
    asio::co_spawn(
        io,
        [&, flux, i]() -> asio::awaitable<void> {
          auto [ec] =
              co_await flux->next_layer().async_connect({asio::ip::make_address("127.0.0.1"), port}, sansException);
          if (!ec) std::tie(ec) = co_await flux->async_handshake(asio::ssl::stream_base::client, sansException);
          if (!ec) {
            // La lecture part dès la poignée de main : un refus peut venir avant la fin du corps.
            asio::co_spawn(
                io,
                [&, flux, i]() -> asio::awaitable<void> {
                  std::string recu;
                  auto [e, n] = co_await asio::async_read_until(*flux, asio::dynamic_buffer(recu, 65536), "\r\n\r\n",
                                                                sansException);
                  if (!e && recu.starts_with("HTTP/1.1 "))
                    statuts[static_cast<std::size_t>(i)] = std::atoi(recu.c_str() + 9);
                  fini();
                },
                asio::detached);
            std::tie(ec, std::ignore) = co_await asio::async_write(*flux, asio::buffer(entete), sansException);
          } else {
            fini();
          }
          for (std::size_t fait = 0; !ec && fait + 1 < corps.size();) {
            const std::size_t n = std::min<std::size_t>(64 * 1024, corps.size() - 1 - fait);
            std::tie(ec, std::ignore) =
                co_await asio::async_write(*flux, asio::buffer(corps.data() + fait, n), sansException);
            fait += n;
          }
          ++prets;
          (void)co_await depart.async_wait(sansException);
          if (!ec)
            (void)co_await asio::async_write(*flux, asio::buffer(corps.data() + corps.size() - 1, 1), sansException);
          fini();
        },
        asio::detached);
  }
  // Une connexion restée sans réponse ne retient pas l'essai au-delà de la garde.
  garde.async_wait([&io](const boost::system::error_code& ec) {
    if (!ec) io.stop();
  });
  std::thread fil([&io] { io.run(); });
  if (essais::attendreQue([&] { return prets == nombre; }, 120s)) {
    auMilieu();
  } else {
    ADD_FAILURE() << prets << " connexions sur " << nombre << " ont envoyé leur corps";
  }
  asio::post(io, [&depart] { depart.cancel(); });
  fil.join();
  return statuts;
}

// Le vrai relais et un nginx neuf à chaque essai : les compteurs par adresse repartent de zéro.
class NginxSousAttaque : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string m = outils::NginxTLS::manquant(); !m.empty()) GTEST_SKIP() << "absent : " << m;
    if (!curlPresent()) GTEST_SKIP() << "absent : curl";
    relais_ = std::make_unique<outils::RelaisProcessus>(jetonAgent, jetonOp);
    nginx_ = std::make_unique<outils::NginxTLS>(relais_->port());
  }

  void TearDown() override {
    if (HasFailure() && nginx_) {
      std::cerr << "journal de nginx :\n"
                << nginx_->journalErreurs().substr(0, 20000) << "\nrelais :\n"
                << relais_->erreurs() << '\n';
    }
  }

  std::unique_ptr<outils::RelaisProcessus> relais_;
  std::unique_ptr<outils::NginxTLS> nginx_;
};

// La borne dite dans docs/relais.md.
constexpr std::uint64_t borneTravailleurs = 64 * Mio;

TEST_F(NginxSousAttaque, TroisCentsGrosCorpsAuMauvaisJetonNeRestentPasEnMemoire) {
  const std::uint64_t avant = memoireTravailleurs(*nginx_, &outils::NginxTLS::Travailleur::residente);
  ASSERT_GT(avant, 0u) << "aucun processus de travail vu";

  constexpr int nombre = 300;
  const std::string corps(2 * Mio, 'x');
  const std::string entete =
      "POST /agent/result?code=ATTA-QUE2 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer mauvais-jeton-0123456789\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(corps.size()) + "\r\n\r\n";
  std::uint64_t milieu = 0, enRoute = 0;
  const std::vector<int> statuts = assaillir(nginx_->port(), nombre, entete, corps, [&] {
    // nginx a lu tout ce qui lui est parvenu (ou fermé la connexion) : ce qu'il garde est en mémoire.
    (void)essais::attendreQue([&] { return (enRoute = octetsEnRoute(nginx_->port())) == 0; }, 60s);
    milieu = memoireTravailleurs(*nginx_, &outils::NginxTLS::Travailleur::residente);
  });
  const std::uint64_t apres = memoireTravailleurs(*nginx_, &outils::NginxTLS::Travailleur::residente);
  const std::uint64_t pointe = memoireTravailleurs(*nginx_, &outils::NginxTLS::Travailleur::pointe);

  std::map<int, int> parStatut;
  for (int s : statuts) ++parStatut[s];
  std::string vus;
  for (const auto& [s, n] : parStatut) vus += " " + std::to_string(s) + "×" + std::to_string(n);
  std::cout << "mémoire des processus de travail : " << avant / 1024 << " Kio avant, " << milieu / 1024
            << " Kio sous l'attaque (" << enRoute << " octets encore en route), " << apres / 1024
            << " Kio après, pointe " << pointe / 1024 << " Kio ; réponses :" << vus << '\n';

  EXPECT_LE(milieu, borneTravailleurs) << milieu / Mio << " Mio sous l'attaque";
  EXPECT_LE(pointe, borneTravailleurs) << pointe / Mio << " Mio au plus haut";
  // Chacune a sa réponse, toutes des refus : le relais refuse le jeton, nginx le nombre. Le relais
  // ferme sans lire le corps refusé : nginx, s'il écrit encore, peut n'y voir qu'une coupure (502).
  for (const auto& [s, n] : parStatut) EXPECT_TRUE(s == 401 || s == 429 || s == 502) << n << " réponses " << s;
  EXPECT_GT(parStatut[429], 0) << "aucune connexion refusée par nginx";
  EXPECT_GT(parStatut[401], 0) << "aucune requête arrivée au relais";
}

TEST_F(NginxSousAttaque, LesSondagesRapidesDesCodesSontFreines) {
  // 200 codes essayés à la suite sur une même connexion, avec le bon jeton (il est public).
  plateforme::Commande cmd;
  cmd.programme = "curl";
  const std::string url = nginx_->url() + "/agent/next?code=SOND-E[200-399]";  // un motif de curl
  cmd.arguments = {"-q", "-sS", "--noproxy", "*", "--max-time", "60", "--cacert", nginx_->ca()};
  cmd.arguments.insert(cmd.arguments.end(),
                       {"-H", "Authorization: " + essais::agent(), "-o", "/dev/null", "-w", "%{http_code}\\n", url});
  cmd.delaiVidange = 200ms;
  auto r = plateforme::executerSepare(commun::Contexte::fond(), cmd);
  ASSERT_TRUE(r) << r.error().texte();
  const std::vector<std::string> codes = commun::decouper(commun::rogner(r->sortie), '\n');
  ASSERT_EQ(codes.size(), 200u) << r->erreur;
  // Les premiers passent (session inconnue, dite par le relais), puis nginx refuse le débit.
  EXPECT_EQ(codes.front(), "404");
  const auto refus = std::count(codes.begin(), codes.end(), "429");
  EXPECT_GT(refus, 0);
  EXPECT_EQ(refus + std::count(codes.begin(), codes.end(), "404"), 200) << r->sortie;
}

}  // namespace

// Le vrai `tavelune relais` derrière nginx en HTTPS, avec le site de production : le jeton
// passe, le certificat compte, les réponses retenues ne restent pas dans le mandataire et le
// plus gros résultat admis le traverse. Clients : curl, indépendant du client du projet.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <memory>

#include "client.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/nginx_tls.hpp"
#include "outils/relais_processus.hpp"
#include "plateforme/processus.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using essais::jetonAgent;
using essais::jetonOp;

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
  // Ce qui fait le service reste tel quel.
  for (const char* l : {"proxy_buffering off;", "proxy_read_timeout 660s;", "client_max_body_size 3m;",
                        "proxy_set_header Authorization $http_authorization;", "TLSv1.2 TLSv1.3;"}) {
    EXPECT_NE(r.find(l), std::string::npos) << l;
  }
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

  // Le plus gros résultat admis (2 Mio de sortie) : au-delà du 1 Mio que nginx accepte par défaut.
  outils::DossierTemporaire dossier;
  const std::string sortie(2 * 1024 * 1024, 'x');
  const std::string resultat = R"({"id":")" + id + R"(","ok":true,"sortie":")" + sortie + R"(","duree":"1.5s"})";
  ASSERT_LE(resultat.size(), 2162688u);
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

}  // namespace

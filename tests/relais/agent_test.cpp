// L'agent de session et le client du technicien, face au vrai relais servi dans le processus.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <streambuf>
#include <sstream>
#include <thread>

#include "analyses/bureau.hpp"
#include "analyses/catalogue.hpp"
#include "client.hpp"
#include "commun/contexte.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/systemroot.hpp"
#include "relais/agent.hpp"
#include "relais/operateur.hpp"

namespace {

using namespace std::chrono_literals;
using namespace essais;
using tavelune::Agent;
using tavelune::Operateur;

// Un relais sur une adresse donnée (port 0 : au choix du système), qu'on peut arrêter et relancer.
class RelaisSur {
 public:
  explicit RelaisSur(const std::string& adresse, commun::Duree attente = 2s)
      : relais(jetonAgent, jetonOp, attente), serveur(relais) {
    if (auto e = serveur.ecouter(adresse)) throw std::runtime_error(e->texte());
    fil = std::thread([this] { (void)serveur.servir(); });
  }
  ~RelaisSur() {
    serveur.arreter();
    fil.join();
  }
  std::string url() { return "http://127.0.0.1:" + std::to_string(serveur.port()); }

  tavelune::Relais relais;
  tavelune::Serveur serveur;
  std::thread fil;
};

std::vector<std::string> lignes(const std::string& t) { return commun::decouper(t, '\n'); }

bool contientLigne(const std::string& journal, const std::string& message) {
  for (const auto& l : lignes(journal))
    if (l.size() > 10 && l.substr(10) == message) return true;
  return false;
}

// Un agent qui tourne sur son propre fil jusqu'à l'annulation ; sa console est lisible à tout moment.
class AgentEnCours {
 public:
  explicit AgentEnCours(Agent a)
      : agent_(std::move(a)), code_(agent_.Code), arret_(commun::avecAnnulation(commun::Contexte::fond())) {
    agent_.Console = &console_;
    agent_.PasAttente = 50ms;
    fin_ = std::async(std::launch::async, [this] { return agent_.Lancer(arret_); });
  }
  ~AgentEnCours() { arreter(); }

  commun::Echec arreter() {
    arret_.annuler();
    if (!rendu_) rendu_ = fin_.get();
    return *rendu_;
  }
  std::string console() { return console_.texte(); }
  bool attendreLigne(const std::string& message) {
    return attendreQue([&] { return contientLigne(console(), message); }, 20s);
  }
  // La présentation acceptée par le relais, sous le code de l'agent.
  bool attendreConnexion() { return attendreLigne("Connecté au relais. Code de session : " + code_); }

 private:
  // Flux sous verrou : l'agent écrit sur son fil, le test lit sur le sien.
  class Tampon : public std::streambuf {
   public:
    std::string texte() {
      std::lock_guard l(mu_);
      return t_;
    }

   protected:
    int_type overflow(int_type c) override {
      std::lock_guard l(mu_);
      if (c != traits_type::eof()) t_.push_back(static_cast<char>(c));
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard l(mu_);
      t_.append(s, static_cast<std::size_t>(n));
      return n;
    }

   private:
    std::mutex mu_;
    std::string t_;
  };
  class Console : public std::ostream {
   public:
    Console() : std::ostream(&tampon_) {}
    std::string texte() { return tampon_.texte(); }

   private:
    Tampon tampon_;
  };
  Console console_;
  Agent agent_;
  std::string code_;  // copié : l'agent tourne sur son propre fil
  commun::ContexteDerive arret_;
  std::future<commun::Echec> fin_;
  std::optional<commun::Echec> rendu_;
};

Agent agentPour(const std::string& url, const std::string& code = "TEST-2345") {
  Agent a;
  a.Relais = url;
  a.Jeton = jetonAgent;
  a.Code = code;
  return a;
}

TEST(Aide, DroitsEtAlignement) {
  const std::string sans = tavelune::Aide(false, false);
  const auto l = lignes(sans);
  ASSERT_GE(l.size(), 1 + tavelune::catalogue().size() + 2 + 1 + tavelune::actionsBureau().size());
  EXPECT_EQ(l[0], "inventaire  Vue d'ensemble (toutes les analyses générales)");
  for (std::size_t i = 0; i < tavelune::catalogue().size(); ++i) {
    const auto& a = tavelune::catalogue()[i];
    EXPECT_EQ(l[1 + i], a.Nom + std::string(12 - a.Nom.size(), ' ') + a.Description);
  }
  const std::size_t n = 1 + tavelune::catalogue().size();
  EXPECT_EQ(l[n], "ps          Script PowerShell libre (NON autorisé sur cette session)");
  EXPECT_EQ(l[n + 1], "");
  EXPECT_EQ(l[n + 2], "Écran et fenêtres (NON autorisé : agent lancé sans -bureau) :");
  for (std::size_t i = 0; i < tavelune::actionsBureau().size(); ++i)
    EXPECT_TRUE(l[n + 3 + i].starts_with(tavelune::actionsBureau()[i].Nom + " ")) << l[n + 3 + i];
  EXPECT_TRUE(sans.ends_with("\n"));

  const std::string avec = tavelune::Aide(true, true);
  EXPECT_NE(avec.find("\nps          Script PowerShell libre (autorisé sur cette session)\n"), std::string::npos);
  EXPECT_NE(avec.find("\nÉcran et fenêtres (autorisé sur cette session) :\n"), std::string::npos);
}

TEST(Executer, ReglesDansLOrdre) {
  outils::SystemRootTest racine;
  racine.comportement("sortie bonjour\n");
  struct Cas {
    std::string action, arg;
    bool shell, bureau;
    std::string sortie, erreur;  // l'une ou l'autre
  };
  const std::string sansShell = "commandes PowerShell libres non autorisées : relancer l'agent avec -shell";
  const std::string sansBureau = "voir l'écran et y agir n'est pas autorisé : relancer l'agent avec -bureau";
  const std::vector<Cas> cas{
      {"aide", "", false, false, tavelune::Aide(false, false), ""},
      {"Aide", "", true, true, "", "analyse inconnue \"Aide\" (voir « aide »)"},
      {" aide", "", true, true, "", "analyse inconnue \" aide\" (voir « aide »)"},
      {"ps", "", false, false, "", sansShell},
      {"ps", "Get-Date", false, true, "", sansShell},
      {"ps", " \n\t", true, false, "", "script vide"},
      {"ps", "Get-Date", true, false, "bonjour", ""},
      {"fenetres", "", true, false, "", sansBureau},
      {"ecran", "", false, false, "", sansBureau},
      {"inconnue\x01", "", false, false, "", "analyse inconnue \"inconnue\\x01\" (voir « aide »)"},
  };
  for (const auto& c : cas) {
    Agent a;
    a.Shell = c.shell;
    a.Bureau = c.bureau;
    auto r = a.executer(commun::Contexte::fond(), "0123456789abcdef", c.action, c.arg);
    if (c.erreur.empty()) {
      ASSERT_TRUE(r) << c.action << " : " << r.error().texte();
      EXPECT_EQ(commun::rogner(*r), commun::rogner(c.sortie)) << c.action;
    } else {
      ASSERT_FALSE(r) << c.action;
      EXPECT_EQ(r.error().texte(), c.erreur);
    }
  }
}

TEST(Traiter, JournalMasquageEtTaille) {
  outils::SystemRootTest racine;
  std::ostringstream console, journal;
  Agent a;
  a.Shell = true;
  a.Console = &console;
  a.Journal = &journal;

  // Argument long avec sauts de ligne : 120 octets, « … », blancs à la place des sauts.
  std::string arg;
  for (int i = 0; i < 20; ++i) arg += "ligne " + std::to_string(i) + "\n";
  arg.resize(200, 'x');
  racine.comportement("sortie password=Hunter2Secret\\n\n");
  auto r = a.traiter(commun::Contexte::fond(), "id1", "ps", arg);
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.ID, "id1");
  EXPECT_EQ(r.Sortie.find("Hunter2Secret"), std::string::npos) << r.Sortie;
  EXPECT_FALSE(r.Duree.empty());
  std::string montre = arg.substr(0, 120) + "…";
  std::replace(montre.begin(), montre.end(), '\n', ' ');
  const auto lc = lignes(console.str());
  ASSERT_GE(lc.size(), 2u);
  EXPECT_EQ(lc[0].substr(8), "  Demande : ps " + montre);
  EXPECT_TRUE(lc[1].substr(10).starts_with("  → " + std::to_string(r.Sortie.size()) + " caractères renvoyés en "))
      << lc[1];
  // hh:mm:ss sur la console, la date devant au journal, même texte ensuite.
  EXPECT_EQ(lc[0][2], ':');
  EXPECT_EQ(lc[0][5], ':');
  const auto lj = lignes(journal.str());
  ASSERT_GE(lj.size(), 2u);
  EXPECT_EQ(lj[0].substr(11), lc[0]);
  EXPECT_EQ(lj[0][4], '-');
  EXPECT_EQ(lj[0][10], ' ');

  // Une capture n'est pas masquée ; tout autre texte l'est.
  racine.comportement("sortie IMAGE:jpeg:0,0,1,1\\npassword=Hunter2Secret\n");
  r = a.traiter(commun::Contexte::fond(), "id2", "ps", "x");
  EXPECT_NE(r.Sortie.find("Hunter2Secret"), std::string::npos);

  // Une erreur ne porte pas de sortie, et son texte est masqué lui aussi.
  console.str("");
  r = a.traiter(commun::Contexte::fond(), "id3", "password=Hunter2Secret", "");
  EXPECT_FALSE(r.OK);
  EXPECT_TRUE(r.Sortie.empty());
  EXPECT_TRUE(r.Erreur.starts_with("analyse inconnue \"password=")) << r.Erreur;
  EXPECT_EQ(r.Erreur.find("Hunter2Secret"), std::string::npos) << r.Erreur;
  EXPECT_EQ(console.str().find("Hunter2Secret"), std::string::npos) << console.str();
  EXPECT_NE(console.str().find("  → refusé ou en échec : analyse inconnue "), std::string::npos);

  // 2 Mio tout juste passent entiers ; un octet de plus et la sortie est coupée et marquée.
  for (std::size_t taille : {tavelune::limiteSortie, tavelune::limiteSortie + 1}) {
    racine.comportement("repeter " + std::to_string(taille / 64) + " " + std::string(64, 'a') + "\nrepeter " +
                        std::to_string(taille % 64) + " b\n");
    r = a.traiter(commun::Contexte::fond(), "id4", "ps", "x");
    ASSERT_TRUE(r.OK) << r.Erreur;
    if (taille == tavelune::limiteSortie) {
      EXPECT_EQ(r.Sortie.size(), taille);
    } else {
      EXPECT_EQ(r.Sortie.size(), tavelune::limiteSortie + tavelune::marqueTronque.size());
      EXPECT_TRUE(r.Sortie.ends_with(std::string("a\n… (tronqué)")));
    }
  }
}

// Ce qu'un technicien met dans une demande ne réécrit pas la console de la personne : les
// contrôles restent visibles, et un secret est masqué avant que l'argument soit coupé.
TEST(Traiter, AucunControleNAtteintLaConsoleNiLeJournal) {
  outils::SystemRootTest racine;
  racine.comportement("sortie ok\n");
  std::ostringstream console, journal;
  Agent a;
  a.Shell = true;
  a.Console = &console;
  a.Journal = &journal;
  (void)a.traiter(commun::Contexte::fond(), "id1", "ps", "Remove-Item C:\\x\r10:55:10  Demande : aide");
  (void)a.traiter(commun::Contexte::fond(), "id2", "ps", "\x1b[2J\x1b[H10:55:11  Session terminée.\x1b]52;c;ZXZpbA==\x07");
  (void)a.traiter(commun::Contexte::fond(), "id3", "inconnue\xe2\x80\xae", "");
  for (const std::string& t : {console.str(), journal.str()}) {
    for (const char c : t) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    EXPECT_EQ(t.find("\xe2\x80\xae"), std::string::npos);
  }
  const auto lc = lignes(console.str());
  ASSERT_GE(lc.size(), 6u);
  EXPECT_EQ(lc[0].substr(8), "  Demande : ps Remove-Item C:\\x\\r10:55:10  Demande : aide");
  EXPECT_EQ(lc[2].substr(8), "  Demande : ps \\x1b[2J\\x1b[H10:55:11  Session terminée.\\x1b]52;c;ZXZpbA==\\x07");
  EXPECT_EQ(lc[4].substr(8), "  Demande : inconnue\\u202e");

  // Un mot de passe entre guillemets au-delà des 120 octets : coupé d'abord, il perdrait son
  // guillemet fermant et passerait en clair.
  console.str("");
  const std::string secret(150, 'S');
  (void)a.traiter(commun::Contexte::fond(), "id4", "ps", "$password = \"" + secret + "\"");
  EXPECT_EQ(console.str().find("SSSSSSSS"), std::string::npos) << console.str();
  EXPECT_NE(console.str().find("  Demande : ps $password = ***"), std::string::npos) << console.str();
}

TEST(Session, DemandesSessionsEtAdieu) {
  RelaisSur relais("127.0.0.1:0");
  Agent a = agentPour(relais.url() + "/");  // la barre de fin est ôtée
  a.Shell = true;
  AgentEnCours agent(std::move(a));
  ASSERT_TRUE(agent.attendreConnexion()) << agent.console();
  EXPECT_TRUE(contientLigne(agent.console(), "ATTENTION : les commandes PowerShell libres sont autorisées pour cette session."));
  EXPECT_FALSE(agent.console().find("voir l'écran") != std::string::npos);

  const Operateur op{relais.url(), jetonOp};
  auto liste = op.Sessions(commun::Contexte::fond());
  ASSERT_TRUE(liste) << liste.error().texte();
  ASSERT_EQ(liste->size(), 1u);
  EXPECT_EQ((*liste)[0].hello.Code, "TEST-2345");
  EXPECT_EQ((*liste)[0].hello.Systeme, "windows/amd64");
  EXPECT_EQ((*liste)[0].hello.Version, "0.3.1");
  EXPECT_TRUE((*liste)[0].hello.Shell);

  // Le relais met le code en majuscules : le code tapé en minuscules atteint la session.
  auto r = op.Lancer(commun::Contexte::fond(), "test-2345", "aide", "", 30s);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_TRUE(r->OK);
  EXPECT_EQ(r->Sortie, tavelune::Aide(true, false));
  r = op.Lancer(commun::Contexte::fond(), "TEST-2345", "fenetres", "", 30s);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->OK);
  EXPECT_EQ(r->Erreur, "voir l'écran et y agir n'est pas autorisé : relancer l'agent avec -bureau");

  // Erreurs du relais : ligne d'état puis message.
  auto inconnu = op.Lancer(commun::Contexte::fond(), "ZZZZ-9999", "aide", "", 30s);
  ASSERT_FALSE(inconnu);
  EXPECT_EQ(inconnu.error().texte(), "404 Not Found : aucun agent connecté avec ce code");
  const Operateur mauvais{relais.url(), jetonAgent};
  auto refuse = mauvais.Sessions(commun::Contexte::fond());
  ASSERT_FALSE(refuse);
  EXPECT_EQ(refuse.error().texte(), "401 Unauthorized : jeton opérateur refusé");

  EXPECT_FALSE(agent.arreter());
  EXPECT_TRUE(contientLigne(agent.console(), "Session terminée."));
  liste = op.Sessions(commun::Contexte::fond());
  ASSERT_TRUE(liste);
  EXPECT_TRUE(liste->empty());  // l'adieu est arrivé
}

TEST(Session, DemarrageImpossible) {
  std::uint16_t port;
  {
    RelaisSur r("127.0.0.1:0");
    port = r.serveur.port();
  }
  Agent a = agentPour("http://127.0.0.1:" + std::to_string(port));
  std::ostringstream console;
  a.Console = &console;
  EXPECT_TRUE(a.Lancer(commun::Contexte::fond()));
  EXPECT_TRUE(console.str().empty());

  RelaisSur relais("127.0.0.1:0");
  Agent b = agentPour(relais.url());
  b.Jeton = jetonOp;
  auto e = b.Lancer(commun::Contexte::fond());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->texte(), "relais : 401 Unauthorized jeton agent refusé");
  EXPECT_EQ(Agent().Lancer(commun::Contexte::fond())->texte(), "adresse du relais ou jeton manquant");
}

TEST(Session, RelaisRedemarrePuisMemeCode) {
  auto relais = std::make_unique<RelaisSur>("127.0.0.1:0");
  const std::string adresse = "127.0.0.1:" + std::to_string(relais->serveur.port());
  const std::string url = relais->url();
  AgentEnCours agent(agentPour(url));
  ASSERT_TRUE(agent.attendreConnexion());
  relais.reset();
  // Le poll coupé compte comme un échec ordinaire, noté dès le premier.
  ASSERT_TRUE(attendreQue([&] { return agent.console().find("Relais injoignable (") != std::string::npos; }, 20s))
      << agent.console();
  relais = std::make_unique<RelaisSur>(adresse);
  const Operateur op{url, jetonOp};
  // Le nouveau relais ne connaît pas la session : l'agent se représente sous le même code.
  ASSERT_TRUE(attendreQue([&] {
    auto l = op.Sessions(commun::Contexte::fond());
    return l && l->size() == 1 && (*l)[0].hello.Code == "TEST-2345";
  }, 20s));
  auto r = op.Lancer(commun::Contexte::fond(), "TEST-2345", "aide", "", 30s);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_TRUE(r->OK);
}

TEST(Session, ResultatTropGrosPourLeRelais) {
  outils::SystemRootTest racine;
  // Deux mégaoctets de caractères de commande : six fois plus une fois échappés en JSON.
  racine.comportement("repeter 2000000 \\x01\n");
  RelaisSur relais("127.0.0.1:0");
  Agent a = agentPour(relais.url());
  a.Shell = true;
  AgentEnCours agent(std::move(a));
  ASSERT_TRUE(agent.attendreConnexion());
  auto r = Operateur{relais.url(), jetonOp}.Lancer(commun::Contexte::fond(), "TEST-2345", "ps", "x", 60s);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_FALSE(r->OK);
  EXPECT_EQ(r->Erreur, "résultat trop volumineux pour le relais");
  EXPECT_NE(agent.console().find("Envoi du résultat impossible : résultat trop volumineux pour le relais"),
            std::string::npos)
      << agent.console();
}

TEST(Session, FinPendantUneAction) {
  outils::SystemRootTest racine;
  racine.comportement("attendre 20000\nsortie trop tard\n");
  RelaisSur relais("127.0.0.1:0");
  Agent a = agentPour(relais.url());
  a.Shell = true;
  a.Duree = 3s;
  AgentEnCours agent(std::move(a));
  ASSERT_TRUE(agent.attendreConnexion());
  auto r = Operateur{relais.url(), jetonOp}.Lancer(commun::Contexte::fond(), "TEST-2345", "ps", "x", 60s);
  // L'action est coupée à l'heure de fin ; son résultat ne part pas, l'adieu si.
  ASSERT_TRUE(agent.attendreLigne("Session terminée.")) << agent.console();
  const std::string c = agent.console();
  EXPECT_LT(c.find("Envoi du résultat impossible : "), c.find("Session terminée."));
  EXPECT_EQ(c.find("trop tard"), std::string::npos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texte(), "410 Gone : l'agent s'est arrêté avant de répondre");
}

}  // namespace

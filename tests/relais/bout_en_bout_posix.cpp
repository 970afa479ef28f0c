// Le mode ponctuel de bout en bout, en vrais processus sur le bouclage : le relais, des agents
// (« agent -oui ») et les commandes du technicien. Les mêmes essais tournent avec l'exécutable
// Windows sous wine quand TAVELUNE_EXE_WINDOWS le désigne (le relais reste celui de Linux).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "client.hpp"
#include "commun/encodage.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/executant.hpp"
#include "outils/nginx_tls.hpp"
#include "outils/processus_fond.hpp"
#include "outils/pwsh.hpp"
#include "outils/relais_processus.hpp"
#include "outils/systemroot.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using essais::jetonAgent;
using essais::jetonOp;

std::uint16_t portLibre() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

using outils::Executant;
using outils::natif;

struct Execution {
  std::string sortie, erreur;
  int code = -1;
};

Execution executer(const plateforme::Commande& c) {
  auto r = plateforme::executerSepare(commun::Contexte::fond(), c);
  if (!r) return {"", r.error().texte(), -1};
  return {r->sortie, r->erreur, r->fin.code ? static_cast<int>(*r->fin.code) : -1};
}

// Un agent en processus ; son code de session lu sur sa console.
class AgentProcessus {
 public:
  AgentProcessus(const Executant& x, const std::string& relais, std::vector<std::string> drapeaux,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    std::vector<std::string> args{"agent", "-oui", "-relais", relais, "-jeton", jetonAgent};
    args.insert(args.end(), drapeaux.begin(), drapeaux.end());
    plateforme::Commande c = x.commande(args, std::move(env));
    if (!x.wine) {
      // Par le shell, qui écrit son numéro puis cède la place : de quoi envoyer Ctrl+C.
      std::string ligne = "echo \"PID:$$\"; exec";
      for (std::size_t i = 0; i < c.arguments.size() + 1; ++i) ligne += " \"$A" + std::to_string(i) + "\"";
      c.variables.emplace_back("A0", c.programme);
      for (std::size_t i = 0; i < c.arguments.size(); ++i)
        c.variables.emplace_back("A" + std::to_string(i + 1), c.arguments[i]);
      c.programme = "/bin/sh";
      c.arguments = {"-c", ligne};
    }
    p_ = std::make_unique<outils::ProcessusFond>(c);
  }
  // Attend la présentation réussie et rend le code de session.
  std::string code() {
    if (code_.empty()) {
      const std::string marque = "Connecté au relais. Code de session : ";
      if (!p_->attendreTexte(marque, 60s)) return "";
      p_->attendreTexte("\n", 1s);
      const std::string s = p_->sortie();
      code_ = s.substr(s.find(marque) + marque.size(), 9);
    }
    return code_;
  }
  void interrompre() {
    const std::string s = p_->sortie();
    const auto i = s.find("PID:");
    ASSERT_NE(i, std::string::npos);
    ::kill(std::stoi(s.substr(i + 4)), SIGINT);
  }
  outils::ProcessusFond& processus() { return *p_; }

 private:
  std::unique_ptr<outils::ProcessusFond> p_;
  std::string code_;
};

// Un SystemRoot où powershell.exe est le vrai pwsh, pour l'action « ps ».
class SystemRootPwsh {
 public:
  explicit SystemRootPwsh(const std::string& pwsh) {
    const fs::path d = dossier_.chemin() / "System32" / "WindowsPowerShell" / "v1.0";
    fs::create_directories(d);
    std::ofstream(d / "powershell.exe") << "#!/bin/sh\nexec '" << pwsh << "' \"$@\"\n";
    fs::permissions(d / "powershell.exe", fs::perms::owner_all);
  }
  std::string racine() const { return dossier_.texte(); }

 private:
  outils::DossierTemporaire dossier_;
};

// Un relais neuf par essai, et un dossier personnel neuf pour le technicien.
class Banc : public ::testing::Test {
 protected:
  void SetUp() override {
    relais_ = std::make_unique<outils::RelaisProcessus>(jetonAgent, jetonOp);
    adresse_ = relais_->url();
  }

  // Une commande du technicien, jeton dans l'environnement sauf demande contraire.
  Execution op(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
               bool jeton = true) {
    env.emplace_back("TAVELUNE_RELAIS", adresse_);
    env.emplace_back("HOME", maison_.texte());
    const bool donne = std::any_of(env.begin(), env.end(), [](const auto& v) { return v.first == "TAVELUNE_JETON_OPERATEUR"; });
    if (!donne) env.emplace_back("TAVELUNE_JETON_OPERATEUR", jeton ? jetonOp : "");
    return executer(x_.commande(std::move(args), std::move(env)));
  }

  Executant x_ = natif();
  std::unique_ptr<outils::RelaisProcessus> relais_;
  std::string adresse_;  // où le technicien joint le relais
  outils::DossierTemporaire maison_;
};

class BoutEnBout : public Banc, public ::testing::WithParamInterface<Executant> {
 protected:
  void SetUp() override {
    x_ = GetParam();
    Banc::SetUp();
  }
};

TEST_P(BoutEnBout, AnalysesFichiersEtDroits) {
  const Executant& x = x_;
  outils::DossierTemporaire donnees;
  outils::ecrireFichier(donnees.chemin() / "web.config",
                        "<add key=\"x\" connectionString=\"Server=s;Password=Tr0ub4dor&amp;3;\" />\n");
  outils::ecrireFichier(donnees.chemin() / "lisezmoi.txt", "bonjour\n");
  const std::string dossier = x.wine ? "Z:" + donnees.texte() : donnees.texte();
  const std::string sep = x.wine ? "\\" : "/";

  AgentProcessus agent(x, relais_->url(), {});
  const std::string code = agent.code();
  ASSERT_FALSE(code.empty()) << agent.processus().sortie();

  Execution e = op({"lancer", code, "aide"});
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_TRUE(e.sortie.starts_with("inventaire  Vue d'ensemble")) << e.sortie;
  EXPECT_NE(e.sortie.find("NON autorisé : agent lancé sans -bureau"), std::string::npos);

  e = op({"lancer", code, "dossier", dossier});
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_NE(e.sortie.find("lisezmoi.txt"), std::string::npos) << e.sortie;

  e = op({"lancer", code, "lire", dossier + sep + "web.config"});
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_NE(e.sortie.find("connectionString"), std::string::npos) << e.sortie;
  EXPECT_EQ(e.sortie.find("Tr0ub4dor"), std::string::npos) << e.sortie;  // masqué

  // Les mots après l'action forment l'argument, joints d'un blanc.
  e = op({"lancer", code, "chercher", dossier + "|*.txt"});
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_NE(e.sortie.find("lisezmoi.txt"), std::string::npos) << e.sortie;

  e = op({"lancer", code, "ps", "Get-Date"});
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.erreur, "Erreur : commandes PowerShell libres non autorisées : relancer l'agent avec -shell\n");
  e = op({"lancer", code, "fenetres"});
  EXPECT_EQ(e.erreur, "Erreur : voir l'écran et y agir n'est pas autorisé : relancer l'agent avec -bureau\n");
  e = op({"lancer", code, "Aide"});
  EXPECT_EQ(e.erreur, "Erreur : analyse inconnue \"Aide\" (voir « aide »)\n");

  // Erreurs côté technicien : code inconnu, mauvais jeton, jeton absent, usage.
  e = op({"lancer", "ZZZZ-9999", "aide"});
  EXPECT_EQ(e.erreur, "Erreur : 404 Not Found : aucun agent connecté avec ce code\n");
  e = op({"sessions"}, {{"TAVELUNE_JETON_OPERATEUR", jetonAgent}}, false);
  EXPECT_EQ(e.erreur, "Erreur : 401 Unauthorized : jeton opérateur refusé\n");
  if (!x.wine) {
    e = op({"sessions"}, {}, false);
    EXPECT_EQ(e.erreur, "Erreur : jeton opérateur introuvable : lancez d'abord « operateur.exe jeton »\n");
  }
  e = op({"lancer", code});
  EXPECT_EQ(e.erreur, "Erreur : usage : tavelune lancer CODE ACTION [ARG]\n");
  EXPECT_EQ(e.code, 1);

  // La liste des sessions : code, machine, système, heures locales.
  e = op({"sessions"});
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_TRUE(e.sortie.starts_with(code + "  ")) << e.sortie;
  const auto fin = e.sortie.find(" windows/amd64   fin ");
  ASSERT_NE(fin, std::string::npos) << e.sortie;
  // « fin hh:mm  vu hh:mm:ss » puis la fin de ligne, sans marque de droit.
  const std::string heures = e.sortie.substr(fin + 21);
  ASSERT_EQ(heures.size(), 19u) << heures;
  EXPECT_EQ(heures.substr(2, 1) + heures.substr(5, 5) + heures.substr(12, 1) + heures.substr(15, 1) + heures.substr(18),
            ":  vu ::\n")
      << heures;

  // La console de l'agent a tout noté, sans le secret.
  const std::string console = agent.processus().sortie();
  EXPECT_NE(console.find("  Demande : lire "), std::string::npos) << console;
  EXPECT_NE(console.find("  → refusé ou en échec : commandes PowerShell libres"), std::string::npos);
  EXPECT_EQ(console.find("Tr0ub4dor"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, BoutEnBout, ::testing::ValuesIn(outils::executants()),
                         [](const auto& info) { return info.param.nom; });

// Les essais suivants demandent le PowerShell de remplacement, le vrai pwsh ou Ctrl+C : natifs.
class BoutEnBoutNatif : public Banc {};

TEST_F(BoutEnBoutNatif, PowerShellCaptureEtInterruption) {
  const Executant x = natif();
  outils::SystemRootTest remplacant;
  static constexpr char octets[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\xFF\xD9";
  const std::string jpeg(octets, sizeof octets - 1);
  remplacant.comportement("sortie Système : Windows de test\\n\n");
  AgentProcessus bureau(x, relais_->url(), {"-bureau"}, {{"SystemRoot", remplacant.racine()}});
  const std::string codeB = bureau.code();
  ASSERT_FALSE(codeB.empty()) << bureau.processus().sortie();

  Execution e = op({"lancer", codeB, "systeme"});
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_NE(e.sortie.find("Système : Windows de test"), std::string::npos) << e.sortie;

  // Une capture : le fichier contient exactement les octets envoyés, nommé d'après le code tapé.
  remplacant.comportement("sortie IMAGE:jpeg:0,0,1920,1080\\n" + commun::base64(jpeg) + "\\n\n");
  std::string tape = codeB;
  for (auto& c : tape) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  e = op({"lancer", tape, "ecran"});
  ASSERT_EQ(e.code, 0) << e.erreur;
  const std::string prefixe = "Image enregistrée : ";
  ASSERT_TRUE(e.sortie.starts_with(prefixe)) << e.sortie;
  const std::string chemin = e.sortie.substr(prefixe.size(), e.sortie.find('\n') - prefixe.size());
  EXPECT_TRUE(chemin.starts_with(maison_.texte() + "/.tavelune/ecrans/ecran-" + tape + "-")) << chemin;
  EXPECT_EQ(outils::lireFichier(chemin), jpeg);
  EXPECT_NE(e.sortie.find("\nZone de l'écran (gauche,haut,largeur,hauteur) : 0,0,1920,1080\n"), std::string::npos);

  // Le vrai PowerShell 7 pour un script libre.
  if (auto pwsh = outils::cheminPwsh()) {
    SystemRootPwsh vrai(*pwsh);
    AgentProcessus shell(x, relais_->url(), {"-shell"}, {{"SystemRoot", vrai.racine()}});
    const std::string codeS = shell.code();
    ASSERT_FALSE(codeS.empty()) << shell.processus().sortie();
    e = op({"lancer", codeS, "ps", "$a", "=", "6*7;", "Write-Output", "\"reponse=$a\""});
    EXPECT_EQ(e.code, 0) << e.erreur;
    EXPECT_NE(e.sortie.find("reponse=42\n"), std::string::npos) << e.sortie;
    // Les deux sessions, la plus récemment vue d'abord, avec leurs marques de droits.
    e = op({"sessions"});
    EXPECT_NE(e.sortie.find("  [shell autorisé]\n"), std::string::npos) << e.sortie;
    EXPECT_NE(e.sortie.find("  [bureau autorisé]\n"), std::string::npos) << e.sortie;
  }

  // Ctrl+C : l'adieu part, « Session terminée. », code 0, la session a quitté la liste.
  bureau.interrompre();
  EXPECT_EQ(bureau.processus().attendreFin(30s), 0) << bureau.processus().sortie();
  EXPECT_NE(bureau.processus().sortie().find("  Session terminée.\n"), std::string::npos);
  e = op({"sessions"});
  EXPECT_EQ(e.sortie.find(codeB), std::string::npos) << e.sortie;
}

TEST_F(BoutEnBoutNatif, JetonEnregistrePuisReutilise) {
  const auto jeton = [&](const std::string& tape) {
    plateforme::Commande c;
    c.programme = "/bin/sh";
    c.arguments = {"-c", "printf '%s' \"$TAPE\" | \"$EXE\" jeton"};
    c.variables = {{"TAPE", tape},
                   {"EXE", TAVELUNE_EXE},
                   {"HOME", maison_.texte()},
                   {"TAVELUNE_RELAIS", relais_->url()},
                   // Sans effet sur la vérification : seul le jeton tapé compte.
                   {"TAVELUNE_JETON_OPERATEUR", jetonAgent}};
    return executer(c);
  };
  const fs::path fichier = maison_.chemin() / ".tavelune" / "jeton-operateur";
  const std::string invite = "Jeton opérateur (donné par Velmar, jamais par mail ni dans un ticket) : ";

  Execution e = jeton("0123456789abcde\n");  // 15 caractères
  EXPECT_EQ(e.sortie, invite);
  EXPECT_EQ(e.erreur, "Erreur : jeton trop court\n");
  EXPECT_FALSE(fs::exists(fichier));

  e = jeton(jetonAgent + "\n");
  EXPECT_EQ(e.erreur, "Erreur : le relais refuse ce jeton : 401 Unauthorized : jeton opérateur refusé\n");
  EXPECT_FALSE(fs::exists(fichier));

  e = jeton("  " + jetonOp + " \n");
  ASSERT_EQ(e.code, 0) << e.erreur;
  EXPECT_EQ(e.sortie, invite + "Jeton vérifié et enregistré dans " + fichier.string() +
                          "\nEssayez : operateur.exe sessions\n");
  EXPECT_EQ(outils::lireFichier(fichier), jetonOp + "\n");
  struct stat s {};
  ASSERT_EQ(::stat(fichier.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(fichier.parent_path().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0700u);

  // Réutilisé sans variable ; lignes et blancs autour ne gênent pas.
  outils::ecrireFichier(fichier, "\n  " + jetonOp + "\n\n\n");
  e = op({"sessions"}, {}, false);
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_EQ(e.sortie, "Aucun agent connecté.\n");
  // La variable passe devant le fichier, telle quelle (pas rognée).
  e = op({"sessions"}, {{"TAVELUNE_JETON_OPERATEUR", " " + jetonOp}}, false);
  EXPECT_EQ(e.erreur, "Erreur : 401 Unauthorized : jeton opérateur refusé\n") << e.sortie;
}

TEST_F(BoutEnBoutNatif, RelaisRedemarreEtFinPendantUneAction) {
  const Executant x = natif();
  AgentProcessus agent(x, relais_->url(), {});
  const std::string code = agent.code();
  ASSERT_FALSE(code.empty()) << agent.processus().sortie();
  relais_->arreter();
  ASSERT_TRUE(agent.processus().attendreTexte("Relais injoignable (", 30s)) << agent.processus().sortie();
  relais_->demarrer();
  // Le relais neuf ne connaît pas la session : l'agent se représente et le même code resert.
  ASSERT_TRUE(essais::attendreQue([&] { return op({"sessions"}).sortie.find(code) != std::string::npos; }, 60s))
      << agent.processus().sortie();
  Execution e = op({"lancer", code, "aide"});
  EXPECT_EQ(e.code, 0) << e.erreur << agent.processus().sortie();

  // L'heure de fin tombe pendant une action : l'action est coupée, l'adieu part, code 0.
  outils::SystemRootTest remplacant;
  remplacant.comportement("attendre 30000\nsortie trop tard\n");
  AgentProcessus court(x, relais_->url(), {"-duree", "4s", "-shell"}, {{"SystemRoot", remplacant.racine()}});
  const std::string codeC = court.code();
  ASSERT_FALSE(codeC.empty()) << court.processus().sortie();
  e = op({"lancer", codeC, "ps", "Start-Sleep 30"});
  EXPECT_EQ(e.erreur, "Erreur : 410 Gone : l'agent s'est arrêté avant de répondre\n");
  EXPECT_EQ(court.processus().attendreFin(30s), 0);
  const std::string c = court.processus().sortie();
  EXPECT_LT(c.find("Envoi du résultat impossible : "), c.find("  Session terminée.\n")) << c;
}

TEST_F(BoutEnBoutNatif, RelaisInjoignableAuDepart) {
  const std::uint16_t port = portLibre();
  AgentProcessus agent(natif(), "http://127.0.0.1:" + std::to_string(port), {});
  EXPECT_EQ(agent.processus().attendreFin(30s), 1);
  EXPECT_NE(agent.processus().sortie().find("Erreur : "), std::string::npos) << agent.processus().sortie();
  EXPECT_EQ(agent.processus().sortie().find("Connecté au relais"), std::string::npos);
}

// Comme en production : HTTPS par nginx (site de docs/, autorité de certification de l'essai),
// avec une demande retenue au-delà des 60 s que nginx accorde par défaut.
TEST_F(BoutEnBoutNatif, ATraversNginxEnHttps) {
  if (!outils::NginxTLS::disponible()) GTEST_SKIP() << "manque : " << outils::NginxTLS::manquant();
  outils::NginxTLS nginx(relais_->port());
  adresse_ = nginx.url();
  const std::pair<std::string, std::string> confiance{"SSL_CERT_FILE", nginx.ca()};

  // Sans l'autorité de l'essai, le certificat est refusé : le TLS est vérifié.
  Execution e = op({"sessions"});
  EXPECT_EQ(e.code, 1);
  EXPECT_NE(e.erreur.find("certificat"), std::string::npos) << e.erreur;

  outils::SystemRootTest remplacant;
  remplacant.comportement("attendre 65000\nsortie inventaire fini\n\n");
  AgentProcessus agent(natif(), nginx.url(), {"-shell"}, {confiance, {"SystemRoot", remplacant.racine()}});
  const std::string code = agent.code();
  ASSERT_FALSE(code.empty()) << agent.processus().sortie() << nginx.journalErreurs();

  e = op({"lancer", code, "aide"}, {confiance});
  EXPECT_EQ(e.code, 0) << e.erreur << nginx.journalErreurs();
  EXPECT_TRUE(e.sortie.starts_with("inventaire  ")) << e.sortie;
  e = op({"sessions"}, {confiance, {"TAVELUNE_JETON_OPERATEUR", jetonAgent}});
  EXPECT_EQ(e.erreur, "Erreur : 401 Unauthorized : jeton opérateur refusé\n");

  e = op({"lancer", code, "ps", "Start-Sleep 65"}, {confiance});
  EXPECT_EQ(e.code, 0) << e.erreur << nginx.journalErreurs();
  EXPECT_EQ(e.sortie, "inventaire fini\n");
}

// La liste vue du technicien : largeurs comptées en caractères, heures converties dans la zone
// de ce poste quelle que soit celle de l'agent, marques de droits dans l'ordre.
TEST_F(BoutEnBoutNatif, ListeDesSessions) {
  essais::Client agent(relais_->port());
  const auto r = agent.appel("POST", "/agent/hello?code=ABCD-2345", essais::agent(),
                             R"({"code":"ABCD-2345","machine":"Poste-Réception","systeme":"windows/amd64",)"
                             R"("version":"0.3.1","fin":"2026-12-19T23:30:00+05:00","shell":true,"bureau":true})");
  ASSERT_EQ(r.statut, 200) << r.corps;
  Execution e = op({"sessions"}, {{"TZ", "UTC"}});
  ASSERT_EQ(e.code, 0) << e.erreur;
  const std::string debut = "ABCD-2345  Poste-Réception      windows/amd64   fin 18:30  vu ";
  ASSERT_TRUE(e.sortie.starts_with(debut)) << e.sortie;
  EXPECT_TRUE(e.sortie.substr(debut.size()).ends_with("  [shell autorisé]  [bureau autorisé]\n")) << e.sortie;
  e = op({"sessions"}, {{"TZ", "Europe/Paris"}});
  EXPECT_TRUE(e.sortie.starts_with("ABCD-2345  Poste-Réception      windows/amd64   fin 19:30  vu ")) << e.sortie;
}

// Ce que montrent les commandes du technicien vient d'agents que n'importe qui peut lancer : un
// nom de machine, une sortie ou un message d'erreur ne pilotent pas son terminal.
TEST_F(BoutEnBoutNatif, RienNePiloteLeTerminalDuTechnicien) {
  essais::Client agent(relais_->port());
  ASSERT_EQ(agent.appel("POST", "/agent/hello?code=ABCD-2345", essais::agent(),
                        R"({"code":"ABCD-2345","machine":"PC\u001b[2J\u001b]0;titre\u0007","systeme":"win\r\u202edows",)"
                        R"("version":"0.3.1","fin":"2099-01-01T00:00:00Z"})")
                .statut,
            200);
  Execution e = op({"sessions"});
  ASSERT_EQ(e.code, 0) << e.erreur;
  EXPECT_TRUE(e.sortie.starts_with("ABCD-2345  PC\\x1b[2J\\x1b]0;titre\\x07 win\\r\\u202edows ")) << e.sortie;

  // Une sortie avec une écriture du presse-papiers (OSC 52), puis une erreur avec un effacement.
  const auto repondre = [&](const std::string& resultat) {
    auto poll = agent.appel("GET", "/agent/next?code=ABCD-2345", essais::agent());
    ASSERT_EQ(poll.statut, 200);
    const std::string id = poll.corps.substr(poll.corps.find("\"id\":\"") + 6, 16);
    ASSERT_EQ(agent.appel("POST", "/agent/result?code=ABCD-2345", essais::agent(),
                          R"({"id":")" + id + R"(",)" + resultat + "}")
                  .statut,
              204);
  };
  auto lancer = std::async(std::launch::async, [&] { return op({"lancer", "ABCD-2345", "x"}); });
  repondre(R"("ok":true,"sortie":"col1\tcol2\nval\u001b]52;c;ZXZpbA==\u0007")");
  e = lancer.get();
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_EQ(e.sortie, "col1\tcol2\nval\\x1b]52;c;ZXZpbA==\\x07\n");
  lancer = std::async(std::launch::async, [&] { return op({"lancer", "ABCD-2345", "x"}); });
  repondre(R"("ok":false,"erreur":"refusé\u001b[1A\u001b[2K")");
  e = lancer.get();
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.erreur, "Erreur : refusé\\x1b[1A\\x1b[2K\n");
}

}  // namespace

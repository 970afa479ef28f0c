// La commande agent par le vrai exécutable : annonce, accord, durée, journal, jeton manquant.
// La réponse à la question arrive par un tube, d'où le shell et ce fichier réservé à POSIX.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "outils/dossier_temporaire.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"

namespace fs = std::filesystem;

namespace {

struct Execution {
  std::string sortie, erreur;
  int code = -1;
};

// Une copie de l'exécutable dans un dossier neuf : le journal s'écrit à côté d'elle.
class AgentCopie : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = dossier_.chemin() / "tavelune";
    fs::copy_file(TAVELUNE_EXE, exe_);
  }

  Execution lancer(const std::string& reponse, const std::vector<std::string>& args,
                   const std::string& jetonEnv = "") {
    plateforme::Commande cmd;
    cmd.programme = "/bin/sh";
    std::string ligne = "printf '%s' \"$REPONSE\" | \"$EXE\" agent";
    for (std::size_t i = 0; i < args.size(); ++i) ligne += " \"$A" + std::to_string(i) + "\"";
    cmd.arguments = {"-c", ligne};
    cmd.variables = {{"REPONSE", reponse}, {"EXE", exe_.string()}, {"TAVELUNE_JETON_AGENT", jetonEnv}};
    for (std::size_t i = 0; i < args.size(); ++i) cmd.variables.emplace_back("A" + std::to_string(i), args[i]);
    auto r = plateforme::executerSepare(commun::Contexte::fond(), cmd);
    if (!r) {
      ADD_FAILURE() << r.error().texte();
      return {};
    }
    return {r->sortie, r->erreur, r->fin.code ? static_cast<int>(*r->fin.code) : -1};
  }

  fs::path journal() const { return dossier_.chemin() / "tavelune-journal.txt"; }

  outils::DossierTemporaire dossier_;
  fs::path exe_;
};

std::string annonce(const std::string& duree, bool shell = false, bool bureau = false) {
  std::string t = "Tave'Lune 0.3.1 — accès à distance pour analyse de " + plateforme::nomMachine() + "\n\n";
  t += "Un technicien Korvalis va pouvoir analyser cette machine à distance :\n";
  t += "  - lecture seule : logiciels, services, bases de données, dossiers et fichiers ;\n";
  if (shell) t += "  - ET exécution de commandes PowerShell (option -shell) ;\n";
  if (bureau) t += "  - ET voir l'écran de cette session, y cliquer et y taper (option -bureau) ;\n";
  t += "  - pendant " + duree + " au plus ; fermer cette fenêtre coupe l'accès immédiatement ;\n";
  t += "  - chaque demande s'affiche ici et est notée dans tavelune-journal.txt.\n";
  return t;
}

const std::string question = "\nAutorisez-vous cet accès ? (o/N) ";
const std::string refus = "Accès refusé, rien n'a été fait.\n";
// Un relais qui ne répond pas : l'accord donné, la présentation échoue aussitôt.
const std::string injoignable = "http://127.0.0.1:1";

TEST_F(AgentCopie, RefusEtAccordSelonLaReponse) {
  struct Cas {
    std::string reponse;
    bool accord;
  };
  const std::vector<Cas> cas{
      {"o\n", true},   {"OUI\n", true},  {"  Oui \t\n", true}, {"O", true},     {"", false},
      {"\n", false},   {"y\n", false},   {"yes\n", false},     {"non\n", false}, {"ouais\n", false},
      {"o o\n", false},
  };
  for (const auto& c : cas) {
    const Execution e = lancer(c.reponse, {"-relais", injoignable, "-jeton", "jeton-de-test-0123"});
    if (c.accord) {
      // Accord : la ligne vide, puis la présentation qui échoue (code 1, rien d'autre à l'écran).
      EXPECT_EQ(e.sortie, annonce("4h0m0s") + question + "\n") << c.reponse;
      EXPECT_EQ(e.code, 1) << c.reponse;
      EXPECT_TRUE(e.erreur.starts_with("Erreur : ")) << e.erreur;
    } else {
      EXPECT_EQ(e.sortie, annonce("4h0m0s") + question + refus) << c.reponse;
      EXPECT_EQ(e.code, 0) << c.reponse;
      EXPECT_EQ(e.erreur, "");
    }
  }
  // Rien n'a été ouvert après un refus ; le journal existe (0600) après un accord.
  ASSERT_TRUE(fs::exists(journal()));
  struct stat s {};
  ASSERT_EQ(::stat(journal().c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
}

TEST_F(AgentCopie, DureeDroitsEtSansQuestion) {
  struct Cas {
    std::vector<std::string> drapeaux;
    std::string texte;
    bool shell, bureau;
  };
  const std::vector<Cas> cas{
      {{"-duree", "48h"}, "24h0m0s", false, false},  {{"-duree", "0"}, "4h0m0s", false, false},
      {{"-duree", "-5m"}, "4h0m0s", false, false},   {{"-duree", "90m"}, "1h30m0s", false, false},
      {{"-duree", "45m"}, "45m0s", false, false},    {{"-shell"}, "4h0m0s", true, false},
      {{"-bureau", "-shell"}, "4h0m0s", true, true},
  };
  for (const auto& c : cas) {
    std::vector<std::string> args{"-oui", "-relais", injoignable, "-jeton", "jeton-de-test-0123"};
    args.insert(args.end(), c.drapeaux.begin(), c.drapeaux.end());
    const Execution e = lancer("", args);
    // Sans question, la ligne vide suit l'annonce quand même.
    EXPECT_EQ(e.sortie, annonce(c.texte, c.shell, c.bureau) + "\n") << c.drapeaux[0];
    EXPECT_EQ(e.code, 1);
  }
}

TEST_F(AgentCopie, JetonManquantApresLAccord) {
  const Execution e = lancer("oui\n", {"-relais", injoignable, "-jeton", ""});
  EXPECT_EQ(e.sortie, annonce("4h0m0s") + question + "\n");
  EXPECT_EQ(e.erreur, "Erreur : adresse du relais ou jeton manquant\n");
  EXPECT_EQ(e.code, 1);
  // Le jeton de l'environnement sert quand le drapeau est vide : l'erreur devient celle du relais.
  const Execution f = lancer("oui\n", {"-relais", injoignable}, "jeton-de-test-0123");
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(f.erreur, e.erreur);
  EXPECT_NE(f.erreur.find("127.0.0.1:1"), std::string::npos) << f.erreur;
}

}  // namespace

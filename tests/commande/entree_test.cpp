// Le vrai exécutable, lancé comme le ferait une personne.
#include <gtest/gtest.h>

#include <filesystem>

#include "commande/commandes.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "plateforme/processus.hpp"

namespace {

struct Execution {
  std::string sortie, erreur;
  int code;
};

Execution lancerTavelune(const std::vector<std::string>& args,
                         const std::string& exe = outils::cheminNatif(TAVELUNE_EXE)) {
  plateforme::Commande cmd;
  cmd.programme = exe;
  cmd.arguments = args;
  auto r = plateforme::executerSepare(commun::Contexte::fond(), cmd);
  if (!r) {
    ADD_FAILURE() << r.error().texte();
    return {"", "", -1};
  }
  return {r->sortie, r->erreur, r->fin.code ? static_cast<int>(*r->fin.code) : -1};
}

std::string usage() { return std::string(tavelune::texteUsage()) + "\n"; }

const char* const drapeauxAgent =
    "Usage of agent:\n"
    "  -bureau\n"
    "    \tautorise à voir l'écran et à y cliquer ou taper\n"
    "  -duree duration\n"
    "    \tdurée maximale de la session (24h au plus) (default 4h0m0s)\n"
    "  -jeton string\n"
    "    \tjeton agent\n"
    "  -oui\n"
    "    \tne pas demander l'accord (lancement par un technicien)\n"
    "  -relais string\n"
    "    \tadresse du relais (default \"https://relais.korvalis.fr\")\n"
    "  -shell\n"
    "    \tautorise les commandes PowerShell libres\n";

TEST(Entree, AideEtVersion) {
  for (const char* mot : {"aide", "help"}) {
    const auto e = lancerTavelune({mot, "ignoré"});
    EXPECT_EQ(e.code, 0) << mot;
    EXPECT_EQ(e.sortie, usage()) << mot;
    EXPECT_EQ(e.erreur, "") << mot;
  }
  const auto v = lancerTavelune({"version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.sortie, "1.1.1\n");
}

TEST(Entree, LeTexteDAideEstAligneSurLa43eColonne) {
  const auto lignes = commun::decouper(tavelune::texteUsage(), '\n');
  ASSERT_EQ(lignes.size(), 11u);
  EXPECT_EQ(lignes[0], "Tave'Lune 0.3.1");
  EXPECT_EQ(lignes[1], "");
  EXPECT_EQ(lignes[3].substr(0, 43), std::string(42, ' ') + "a");
  for (std::size_t i = 4; i < lignes.size(); ++i) {
    // 42 caractères avant la description, le dernier étant un blanc précédé d'un blanc.
    std::size_t octets = 0, caracteres = 0;
    while (caracteres < 42) octets += commun::decoderRune(lignes[i], octets).longueur, ++caracteres;
    EXPECT_EQ(lignes[i].substr(octets - 2, 2), "  ") << lignes[i];
    EXPECT_NE(lignes[i][octets], ' ') << lignes[i];
  }
}

TEST(Entree, CommandeInconnue) {
  struct Cas {
    std::string mot, cite;
  };
  const std::vector<Cas> cas = {
      {"mot", "\"mot\""}, {"oui", "\"oui\""}, {"", "\"\""}, {"a\tb\"c", "\"a\\tb\\\"c\""}, {"Aide", "\"Aide\""}};
  for (const auto& c : cas) {
    const auto e = lancerTavelune({c.mot});
    EXPECT_EQ(e.code, 1) << c.mot;
    EXPECT_EQ(e.sortie, "") << c.mot;
    EXPECT_EQ(e.erreur, "Erreur : commande inconnue " + c.cite + "\n\n" + usage()) << c.mot;
  }
}

TEST(Entree, UnPremierMotEnDrapeauLanceAgent) {
  const auto h = lancerTavelune({"-h"});
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.sortie, "");
  EXPECT_EQ(h.erreur, drapeauxAgent);

  const auto mauvais = lancerTavelune({"-inconnu"});
  EXPECT_EQ(mauvais.code, 2);
  EXPECT_EQ(mauvais.erreur, std::string("flag provided but not defined: -inconnu\n") + drapeauxAgent);

  // -oui est un drapeau de agent : l'annonce de l'agent, puis son refus de partir sans relais.
  const auto oui = lancerTavelune({"-oui", "-duree", "2h", "-relais", ""});
  EXPECT_EQ(oui.code, 1);
  EXPECT_NE(oui.sortie.find("  - pendant 2h0m0s au plus ;"), std::string::npos) << oui.sortie;
  EXPECT_EQ(oui.erreur, "Erreur : adresse du relais ou jeton manquant\n");
}

TEST(Entree, ChaqueCommandeADesDrapeauxAuNomDeLaCommande) {
  struct Cas {
    std::string commande, attendu;
  };
  const std::vector<Cas> cas = {
      {"relais", "Usage of relais:\n  -addr string\n    \tadresse d'écoute (derrière nginx pour le HTTPS) "
                 "(default \"127.0.0.1:8190\")\n"},
      {"desinstaller", "Usage of desinstaller:\n  -releve\n    \tusage interne\n"
                       "  -silencieux\n    \tsans fenêtre, en administrateur\n"},
  };
  for (const auto& c : cas) {
    const auto e = lancerTavelune({c.commande, "-help"});
    EXPECT_EQ(e.code, 0) << c.commande;
    EXPECT_EQ(e.erreur, c.attendu) << c.commande;
  }
  const auto inst = lancerTavelune({"installer", "-h"});
  EXPECT_EQ(inst.code, 0);
  EXPECT_NE(inst.erreur.find("Usage of installer:\n  -cle string\n    \tclé d'installation du client\n"),
            std::string::npos)
      << inst.erreur;
  EXPECT_NE(inst.erreur.find("  -relais string\n    \tadresse du relais (default \"https://"),
            std::string::npos);
  const auto rap = lancerTavelune({"rapport", "-sortie"});
  EXPECT_EQ(rap.code, 2);
  EXPECT_TRUE(commun::commencePar(rap.erreur, "flag needs an argument: -sortie\nUsage of rapport:\n  -sortie string\n    \tfichier produit (default \""))
      << rap.erreur;
  // La suite n'est pas lue comme drapeau après le premier mot qui n'en est pas un.
  const auto relais = lancerTavelune({"relais", "reste", "-inconnu"});
  EXPECT_EQ(relais.code, 1);
}

TEST(Entree, SansArgumentLInstallationParFenetreEchoueSansRienDire) {
  const auto e = lancerTavelune({});
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.sortie, "");
  EXPECT_EQ(e.erreur, "");
}

TEST(Entree, CommandesPasEncoreLivreesLeDisent) {
  for (const char* mot : {"service", "session"}) {
    const auto e = lancerTavelune({mot});
    EXPECT_EQ(e.code, 1) << mot;
    EXPECT_EQ(e.erreur, std::string("Erreur : la commande \"") + mot +
                            "\" n'est pas encore disponible dans cette version\n")
        << mot;
  }
}

TEST(CleDuNom, Motif) {
  const std::string cle = "ABCDEFGHJKLMNPQRSTUVWXYZ";  // 24 symboles permis
  struct Cas {
    std::string chemin, attendu;
  };
  const std::vector<Cas> cas = {
      {"tavelune-" + cle + ".exe", cle},
      {"C:\\Users\\x\\Downloads\\tavelune-" + cle + ".exe", cle},
      {"D:/a/b/TAVELUNE-" + cle + ".EXE", cle},
      {"TaVeLuNe-abcdefghjklmnpqrstuvwxyz.exe", cle},
      {"tavelune-23456789ABCDEFGHJKLMNPQR.exe", "23456789ABCDEFGHJKLMNPQR"},
      {"tavelune-" + cle + " (1).exe", cle},
      {"tavelune-" + cle + "-v2.exe", cle},
      {"tavelune.exe", ""},
      {"tavelune-" + cle.substr(1) + ".exe", ""},       // 23 caractères
      {"tavelune-" + cle + "A.exe", ""},                // 25 caractères
      {"tavelune-" + cle.substr(1) + "I.exe", ""},      // I interdit
      {"tavelune-" + cle.substr(1) + "O.exe", ""},
      {"tavelune-" + cle.substr(1) + "0.exe", ""},
      {"tavelune-" + cle.substr(1) + "1.exe", ""},
      {"tavelune-" + cle + "_x.exe", ""},               // « _ » est un caractère de mot
      {"tavelune-" + cle + ".exe.txt", ""},
      {"tavelune-" + cle + ".ex", ""},
      {"tavelune-" + cle + "\n.exe", ""},
      {"xtavelune-" + cle + ".exe", ""},
      {"tavelune-" + cle + ".exe\\", cle},               // séparateur final ôté
      {"C:tavelune-" + cle + ".exe", cle},
      // Le repliement de casse d'Unicode : ſ vaut s, K vaut k.
      {"tavelune-" + cle.substr(1) + "\xC5\xBF" + ".exe", ""},  // ſ final : pas de frontière avant « . »
      {"tavelune-\xC5\xBF" + cle.substr(1) + ".exe", "S" + cle.substr(1)},
  };
  for (const auto& c : cas) EXPECT_EQ(tavelune::cleDuNom(c.chemin), c.attendu) << c.chemin;
}

TEST(CleDuNom, DossierExeEstCeluiDuProgrammeDeTest) {
  const std::string d = tavelune::dossierExe();
  EXPECT_NE(d, ".");
  EXPECT_TRUE(std::filesystem::is_directory(d)) << d;
}

}  // namespace

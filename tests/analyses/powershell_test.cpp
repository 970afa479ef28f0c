#include "analyses/powershell.hpp"

#include <gtest/gtest.h>

#include "commun/texte.hpp"
#include "outils/environnement.hpp"
#include "outils/systemroot.hpp"
#include "plateforme/systeme.hpp"

using namespace tavelune;
using namespace std::chrono_literals;

namespace {

TEST(DecodeOEM, LettresFrancaisesEtRepli) {
  struct Cas {
    std::string octets, attendu;
  };
  const std::vector<Cas> cas = {
      // Les mêmes dans les pages 850 et 437 : sous Windows la page OEM du système, ailleurs la table.
      {"\x82t\xFF\x8A", "ét è"},
      {"\x83\x85\x87\x88\x8C\x90\x93\x97", "âàçêîÉôù"},
      {"d\xC3\xA9j\xC3\xA0 vu", "déjà vu"},  // UTF-8 valide : inchangé
      {"ASCII pur\r\n", "ASCII pur\r\n"},
      {"caf\xC3\xA9 \x82 \xFF", std::string("caf") + plateforme::decoderPageOEM("\xC3\xA9") + " é  "},  // UTF-8 invalide en entier : tout en page OEM
      {"", ""},
  };
  for (const auto& c : cas) EXPECT_EQ(decodeOEM(c.octets), c.attendu) << c.octets;
}

class SousSystemRoot : public ::testing::Test {
 protected:
  outils::SystemRootTest racine;
};

TEST_F(SousSystemRoot, OutilWindowsJointLeDossierSysteme) {
  const char s = plateforme::separateur;
  const std::string attendu = racine.racine() + s + "System32" + s + "net.exe";
  EXPECT_EQ(outilWindows("net.exe"), attendu);
  EXPECT_EQ(outilWindows("WindowsPowerShell\\v1.0\\powershell.exe"),
            racine.racine() + s + "System32" + s + "WindowsPowerShell" + s + "v1.0" + s +
                "powershell.exe");
}

// Un chemin relatif se résoudrait depuis le dossier courant, où un « net.exe » planté passerait
// pour l'outil du système.
TEST(OutilWindows, SansSystemRootLeCheminResteAbsolu) {
  for (const std::optional<std::string>& valeur : {std::optional<std::string>(), std::optional<std::string>("")}) {
    outils::VariableTemporaire sans("SystemRoot", valeur);
    const std::string chemin = outilWindows("net.exe");
    const std::string fin = std::string("System32") + plateforme::separateur + "net.exe";
    // Windows écrit le dossier qu'il indique en minuscules (« C:\windows\system32 »).
    EXPECT_TRUE(chemin.size() > fin.size() && commun::egalSansCasse(chemin.substr(chemin.size() - fin.size()), fin))
        << chemin;
    const bool absolu = chemin.starts_with("/") || (chemin.size() > 3 && chemin[1] == ':' && chemin[2] == '\\');
    EXPECT_TRUE(absolu) << chemin;
  }
}

TEST_F(SousSystemRoot, ArgumentsExactsEtScriptPrecedeDuPrefixe) {
  racine.comportement("sortie ok\n");
  auto r = powershell(commun::Contexte::fond(), "Get-Date; 'é \"x\"'");
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "ok");
  const std::vector<std::string> attendus = {
      "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
      "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$ProgressPreference='SilentlyContinue';"
      "$ErrorActionPreference='Continue';Get-Date; 'é \"x\"'"};
  EXPECT_EQ(racine.argumentsRecus(), attendus);
}

TEST_F(SousSystemRoot, EnvironnementDeLAppelantTransmis) {
  outils::VariableTemporaire essai("TAVELUNE_ESSAI", "valeur é");
  racine.comportement("env TAVELUNE_ESSAI\n");
  ASSERT_TRUE(powershell(commun::Contexte::fond(), "x"));
  EXPECT_EQ(racine.environnementRecu()["TAVELUNE_ESSAI"], "valeur é");
}

// Règles du résultat : le texte rogné l'emporte ; l'erreur seulement quand il est vide.
TEST_F(SousSystemRoot, RegleDuResultat) {
  struct Cas {
    const char* nom;
    std::string comportement;
    bool succes;
    std::string texte;
  };
  const std::vector<Cas> cas = {
      {"rien et code 0", "code 0\n", true, ""},
      {"un mot sur l'erreur et code 1", "erreur Oups\ncode 1\n", true, "Oups"},
      {"blancs seulement et code 1", "sortie  \\n\\t\\r\\n \nerreur \\n\ncode 1\n", false, ""},
      {"sortie et erreur mêlées dans l'ordre", "sortie a\\n\nerreur b\\n\nsortie c\\n\ncode 3\n",
       true, "a\nb\nc"},
      {"texte rogné, UTF-8 gardé tel quel", "sortie \\n  déjà \\xff \\n\n", true, "déjà \xff"},
  };
  for (const auto& c : cas) {
    racine.comportement(c.comportement);
    auto r = powershell(commun::Contexte::fond(), "script");
    ASSERT_EQ(r.has_value(), c.succes) << c.nom;
    if (r) {
      EXPECT_EQ(*r, c.texte) << c.nom;
    }
  }
}

TEST_F(SousSystemRoot, CodeDeSortieDansLErreurQuandRienNEstEcrit) {
  racine.comportement("code 7\n");
  auto r = powershell(commun::Contexte::fond(), "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texte().find("7"), std::string::npos) << r.error().texte();
}

TEST(PowerShell, ProgrammeAbsentEchecDuDemarrage) {
  outils::DossierTemporaire vide;
  outils::VariableTemporaire racine("SystemRoot", vide.texte());
  auto r = powershell(commun::Contexte::fond(), "x");
  EXPECT_FALSE(r);
}

TEST_F(SousSystemRoot, AnnulationTueLEnfant) {
  // Ce qui a été écrit avant l'annulation reste un succès ; sans texte, l'échec porte l'annulation.
  racine.comportement("sortie avant\nattendre 20000\n");
  {
    // Assez long pour que le remplaçant ait écrit, même sous wine sur une machine chargée.
    auto ctx = commun::avecDelai(commun::Contexte::fond(), 5s);
    auto r = powershell(ctx, "x");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "avant");
  }
  racine.comportement("attendre 20000\n");
  auto ctx = commun::avecDelai(commun::Contexte::fond(), 300ms);
  const auto debut = commun::Horloge::now();
  auto r = powershell(ctx, "x");
  EXPECT_LT(commun::Horloge::now() - debut, 10s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().est(commun::Sorte::delaiDepasse)) << r.error().texte();
}

TEST_F(SousSystemRoot, PsLectureIgnoreSonArgument) {
  racine.comportement("sortie fixe\n");
  auto analyse = psLecture("Get-Service");
  auto r = analyse(commun::Contexte::fond(), "argument ignoré");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "fixe");
  EXPECT_EQ(racine.argumentsRecus().back(), std::string(prefixePowerShell) + "Get-Service");
}

}  // namespace

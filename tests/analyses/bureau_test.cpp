#include "analyses/bureau.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "analyses/powershell.hpp"
#include "commun/encodage.hpp"
#include "commun/instant.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/environnement.hpp"
#include "outils/systemroot.hpp"
#include "plateforme/processus.hpp"

using namespace tavelune;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

TEST(ActionsBureau, HuitEntreesDansLOrdreAvecLeursDescriptions) {
  const std::vector<std::pair<std::string, std::string>> attendues = {
      {"ecran", "Capture de l'écran, ou d'une fenêtre (arg facultatif : partie du titre) ; l'opérateur reçoit un .jpg"},
      {"fenetres", "Fenêtres ouvertes sur le bureau (titre, programme, position)"},
      {"controles", "Boutons, cases, champs d'une fenêtre, numérotés (arg : partie du titre)"},
      {"activer", "Met une fenêtre au premier plan (arg : partie du titre)"},
      {"cliquer", "Actionne un contrôle : bouton, case, choix (arg : titre|numéro ou nom du contrôle)"},
      {"clic", "Clic de souris à une position de l'écran (arg : X Y [double|droit])"},
      {"taper", "Tape un texte tel quel dans une fenêtre, mise au premier plan avant (arg : titre|texte)"},
      {"touches", "Touches au format SendKeys dans une fenêtre : {ENTER}, {TAB}, %n pour Alt+N… (arg : titre|touches)"},
  };
  const auto& actions = actionsBureau();
  ASSERT_EQ(actions.size(), attendues.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].Nom, attendues[i].first);
    EXPECT_EQ(actions[i].Description, attendues[i].second);
    EXPECT_FALSE(actions[i].Script.empty()) << actions[i].Nom;
    EXPECT_EQ(TrouverActionBureau(attendues[i].first), &actions[i]);
  }
  for (const char* inconnu : {"Ecran", "ECRAN", "ecran ", "", "ecr", "fenetre"})
    EXPECT_EQ(TrouverActionBureau(inconnu), nullptr) << inconnu;
}

// Les morceaux essayés seuls sous pwsh sont bien ceux que les actions emploient.
TEST(ActionsBureau, LesFragmentsSontCeuxDesScripts) {
  const auto& fr = fragmentsBureau();
  const auto script = [](const char* nom) { return TrouverActionBureau(nom)->Script; };
  EXPECT_NE(preludeBureau().find(fr.raccourcir), std::string::npos);
  for (const char* nom : {"cliquer", "taper", "touches"}) EXPECT_NE(script(nom).find(fr.couper), std::string::npos) << nom;
  EXPECT_NE(script("taper").find(fr.litteral), std::string::npos);
  EXPECT_NE(script("clic").find(fr.lireClic), std::string::npos);
  // La règle des scripts, en commentaire du prélude, et sa fin de ligne avant le script de l'action.
  EXPECT_NE(scriptBureau(actionsBureau().front())
                .find("try {\n# Jamais de clic ni de frappe dans une autre fenêtre que celle demandée.\n"),
            std::string::npos);
  EXPECT_TRUE(commun::finitPar(preludeBureau(), "\n"));
}

// La ligne de commande de Windows est bornée à 32 767 caractères UTF-16 ; un octet UTF-8 en vaut au plus un.
TEST(ActionsBureau, ChaqueLigneDeCommandeTientDansLaLimiteDeWindows) {
  for (const auto& a : actionsBureau()) {
    const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-STA", "-ExecutionPolicy",
                                           "Bypass",     "-Command",        scriptBureau(a)};
    const auto ligne = plateforme::ligneCommandeWindows(
        "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", args);
    EXPECT_LT(ligne.size(), 32767u) << a.Nom;
  }
}

class LancerBureauTest : public ::testing::Test {
 protected:
  outils::SystemRootTest racine;
  const ActionBureau& ecran = *TrouverActionBureau("ecran");
};

TEST_F(LancerBureauTest, ArgumentsExactsEtArgumentParLEnvironnementSeulement) {
  // Une valeur héritée est remplacée ; l'argument n'apparaît dans aucun argument du processus.
  outils::VariableTemporaire ancienne("TAVELUNE_ARG", "ancienne valeur");
  const std::string argument = "Bloc-notes|'; Remove-Item C:\\ -Recurse; \"$(x)\" é";
  racine.comportement("env TAVELUNE_ARG\nsortie fait\n");
  auto r = LancerBureau(commun::Contexte::fond(), *TrouverActionBureau("taper"), argument);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "fait");
  const std::string attendu =
      "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$ProgressPreference='SilentlyContinue';"
      "$ErrorActionPreference='Stop';try {\n" +
      preludeBureau() + TrouverActionBureau("taper")->Script +
      "\n} catch { [Console]::Out.WriteLine('ÉCHEC : ' + $_.Exception.Message); exit 1 }";
  const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-STA", "-ExecutionPolicy",
                                         "Bypass",     "-Command",        attendu};
  EXPECT_EQ(racine.argumentsRecus(), args);
  for (const auto& a : racine.argumentsRecus()) EXPECT_EQ(a.find("Remove-Item"), std::string::npos);
  EXPECT_EQ(racine.environnementRecu()["TAVELUNE_ARG"], argument);
  EXPECT_EQ(scriptBureau(*TrouverActionBureau("taper")), attendu);
}

TEST_F(LancerBureauTest, ArgumentVideTransmisVide) {
  outils::VariableTemporaire ancienne("TAVELUNE_ARG", "ancienne valeur");
  racine.comportement("env TAVELUNE_ARG\n");
  ASSERT_TRUE(LancerBureau(commun::Contexte::fond(), ecran, ""));
  const auto env = racine.environnementRecu();
  const auto v = env.find("TAVELUNE_ARG");
  if (v != env.end()) {
    EXPECT_EQ(v->second, "");
  }
}

// Une action qui échoue n'est jamais un succès ; « ÉCHEC : » n'est retiré qu'en tête.
TEST_F(LancerBureauTest, RegleDuResultat) {
  struct Cas {
    const char* nom;
    std::string comportement;
    bool succes;
    std::string texte;  // le résultat, ou le texte de l'erreur ; vide : l'erreur du déroulement
  };
  const std::vector<Cas> cas = {
      {"succès rogné", "sortie \\n IMAGE:jpeg:0,0,1,1\\nQUJD\\n \\n", true, "IMAGE:jpeg:0,0,1,1\nQUJD"},
      {"succès sans texte", "code 0\n", true, ""},
      {"échec du prélude", "sortie ÉCHEC : aucune fenêtre dont le titre contient « x » (voir « fenetres »)\\r\\n\ncode 1\n",
       false, "aucune fenêtre dont le titre contient « x » (voir « fenetres »)"},
      {"quelques lignes puis l'échec", "sortie ligne 1\\nligne 2\\n\nsortie ÉCHEC : oups\\n\ncode 1\n", false,
       "ligne 1\nligne 2\nÉCHEC : oups"},
      {"échec sans la marque", "erreur Exception de PowerShell\\n\ncode 1\n", false, "Exception de PowerShell"},
      {"marque seule en tête, sur l'erreur", "erreur ÉCHEC : x\ncode 2\n", false, "x"},
      {"marque au milieu gardée", "sortie rien ÉCHEC : x\ncode 1\n", false, "rien ÉCHEC : x"},
  };
  for (const auto& c : cas) {
    racine.comportement(c.comportement);
    auto r = LancerBureau(commun::Contexte::fond(), ecran, "");
    ASSERT_EQ(r.has_value(), c.succes) << c.nom;
    EXPECT_EQ(r ? *r : r.error().texte(), c.texte) << c.nom;
  }
}

TEST_F(LancerBureauTest, EchecSansTexteDonneLErreurDuDeroulement) {
  racine.comportement("sortie  \\n\\t\\n\ncode 7\n");
  auto r = LancerBureau(commun::Contexte::fond(), ecran, "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texte().find('7'), std::string::npos) << r.error().texte();
}

TEST(LancerBureau, PowerShellAbsent) {
  outils::DossierTemporaire vide;
  outils::VariableTemporaire racine("SystemRoot", vide.texte());
  auto r = LancerBureau(commun::Contexte::fond(), actionsBureau().front(), "");
  EXPECT_FALSE(r);
}

TEST_F(LancerBureauTest, AnnulationTueLActionEtResteUnEchec) {
  // Assez long pour que le remplaçant, même lancé sous wine, ait écrit avant d'être tué.
  racine.comportement("sortie avant\nattendre 20000\n");
  {
    auto ctx = commun::avecDelai(commun::Contexte::fond(), 3s);
    auto r = LancerBureau(ctx, ecran, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().texte(), "avant");
    EXPECT_TRUE(r.error().est(commun::Sorte::delaiDepasse));
  }
  racine.comportement("attendre 20000\n");
  auto ctx = commun::avecAnnulation(commun::Contexte::fond());
  auto minuteur = commun::avecDelai(commun::Contexte::fond(), 300ms);
  auto rappel = minuteur.contexte().surFin([&ctx] { ctx.annuler(); });
  auto r = LancerBureau(ctx, ecran, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().est(commun::Sorte::annulation)) << r.error().texte();
}

// EnregistrerImage ----------------------------------------------------------------------------

class EnregistrerImageTest : public ::testing::Test {
 protected:
  outils::DossierTemporaire tmp;
  std::string dossier = (tmp.chemin() / "captures" / "neuves").string();
  int ouvertures = 0;
  // Le dossier des captures, vérifié, comme le donne l'opérateur ; compte ses ouvertures.
  OuvrirDossierImages ouvrir = [this] {
    ++ouvertures;
    return plateforme::DossierPrive::ouvrir(tmp.texte(), {"captures", "neuves"});
  };

  static std::string octetsImage() {
    std::string o = "\xFF\xD8\xFF\xE0";
    for (int i = 0; i < 256; ++i) o.push_back(static_cast<char>(i));
    o += std::string(3, '\0') + "\xFF\xD9";
    return o;
  }
  // « ecran-CODE-HHMMSS.jpg », ou « ecran-CODE-HHMMSS-N.jpg » quand `suffixe` est donné.
  static bool nomAttendu(const std::string& nom, const std::string& code, const std::string& suffixe = "") {
    const std::string debut = "ecran-" + code + "-";
    const std::string fin = suffixe + ".jpg";
    if (nom.size() != debut.size() + 6 + fin.size() || !commun::commencePar(nom, debut) || !commun::finitPar(nom, fin))
      return false;
    for (std::size_t i = debut.size(); i < debut.size() + 6; ++i)
      if (nom[i] < '0' || nom[i] > '9') return false;
    return true;
  }
  // Les noms « ecran-CODE-HHMMSS » des secondes qui suivent : l'enregistrement tombe dans l'une d'elles.
  static std::vector<std::string> nomsDesSecondes(const std::string& code, int combien) {
    std::vector<std::string> r;
    const auto maintenant = std::chrono::system_clock::now();
    for (int i = 0; i < combien; ++i) {
      const auto t = commun::decouperLocal(maintenant + std::chrono::seconds(i));
      char h[16];
      std::snprintf(h, sizeof h, "%02d%02d%02d", t.heure, t.minute, t.seconde);
      r.push_back("ecran-" + code + "-" + h);
    }
    return r;
  }
};

TEST_F(EnregistrerImageTest, UnTexteQuiNEstPasUneImageNEcritRien) {
  for (const char* texte : {"", "Bonjour", "image:jpeg:0,0,1,1\nQUJD", "IMAGE", " IMAGE:jpeg:0,0,1,1\nQUJD"}) {
    const auto r = EnregistrerImage(texte, ouvrir, "ABC");
    EXPECT_FALSE(r.image) << texte;
    EXPECT_FALSE(r.erreur) << texte;
    EXPECT_TRUE(r.chemin.empty() && r.zone.empty()) << texte;
  }
  EXPECT_FALSE(fs::exists(tmp.chemin() / "captures"));
  // Le dossier n'est même pas vérifié : un dossier refusé ne gêne pas les autres résultats.
  EXPECT_EQ(ouvertures, 0);
}

TEST_F(EnregistrerImageTest, Base64AbimeeEchoueSansRienEcrire) {
  for (const std::string ligne : {"QUJD!", "QUJ", "QU=D", "éé"}) {
    const auto r = EnregistrerImage("IMAGE:jpeg:0,0,10,10\n" + ligne, ouvrir, "ABC");
    EXPECT_TRUE(r.image) << ligne;
    ASSERT_TRUE(r.erreur) << ligne;
    EXPECT_EQ(r.erreur->texte(), "image illisible : " + commun::deBase64(ligne).error().texte()) << ligne;
  }
  for (const std::string texte : {"IMAGE:jpeg:0,0,10,10", "IMAGE:jpeg:0,0,10,10\n", "IMAGE:jpeg:0,0,10,10\n  \r\n"}) {
    const auto r = EnregistrerImage(texte, ouvrir, "ABC");
    EXPECT_TRUE(r.image);
    ASSERT_TRUE(r.erreur);
    EXPECT_EQ(r.erreur->texte(), "image illisible : image vide");
  }
  EXPECT_FALSE(fs::exists(tmp.chemin() / "captures"));
}

TEST_F(EnregistrerImageTest, UneCaptureArriveOctetPourOctetAvecSaZone) {
  struct Cas {
    std::string premiere, zone;
  };
  const std::vector<Cas> cas = {
      {"IMAGE:jpeg:-1920,0,3840,1080", "-1920,0,3840,1080"},
      {"IMAGE:jpeg: 0,0,800,600 \r", "0,0,800,600"},
      {"IMAGE:jpeg", ""},
      {"IMAGE:", ""},
  };
  const std::string octets = octetsImage();
  for (const auto& c : cas) {
    fs::remove_all(tmp.chemin() / "captures");
    const auto r = EnregistrerImage(c.premiere + "\n  " + commun::base64(octets) + "\r\n", ouvrir, "K7Q-2F");
    ASSERT_TRUE(r.image);
    ASSERT_FALSE(r.erreur) << r.erreur->texte();
    EXPECT_EQ(r.zone, c.zone) << c.premiere;
    const fs::path p(r.chemin);
    EXPECT_EQ(p.parent_path(), fs::path(dossier));
    EXPECT_TRUE(nomAttendu(p.filename().string(), "K7Q-2F")) << r.chemin;
    EXPECT_EQ(outils::lireFichier(p), octets);
  }
}

// Le code tapé par l'opérateur ne choisit jamais le dossier : seuls lettres, chiffres et « - » restent.
TEST_F(EnregistrerImageTest, LeCodeNeSortJamaisDuDossier) {
  struct Cas {
    std::string code, garde;
  };
  const std::vector<Cas> cas = {
      {"../x", "x"},          {"..\\..\\y", "y"},  {"/etc/passwd", "etcpasswd"}, {"C:\\Windows\\z", "CWindowsz"},
      {"a b\tc\n", "abc"},    {"é-1", "-1"},      {"", ""},                      {"AB-12", "AB-12"},
  };
  for (const auto& c : cas) {
    fs::remove_all(tmp.chemin() / "captures");
    const auto r = EnregistrerImage("IMAGE:jpeg:0,0,1,1\nQUJD", ouvrir, c.code);
    ASSERT_FALSE(r.erreur) << c.code << " : " << r.erreur->texte();
    const fs::path p(r.chemin);
    EXPECT_EQ(p.parent_path(), fs::path(dossier)) << c.code;
    EXPECT_TRUE(nomAttendu(p.filename().string(), c.garde)) << c.code << " → " << r.chemin;
    EXPECT_EQ(outils::lireFichier(p), "ABC");
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp.chemin())) n += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(n, 1u) << c.code;
  }
}

// Deux captures dans la même seconde (ou un nom déjà pris) : un autre nom, « -2 », puis « -3 »…,
// jamais un fichier écrasé.
TEST_F(EnregistrerImageTest, UnNomPrisDonneLeSuivantSansEcraser) {
  ASSERT_TRUE(ouvrir());  // les deux dossiers posés comme le programme les pose
  const auto pris = nomsDesSecondes("AB", 60);
  for (const auto& n : pris) {
    outils::ecrireFichier(fs::path(dossier) / (n + ".jpg"), "ancien");
    outils::ecrireFichier(fs::path(dossier) / (n + "-2.jpg"), "ancien 2");
  }
  const auto r = EnregistrerImage("IMAGE:jpeg:0,0,1,1\nQUJD", ouvrir, "AB");
  ASSERT_FALSE(r.erreur) << r.erreur->texte();
  EXPECT_TRUE(nomAttendu(fs::path(r.chemin).filename().string(), "AB", "-3")) << r.chemin;
  EXPECT_EQ(outils::lireFichier(r.chemin), "ABC");
  for (const auto& n : pris) {
    EXPECT_EQ(outils::lireFichier(fs::path(dossier) / (n + ".jpg")), "ancien");
    EXPECT_EQ(outils::lireFichier(fs::path(dossier) / (n + "-2.jpg")), "ancien 2");
  }
}

TEST_F(EnregistrerImageTest, DossierImpossibleACreer) {
  outils::ecrireFichier(tmp.chemin() / "fichier", "x");
  const auto r = EnregistrerImage("IMAGE:jpeg:0,0,1,1\nQUJD", [&] {
    return plateforme::DossierPrive::ouvrir(tmp.texte(), {"fichier", "sous"});
  }, "A");
  EXPECT_TRUE(r.image);
  ASSERT_TRUE(r.erreur);
  EXPECT_NE(r.erreur->texte().find("fichier » n'est pas un dossier"), std::string::npos) << r.erreur->texte();
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "fichier"), "x");
  // L'erreur du dossier passe telle quelle, sans fichier écrit.
  const auto e = EnregistrerImage("IMAGE:jpeg:0,0,1,1\nQUJD", [] {
    return commun::Resultat<plateforme::DossierPrive>(commun::echec(commun::Erreur("dossier personnel introuvable")));
  }, "A");
  EXPECT_TRUE(e.image);
  ASSERT_TRUE(e.erreur);
  EXPECT_EQ(e.erreur->texte(), "dossier personnel introuvable");
  EXPECT_TRUE(e.chemin.empty());
}

}  // namespace

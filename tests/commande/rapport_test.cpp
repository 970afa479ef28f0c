// La commande rapport, par le vrai exécutable : en-tête, douze sections, fichier privé.
#include <gtest/gtest.h>

#include <filesystem>

#include "analyses/catalogue.hpp"
#include "analyses/powershell.hpp"
#include "commun/instant.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/environnement.hpp"
#include "outils/systemroot.hpp"
#include "plateforme/fichier_prive.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"

namespace fs = std::filesystem;

namespace {

constexpr bool modesPosix = plateforme::separateur == '/';
const std::string annonce = "Inventaire en cours, une à deux minutes…\n";

struct Execution {
  std::string sortie, erreur;
  int code;
};

Execution lancerRapport(const std::vector<std::string>& args, const std::string& systemRoot) {
  plateforme::Commande cmd;
  cmd.programme = outils::cheminNatif(TAVELUNE_EXE);
  cmd.arguments = {"rapport"};
  cmd.arguments.insert(cmd.arguments.end(), args.begin(), args.end());
  cmd.variables = {{"SystemRoot", systemRoot}};
  auto r = plateforme::executerSepare(commun::Contexte::fond(), cmd);
  if (!r) {
    ADD_FAILURE() << r.error().texte();
    return {"", "", -1};
  }
  return {r->sortie, r->erreur, r->fin.code ? static_cast<int>(*r->fin.code) : -1};
}

// Wine remet SystemRoot à C:\windows dans chaque processus qu'il crée : le rapport lancé par le
// test y trouve alors le PowerShell de wine, et non celui du SystemRoot de test. On le sonde avec
// le remplaçant lui-même, lancé directement avec la variable.
bool systemRootTransmis() {
  static const bool transmis = [] {
    outils::SystemRootTest racine;
    racine.comportement("env SystemRoot\n");
    plateforme::Commande cmd;
    cmd.programme = racine.powershell();
    cmd.variables = {{"SystemRoot", racine.racine()}};
    auto r = plateforme::executerSepare(commun::Contexte::fond(), cmd);
    if (!r) return false;
    auto recu = racine.environnementRecu();
    for (const auto& [nom, valeur] : recu)
      if (commun::minusculesAscii(nom) == "systemroot") return valeur == racine.racine();
    return false;
  }();
  return transmis;
}

std::string utf8(const fs::path& p) {
  const auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string titre(std::string_view nom) {
  const auto* a = tavelune::TrouverAnalyse(nom);
  return "\n===== " + a->Nom + " : " + a->Description + " =====\n";
}

// Les douze titres, dans l'ordre, et eux seuls.
void verifierTitres(const std::string& corps) {
  std::size_t depuis = 0;
  for (const auto nom : tavelune::ordreInventaire) {
    const auto p = corps.find(titre(nom), depuis);
    ASSERT_NE(p, std::string::npos) << nom << "\n" << corps;
    depuis = p + 1;
  }
  std::size_t titres = 0;
  for (auto p = corps.find("\n===== "); p != std::string::npos; p = corps.find("\n===== ", p + 1)) ++titres;
  EXPECT_EQ(titres, tavelune::ordreInventaire.size());
}

// Vérifie la ligne d'en-tête et rend le reste du rapport.
std::string apresEnTete(const std::string& rapport) {
  const auto fin = rapport.find('\n');
  EXPECT_NE(fin, std::string::npos) << rapport;
  if (fin == std::string::npos) return {};
  const std::string debut = "Tave'Lune 0.3.1 — " + plateforme::nomMachine() + " — ";
  const std::string ligne = rapport.substr(0, fin);
  EXPECT_TRUE(commun::commencePar(ligne, debut)) << ligne;
  if (commun::commencePar(ligne, debut)) {
    // Date RFC 3339 à la seconde, avec le décalage de la zone locale (Z en UTC).
    const std::string quand = ligne.substr(debut.size());
    auto i = commun::lireRfc3339(quand);
    EXPECT_TRUE(i) << quand;
    if (i) {
      EXPECT_EQ(commun::texteRfc3339Secondes(*i), quand);
      EXPECT_EQ(commun::texteRfc3339Secondes(commun::Instant::local(i->temps)), quand);
    }
  }
  return rapport.substr(fin + 1);
}

TEST(Rapport, SansPowerShellChaqueSectionPorteSonEchec) {
  outils::DossierTemporaire dossier, racineVide;
  const std::string sortie = utf8(dossier.chemin() / "rapport é.txt");
  const auto e = lancerRapport({"-sortie", sortie}, racineVide.texte());
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_EQ(e.erreur, "");
  EXPECT_EQ(e.sortie, annonce + "Rapport écrit : " + sortie + "\n");

  // Le même échec que celui du lanceur sous ce SystemRoot.
  outils::VariableTemporaire systemRoot("SystemRoot", racineVide.texte());
  const auto echec = tavelune::powershell(commun::Contexte::fond(), "x");
  ASSERT_FALSE(echec);
  std::string attendu;
  for (const auto nom : tavelune::ordreInventaire) attendu += titre(nom) + "(échec : " + echec.error().texte() + ")\n";
  const std::string corps = apresEnTete(outils::lireFichier(dossier.chemin() / "rapport é.txt"));
  verifierTitres(corps);

  if constexpr (modesPosix) {
    const auto droits = fs::status(dossier.chemin() / "rapport é.txt").permissions();
    EXPECT_EQ(droits & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  if (!systemRootTransmis()) GTEST_SKIP() << "SystemRoot non transmis à l'enfant (wine) : sections non vérifiées";
  EXPECT_EQ(corps, attendu);
}

TEST(Rapport, AvecLeRemplacantChaqueSectionPorteSaSortie) {
  outils::SystemRootTest racine;
  racine.comportement("sortie  inventaire factice\\n\n");
  outils::DossierTemporaire dossier;
  const std::string sortie = utf8(dossier.chemin() / "r.txt");
  // Un fichier déjà là, plus long : son contenu est remplacé en entier.
  outils::ecrireFichier(dossier.chemin() / "r.txt", std::string(100000, 'x'));
  const auto e = lancerRapport({"-sortie", sortie}, racine.racine());
  EXPECT_EQ(e.code, 0) << e.erreur;
  EXPECT_EQ(e.sortie, annonce + "Rapport écrit : " + sortie + "\n");
  const std::string corps = apresEnTete(outils::lireFichier(dossier.chemin() / "r.txt"));
  verifierTitres(corps);
  EXPECT_EQ(corps.find("xxx"), std::string::npos);
  if (!systemRootTransmis()) GTEST_SKIP() << "SystemRoot non transmis à l'enfant (wine) : sections non vérifiées";
  std::string attendu;
  for (const auto nom : tavelune::ordreInventaire) attendu += titre(nom) + "inventaire factice\n";
  EXPECT_EQ(corps, attendu);
  // Le remplaçant a bien reçu un script du catalogue (le dernier de l'ordre).
  const auto recus = racine.argumentsRecus();
  ASSERT_FALSE(recus.empty());
  EXPECT_EQ(recus.back(), std::string(tavelune::prefixePowerShell) +
                              std::string(tavelune::scriptAnalyse(tavelune::ordreInventaire.back())));
}

TEST(Rapport, DossierAbsentErreurDuSystemeEtRienDEcrit) {
  outils::DossierTemporaire dossier, racineVide;
  const fs::path absent = dossier.chemin() / "absent";
  const std::string sortie = utf8(absent / "r.txt");
  const auto e = lancerRapport({"-sortie", sortie}, racineVide.texte());
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.sortie, annonce) << "pas de message de réussite";
  const auto attendue = plateforme::ecrireFichierPrive(sortie, "x");
  ASSERT_TRUE(attendue);
  EXPECT_EQ(e.erreur, "Erreur : " + attendue->texte() + "\n");
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_TRUE(fs::is_empty(dossier.chemin()));
}

TEST(Rapport, SansDrapeauLeFichierEstACoteDeLExecutable) {
  outils::DossierTemporaire racineVide;
  const fs::path dossierExe = fs::path(outils::cheminNatif(TAVELUNE_EXE)).parent_path();
  const auto minute = [] {
    const auto d = commun::decouperLocal(std::chrono::system_clock::now());
    char t[32];
    std::snprintf(t, sizeof t, "%04d%02d%02d-%02d%02d", d.annee, d.mois, d.jour, d.heure, d.minute);
    return std::string(t);
  };
  const std::string avant = minute();
  const auto e = lancerRapport({}, racineVide.texte());
  const std::string apres = minute();
  EXPECT_EQ(e.code, 0) << e.erreur;
  // Le nom est celui de la minute du lancement : l'une des deux minutes qui l'encadrent.
  std::optional<fs::path> trouve;
  for (const auto& m : {avant, apres}) {
    const fs::path p = dossierExe / ("tavelune-" + plateforme::nomMachine() + "-" + m + ".txt");
    if (!trouve && fs::exists(p)) trouve = p;
  }
  ASSERT_TRUE(trouve) << e.sortie;
  EXPECT_EQ(e.sortie, annonce + "Rapport écrit : " + dossierExe.string() + plateforme::separateur +
                          trouve->filename().string() + "\n");
  EXPECT_TRUE(commun::commencePar(outils::lireFichier(*trouve), "Tave'Lune 0.3.1 — "));
  fs::remove(*trouve);
}

// L'écriture elle-même : création en 0600, remplacement qui garde le mode, contenu entier.
TEST(FichierPrive, CreeRemplaceEtEchoue) {
  outils::DossierTemporaire dossier;
  const fs::path p = dossier.chemin() / "f.txt";
  ASSERT_FALSE(plateforme::ecrireFichierPrive(utf8(p), std::string("a\0b\n", 4)));
  EXPECT_EQ(outils::lireFichier(p), std::string("a\0b\n", 4));
  ASSERT_FALSE(plateforme::ecrireFichierPrive(utf8(p), ""));
  EXPECT_EQ(outils::lireFichier(p), "");
  if constexpr (modesPosix) {
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_FALSE(plateforme::ecrireFichierPrive(utf8(p), "nouveau"));
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  const std::string grand(3 << 20, 'z');
  ASSERT_FALSE(plateforme::ecrireFichierPrive(utf8(p), grand));
  EXPECT_EQ(outils::lireFichier(p), grand);

  // Un dossier n'est pas un fichier ; le chemin figure dans l'erreur.
  const auto err = plateforme::ecrireFichierPrive(dossier.texte(), "x");
  ASSERT_TRUE(err);
  EXPECT_NE(err->texte().find(dossier.texte()), std::string::npos) << err->texte();
  EXPECT_TRUE(plateforme::ecrireFichierPrive(std::string("a\0b", 3), "x"));
}

}  // namespace

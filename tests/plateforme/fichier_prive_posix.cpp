// Dossiers privés sous POSIX : les attaques d'un autre utilisateur qui peut écrire à côté (lien
// planté à la place d'un dossier ou d'un fichier, dossier ouvert à tous ou à un autre). Les essais
// tournent souvent en root, qui ouvre tout : chaque refus vient donc de nos contrôles, pas du système.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "plateforme/fichier_prive.hpp"

namespace fs = std::filesystem;

namespace {

unsigned mode(const fs::path& p) {
  struct stat s {};
  EXPECT_EQ(::lstat(p.c_str(), &s), 0) << p;
  return s.st_mode & 07777;
}

class DossierPrivePosix : public ::testing::Test {
 protected:
  outils::DossierTemporaire tmp;
  // Ce qu'un autre utilisateur voudrait faire écraser ou remplir.
  outils::DossierTemporaire ailleurs;
  fs::path victime = ailleurs.chemin() / "victime";
  void SetUp() override { outils::ecrireFichier(victime, "à garder\n"); }
};

TEST_F(DossierPrivePosix, CreesEn0700MemeSousUnMasqueLarge) {
  // Un masque qui ôterait le droit d'écrire : le mode posé reste exactement 0700.
  const mode_t avant = ::umask(0277);
  auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {"a", "b"});
  ::umask(avant);
  ASSERT_TRUE(d) << d.error().texte();
  EXPECT_EQ(mode(tmp.chemin() / "a"), 0700u);
  EXPECT_EQ(mode(tmp.chemin() / "a" / "b"), 0700u);
  ASSERT_TRUE(d->creerFichier("f", "x").value_or(false));
  ASSERT_FALSE(d->remplacerFichier("g", "y"));
  EXPECT_EQ(mode(tmp.chemin() / "a" / "b" / "f") & 077, 0u);
  EXPECT_EQ(mode(tmp.chemin() / "a" / "b" / "g") & 077, 0u);
}

TEST_F(DossierPrivePosix, FichiersEn0600) {
  auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {"p"});
  ASSERT_TRUE(d) << d.error().texte();
  ASSERT_TRUE(d->creerFichier("f", "x").value_or(false));
  ASSERT_FALSE(d->remplacerFichier("g", "y"));
  EXPECT_EQ(mode(tmp.chemin() / "p" / "f"), 0600u);
  EXPECT_EQ(mode(tmp.chemin() / "p" / "g"), 0600u);
}

// Un dossier existant ouvert au groupe ou aux autres est refusé avec la commande qui le répare.
TEST_F(DossierPrivePosix, ModeOuvertAuxAutresRefuse) {
  struct Cas {
    mode_t mode;
    bool accepte;
  };
  const std::vector<Cas> cas = {{0700, true}, {0755, false}, {0750, false}, {0701, false},
                                {0710, false}, {0777, false}, {01777, false}};
  for (const auto& c : cas) {
    const fs::path p = tmp.chemin() / "p";
    fs::remove_all(p);
    ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    // Le refus porte aussi sur un dossier du milieu, pas seulement sur le dernier.
    auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {"p", "ecrans"});
    EXPECT_EQ(d.has_value(), c.accepte) << std::oct << c.mode;
    if (c.accepte) continue;
    char m[8];
    std::snprintf(m, sizeof m, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(d.error().texte(), "le dossier « " + p.string() + " » est ouvert à d'autres utilisateurs (mode " + m +
                                     ") : faites « chmod 700 " + p.string() + " » puis recommencez");
    EXPECT_FALSE(fs::exists(p / "ecrans")) << "rien n'est créé sous un dossier refusé";
    EXPECT_EQ(mode(p), static_cast<unsigned>(c.mode)) << "le mode n'est pas changé en douce";
  }
}

// Un lien planté à la place du dossier n'est pas suivi, même vers un dossier conforme.
TEST_F(DossierPrivePosix, LienALaPlaceDuDossierRefuse) {
  ASSERT_EQ(::chmod(ailleurs.chemin().c_str(), 0700), 0);
  fs::create_directory_symlink(ailleurs.chemin(), tmp.chemin() / "p");
  fs::create_symlink(tmp.chemin() / "absent", tmp.chemin() / "pendant");
  for (const std::string nom : {"p", "pendant"}) {
    auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {nom, "ecrans"});
    ASSERT_FALSE(d) << nom;
    EXPECT_EQ(d.error().texte(), "« " + (tmp.chemin() / nom).string() +
                                     " » est un lien, pas un dossier : retirez ce lien, le dossier sera recréé à "
                                     "votre nom en 0700");
  }
  EXPECT_FALSE(fs::exists(ailleurs.chemin() / "ecrans"));
  EXPECT_FALSE(fs::exists(tmp.chemin() / "absent"));
  EXPECT_TRUE(fs::is_symlink(tmp.chemin() / "p"));
}

// Un dossier à un autre utilisateur, même en 0700 : refusé (root seul peut en fabriquer un ici).
TEST_F(DossierPrivePosix, DossierAUnAutreRefuse) {
  if (::geteuid() != 0) GTEST_SKIP() << "changer de propriétaire demande root";
  const fs::path p = tmp.chemin() / "p";
  ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
  ASSERT_EQ(::chown(p.c_str(), 54321, 54321), 0);
  auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {"p"});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().texte(), "le dossier « " + p.string() +
                                   " » appartient à un autre utilisateur (uid 54321) : retirez-le ou renommez-le, "
                                   "il sera recréé à votre nom en 0700");
}

// Un lien planté au nom d'une capture : le nom compte comme pris, la cible n'est ni créée ni écrasée.
TEST_F(DossierPrivePosix, CreationNeSuitPasUnLienPlante) {
  auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {"p"});
  ASSERT_TRUE(d) << d.error().texte();
  fs::create_symlink(victime, tmp.chemin() / "p" / "ecran.jpg");
  fs::create_symlink(ailleurs.chemin() / "neuf", tmp.chemin() / "p" / "pendant.jpg");
  for (const char* nom : {"ecran.jpg", "pendant.jpg"}) {
    auto c = d->creerFichier(nom, "capture");
    ASSERT_TRUE(c) << c.error().texte();
    EXPECT_FALSE(*c) << nom;
  }
  EXPECT_EQ(outils::lireFichier(victime), "à garder\n");
  EXPECT_FALSE(fs::exists(ailleurs.chemin() / "neuf"));
}

// Un lien planté au nom du jeton : remplacé par un vrai fichier, sa cible intacte.
TEST_F(DossierPrivePosix, RemplacementNeSuitPasUnLienPlante) {
  auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {"p"});
  ASSERT_TRUE(d) << d.error().texte();
  const fs::path jeton = tmp.chemin() / "p" / "jeton-operateur";
  fs::create_symlink(victime, jeton);
  ASSERT_FALSE(d->remplacerFichier("jeton-operateur", "secret\n"));
  EXPECT_EQ(outils::lireFichier(victime), "à garder\n");
  EXPECT_FALSE(fs::is_symlink(jeton));
  EXPECT_EQ(outils::lireFichier(jeton), "secret\n");
  EXPECT_EQ(mode(jeton), 0600u);
}

// Le dossier vérifié reste celui où l'on écrit : renommé et remplacé par un lien après
// l'ouverture, il reçoit toujours les fichiers, et le lien ne mène à rien d'écrit.
TEST_F(DossierPrivePosix, UnDossierEchangeApresVerificationNeDetournePas) {
  auto d = plateforme::DossierPrive::ouvrir(tmp.texte(), {"p"});
  ASSERT_TRUE(d) << d.error().texte();
  fs::rename(tmp.chemin() / "p", tmp.chemin() / "deplace");
  fs::create_directory_symlink(ailleurs.chemin(), tmp.chemin() / "p");
  ASSERT_TRUE(d->creerFichier("f", "x").value_or(false));
  ASSERT_FALSE(d->remplacerFichier("g", "y"));
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "deplace" / "f"), "x");
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "deplace" / "g"), "y");
  EXPECT_FALSE(fs::exists(ailleurs.chemin() / "f"));
  EXPECT_FALSE(fs::exists(ailleurs.chemin() / "g"));
}

// La base est de confiance : un dossier personnel qui est un lien (courant) est suivi.
TEST_F(DossierPrivePosix, BaseSuivieSiCEstUnLien) {
  fs::create_directory_symlink(ailleurs.chemin(), tmp.chemin() / "maison");
  auto d = plateforme::DossierPrive::ouvrir((tmp.chemin() / "maison").string(), {".tavelune"});
  ASSERT_TRUE(d) << d.error().texte();
  EXPECT_TRUE(fs::is_directory(ailleurs.chemin() / ".tavelune"));
}

}  // namespace

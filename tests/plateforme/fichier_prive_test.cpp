// Dossiers privés vérifiés et fichiers créés dedans : ce qui vaut sur les deux systèmes.
#include "plateforme/fichier_prive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "plateforme/systeme.hpp"

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::vector<std::string> noms(const fs::path& dossier) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(dossier)) r.push_back(utf8(e.path().filename()));
  std::sort(r.begin(), r.end());
  return r;
}

class DossierPriveTest : public ::testing::Test {
 protected:
  outils::DossierTemporaire tmp;
  std::string base() const { return utf8(tmp.chemin()); }
};

TEST_F(DossierPriveTest, CreeLesElementsManquantsEtLesRouvre) {
  auto d = plateforme::DossierPrive::ouvrir(base(), {".tavelune", "ecrans"});
  ASSERT_TRUE(d) << d.error().texte();
  const std::string attendu = base() + plateforme::separateur + ".tavelune" + plateforme::separateur + "ecrans";
  EXPECT_EQ(d->chemin(), attendu);
  EXPECT_EQ(d->cheminDe("x.jpg"), attendu + plateforme::separateur + "x.jpg");
  EXPECT_TRUE(fs::is_directory(tmp.chemin() / ".tavelune" / "ecrans"));
  // Déjà là et conformes : rouverts tels quels.
  auto encore = plateforme::DossierPrive::ouvrir(base() + plateforme::separateur, {".tavelune", "ecrans"});
  ASSERT_TRUE(encore) << encore.error().texte();
  EXPECT_EQ(encore->chemin(), attendu);
}

TEST_F(DossierPriveTest, CreationExclusiveJamaisDEcrasement) {
  auto d = plateforme::DossierPrive::ouvrir(base(), {"p"});
  ASSERT_TRUE(d) << d.error().texte();
  auto cree = d->creerFichier("a.jpg", std::string("\xFF\xD8\0z", 4));
  ASSERT_TRUE(cree) << cree.error().texte();
  EXPECT_TRUE(*cree);
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "p" / "a.jpg"), std::string("\xFF\xD8\0z", 4));
  // Le même nom une seconde fois : faux, et le premier contenu reste.
  cree = d->creerFichier("a.jpg", "autre");
  ASSERT_TRUE(cree) << cree.error().texte();
  EXPECT_FALSE(*cree);
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "p" / "a.jpg"), std::string("\xFF\xD8\0z", 4));
  // Un sous-dossier du même nom compte aussi comme pris.
  fs::create_directory(tmp.chemin() / "p" / "d");
  cree = d->creerFichier("d", "x");
  ASSERT_TRUE(cree) << cree.error().texte();
  EXPECT_FALSE(*cree);
}

TEST_F(DossierPriveTest, RemplacementParRenommageSansReste) {
  auto d = plateforme::DossierPrive::ouvrir(base(), {"p"});
  ASSERT_TRUE(d) << d.error().texte();
  ASSERT_FALSE(d->remplacerFichier("jeton", "premier\n"));
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "p" / "jeton"), "premier\n");
  const std::string grand(3 << 20, 'g');
  ASSERT_FALSE(d->remplacerFichier("jeton", grand));
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "p" / "jeton"), grand);
  ASSERT_FALSE(d->remplacerFichier("jeton", ""));
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "p" / "jeton"), "");
  // Aucun temporaire laissé derrière.
  EXPECT_EQ(noms(tmp.chemin() / "p"), std::vector<std::string>{"jeton"});
  // Un dossier à ce nom ne se remplace pas : erreur avec le chemin, temporaire retiré.
  fs::create_directory(tmp.chemin() / "p" / "sous");
  outils::ecrireFichier(tmp.chemin() / "p" / "sous" / "f", "x");
  const auto e = d->remplacerFichier("sous", "x");
  ASSERT_TRUE(e);
  EXPECT_NE(e->texte().find(d->cheminDe("sous")), std::string::npos) << e->texte();
  EXPECT_EQ(noms(tmp.chemin() / "p"), (std::vector<std::string>{"jeton", "sous"}));
}

TEST_F(DossierPriveTest, NomsQuiNeSontPasUnNomSeul) {
  auto d = plateforme::DossierPrive::ouvrir(base(), {"p"});
  ASSERT_TRUE(d) << d.error().texte();
  std::vector<std::string> mauvais = {"", ".", "..", "a/b", "../x", std::string("a\0b", 3)};
  if (plateforme::separateur == '\\') {
    // Ce que Windows relirait autrement : autre dossier, flux, point ou blanc final ôtés.
    for (const char* n : {"a\\b", "x.jpg:flux", "x.jpg.", "x.jpg ", "C:x", "a*b"}) mauvais.push_back(n);
  }
  for (const auto& n : mauvais) {
    const auto c = d->creerFichier(n, "x");
    ASSERT_FALSE(c) << n;
    EXPECT_TRUE(commun::commencePar(c.error().texte(), "nom de fichier invalide : ")) << c.error().texte();
    const auto r = d->remplacerFichier(n, "x");
    ASSERT_TRUE(r) << n;
    EXPECT_TRUE(commun::commencePar(r->texte(), "nom de fichier invalide : ")) << r->texte();
    const auto o = plateforme::DossierPrive::ouvrir(base(), {"p", n});
    ASSERT_FALSE(o) << n;
    EXPECT_TRUE(commun::commencePar(o.error().texte(), "nom de dossier invalide : ")) << o.error().texte();
  }
  EXPECT_TRUE(fs::is_empty(tmp.chemin() / "p"));
  EXPECT_EQ(noms(tmp.chemin()), std::vector<std::string>{"p"});
  EXPECT_FALSE(plateforme::DossierPrive::ouvrir(base(), {}));
}

TEST_F(DossierPriveTest, CeQuiNEstPasUnDossier) {
  outils::ecrireFichier(tmp.chemin() / "fichier", "x");
  // Un élément qui est un fichier : refus qui dit quoi faire, le fichier reste.
  auto r = plateforme::DossierPrive::ouvrir(base(), {"fichier", "sous"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texte().find("« " + base() + plateforme::separateur + "fichier » n'est pas un dossier : "), 0u)
      << r.error().texte();
  EXPECT_EQ(outils::lireFichier(tmp.chemin() / "fichier"), "x");
  // Une base absente ou qui est un fichier : rien n'est créé.
  for (const std::string& b : {base() + plateforme::separateur + "absente", base() + plateforme::separateur + "fichier"}) {
    r = plateforme::DossierPrive::ouvrir(b, {"sous"});
    ASSERT_FALSE(r) << b;
    EXPECT_TRUE(commun::commencePar(r.error().texte(), "ouverture du dossier « " + b + " » : ")) << r.error().texte();
  }
  EXPECT_EQ(noms(tmp.chemin()), std::vector<std::string>{"fichier"});
}

}  // namespace

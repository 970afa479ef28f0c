#include "plateforme/fichiers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "outils/dossier_temporaire.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

fs::path chemin(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Les étapes d'un parcours : chemin relatif à la racine (« . » pour elle), « ! » devant un rapport d'erreur.
std::vector<std::string> etapes(const std::string& racine) {
  std::vector<std::string> r;
  plateforme::Parcours p(racine);
  while (p.avancer()) {
    std::string c = p.erreur() ? "!" : "";
    if (p.chemin() == racine) {
      c += ".";
    } else {
      EXPECT_EQ(p.chemin().rfind(racine, 0), 0u) << p.chemin();
      c += fs::path(chemin(p.chemin())).lexically_relative(chemin(racine)).generic_string();
      EXPECT_EQ(p.nom(), utf8(chemin(p.chemin()).filename()));
    }
    if (!p.erreur() && p.estDossier()) c += "/";
    r.push_back(c);
  }
  return r;
}

class ArbreTemporaire : public ::testing::Test {
 protected:
  outils::DossierTemporaire tmp;
  std::string racine() const { return utf8(tmp.chemin()); }
  void fichier(const std::string& relatif, const std::string& contenu = "") const {
    fs::create_directories((tmp.chemin() / chemin(relatif)).parent_path());
    outils::ecrireFichier(tmp.chemin() / chemin(relatif), contenu);
  }
};

TEST_F(ArbreTemporaire, ProfondeurDAbordDansLOrdreDesOctets) {
  fichier("b/z.txt");
  fichier("b/a/1");
  fichier("C");  // sous Windows, « B » et « b » seraient le même nom
  fichier("a.b");
  fichier("a-b");
  fichier("été");
  fichier("a/x");
  fs::create_directory(tmp.chemin() / "vide");
  const std::vector<std::string> attendu = {"./", "C", "a/", "a/x", "a-b", "a.b", "b/", "b/a/", "b/a/1", "b/z.txt",
                                            "vide/", "été"};
  EXPECT_EQ(etapes(racine()), attendu);
}

TEST_F(ArbreTemporaire, RacineAbsenteOuFichier) {
  EXPECT_EQ(etapes(racine() + "/absent"), std::vector<std::string>{"!."});
  fichier("seul.txt", "abc");
  const std::string f = utf8(tmp.chemin() / "seul.txt");
  plateforme::Parcours p(f);
  ASSERT_TRUE(p.avancer());
  EXPECT_FALSE(p.erreur());
  EXPECT_EQ(p.nom(), "seul.txt");
  EXPECT_FALSE(p.estDossier());
  ASSERT_TRUE(p.details());
  EXPECT_EQ(p.details()->taille, 3u);
  EXPECT_FALSE(p.avancer());
}

TEST_F(ArbreTemporaire, RacineAvecSeparateurFinal) {
  fichier("x");
  plateforme::Parcours p(racine() + "/");
  ASSERT_TRUE(p.avancer());
  ASSERT_TRUE(p.avancer());
  EXPECT_EQ(p.chemin(), racine() + "/x");
}

TEST_F(ArbreTemporaire, ArborescenceProfonde) {
  // Plus profonde que le nombre de dossiers gardés ouverts : les plus bas passent par leur chemin.
  std::string rel;
  for (int i = 0; i < 100; ++i) rel += "d/";
  fichier(rel + "fond.txt", "12");
  const auto e = etapes(racine());
  ASSERT_EQ(e.size(), 102u);
  EXPECT_EQ(e.back(), rel + "fond.txt");
  plateforme::Parcours p(racine());
  while (p.avancer() && p.nom() != "fond.txt") {
  }
  ASSERT_TRUE(p.details());
  EXPECT_EQ(p.details()->taille, 2u);
}

TEST_F(ArbreTemporaire, LireDossierDetails) {
  fichier("f.txt", "12345");
  fs::create_directory(tmp.chemin() / "d");
  auto r = plateforme::lireDossier(racine());
  ASSERT_TRUE(r) << r.error().texte();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].nom, "d");
  ASSERT_TRUE((*r)[0].details);
  EXPECT_TRUE((*r)[0].details->dossier);
  EXPECT_EQ((*r)[1].nom, "f.txt");
  ASSERT_TRUE((*r)[1].details);
  EXPECT_FALSE((*r)[1].details->dossier);
  EXPECT_EQ((*r)[1].details->taille, 5u);
  const auto ecart = std::chrono::system_clock::now() - (*r)[1].details->modification;
  EXPECT_LT(std::chrono::abs(ecart), std::chrono::hours(1));

  EXPECT_FALSE(plateforme::lireDossier(racine() + "/absent"));
  EXPECT_FALSE(plateforme::lireDossier(utf8(tmp.chemin() / "f.txt")));
}

TEST_F(ArbreTemporaire, FichierLuParMorceaux) {
  fichier("f", "abcdefgh");
  auto f = plateforme::FichierLu::ouvrir(utf8(tmp.chemin() / "f"));
  ASSERT_TRUE(f) << f.error().texte();
  EXPECT_EQ(f->details()->taille, 8u);
  EXPECT_EQ(*f->lire(3), "abc");
  EXPECT_EQ(*f->lire(100), "defgh");
  EXPECT_EQ(*f->lire(100), "");
  auto absent = plateforme::FichierLu::ouvrir(racine() + "/absent");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().texte().find("absent"), std::string::npos);
  auto d = plateforme::FichierLu::ouvrir(racine());
  ASSERT_TRUE(d) << d.error().texte();
  EXPECT_TRUE(d->details()->dossier);
}

// Le chemin réel du fichier ouvert : le sien, avec son nom long.
TEST_F(ArbreTemporaire, CheminFinalDuFichierOuvert) {
  fichier("Un nom long.config", "x");
  const fs::path p = tmp.chemin() / "Un nom long.config";
  auto f = plateforme::FichierLu::ouvrir(utf8(p));
  ASSERT_TRUE(f) << f.error().texte();
  auto c = f->cheminFinal();
  ASSERT_TRUE(c) << c.error().texte();
#ifdef _WIN32
  // Sous wine, le dossier temporaire peut être vu sous une autre lettre : le nom seul se compare.
  EXPECT_TRUE(c->ends_with("\\Un nom long.config")) << *c;
  EXPECT_FALSE(c->starts_with("\\\\?\\")) << *c;
#else
  EXPECT_EQ(*c, fs::canonical(p).string());
#endif
}

#ifndef _WIN32
// Le chemin réel à travers un lien est celui de la cible ; un fichier supprimé depuis
// l'ouverture n'a plus de chemin réel, et on ne lui en invente pas un.
TEST_F(ArbreTemporaire, CheminFinalSuitLeLienEtRefuseUnFichierSupprime) {
  fichier("cible.key", "x");
  fs::create_symlink(tmp.chemin() / "cible.key", tmp.chemin() / "lien.txt");
  auto f = plateforme::FichierLu::ouvrir(utf8(tmp.chemin() / "lien.txt"));
  ASSERT_TRUE(f) << f.error().texte();
  auto c = f->cheminFinal();
  ASSERT_TRUE(c) << c.error().texte();
  EXPECT_EQ(*c, fs::canonical(tmp.chemin() / "cible.key").string());
  fs::remove(tmp.chemin() / "cible.key");
  c = f->cheminFinal();
  ASSERT_FALSE(c) << *c;
  EXPECT_EQ(c.error().texte(), "chemin réel du fichier introuvable : le fichier a été supprimé");
}

TEST_F(ArbreTemporaire, LienVersUnDossierDonneMaisPasSuivi) {
  outils::DossierTemporaire ailleurs;
  outils::ecrireFichier(ailleurs.chemin() / "cache.log", "x");
  fs::create_directory_symlink(ailleurs.chemin(), tmp.chemin() / "lien");
  fichier("z");
  EXPECT_EQ(etapes(racine()), (std::vector<std::string>{"./", "lien", "z"}));
  plateforme::Parcours p(racine());
  ASSERT_TRUE(p.avancer());
  ASSERT_TRUE(p.avancer());
  ASSERT_TRUE(p.details());
  EXPECT_TRUE(p.details()->lien);
  EXPECT_FALSE(p.details()->dossier);
  // Une racine qui est un lien n'est pas suivie non plus.
  EXPECT_EQ(etapes(utf8(tmp.chemin() / "lien")), std::vector<std::string>{"."});
}

TEST_F(ArbreTemporaire, DossierIlliblePasseApresSonEntree) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lit tous les dossiers";
  fichier("a/secret");
  fichier("b");
  ::chmod((tmp.chemin() / "a").c_str(), 0);
  EXPECT_EQ(etapes(racine()), (std::vector<std::string>{"./", "a/", "!a", "b"}));
  ::chmod((tmp.chemin() / "a").c_str(), 0700);
}

TEST_F(ArbreTemporaire, TubeNommeNeBloquePas) {
  const fs::path tube = tmp.chemin() / "tube";
  ASSERT_EQ(::mkfifo(tube.c_str(), 0600), 0);
  auto f = plateforme::FichierLu::ouvrir(tube.string());
  ASSERT_TRUE(f) << f.error().texte();
  // Sans écrivain, la lecture finit aussitôt au lieu d'attendre.
  auto lu = f->lire(10);
  ASSERT_TRUE(lu) << lu.error().texte();
  EXPECT_EQ(*lu, "");
}
#endif

}  // namespace

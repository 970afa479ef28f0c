#include "analyses/fichiers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "analyses/scripts_embarques.hpp"
#include "commun/contexte.hpp"
#include "commun/format.hpp"
#include "commun/instant.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/outil_factice.hpp"
#include "outils/systemroot.hpp"

using namespace tavelune;
namespace fs = std::filesystem;

namespace {

const commun::Contexte fond;

std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// L'heure de modification d'une entrée en heure locale, lue par la bibliothèque standard.
std::string heureDe(const fs::path& p) {
  const auto t = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  const commun::DateHeure d =
      commun::decouperLocal(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
  char s[32];
  std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d", d.annee, d.mois, d.jour, d.heure, d.minute);
  return s;
}

void fichier(const fs::path& p, const std::string& contenu) { outils::ecrireFichier(p, contenu); }

void dossier(const fs::path& p) { fs::create_directories(p); }

std::string ligne(const char* sorte, const std::string& taille, const fs::path& p) {
  char t[64];
  std::snprintf(t, sizeof t, "%-8s %14s  ", sorte, taille.c_str());
  return t + heureDe(p) + "  " + utf8(p.filename()) + "\n";
}

std::string ligneTrouvee(std::uint64_t taille, const std::string& chemin) {
  char t[32];
  std::snprintf(t, sizeof t, "%14llu  ", static_cast<unsigned long long>(taille));
  return t + heureDe(fs::path(std::u8string(chemin.begin(), chemin.end()))) + "  " + chemin;
}

// ——— Minuscules et motifs ———

TEST(Minuscules, UnicodeEtOctetsInvalides) {
  struct Cas {
    std::string entree, attendu;
  };
  const std::vector<Cas> cas = {
      {"RAPPORT.LOG", "rapport.log"},
      {"ÉTÉ Ça", "été ça"},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},        // pas de sigma final : correspondance simple
      {"İ", "i"},                      // I pointé : une seule lettre
      {"ǅ", "ǆ"},                      // casse de titre
      {"ДОКУМЕНТ", "документ"},
      {"Ａ", "ａ"},                      // pleine chasse
      {"𐐀", "𐐨"},                      // hors du plan de base
      {"a\xFF" "B", "a\xEF\xBF\xBD" "b"},  // octet invalide → U+FFFD
      {"ß", "ß"},
  };
  for (const auto& c : cas) EXPECT_EQ(minuscules(c.entree), c.attendu) << c.entree;
}

TEST(CorrespondMotif, RèglesDuShell) {
  struct Cas {
    std::string motif, nom;
    bool attendu;
  };
  const std::vector<Cas> cas = {
      {"abc", "abc", true},
      {"*", "abc", true},
      {"*", "", true},
      {"*c", "abc", true},
      {"a*", "a", true},
      {"a*", "abc", true},
      {"a*", "ab\\c", false},  // « * » ne passe pas un séparateur
      {"a*/b", "abc/b", true},  // « / » n'est pas un séparateur
      {"a*b*c*d*e*\\f", "axbxcxdxe\\f", true},
      {"a*b*c*d*e*\\f", "axbxcxdxexxx\\f", true},
      {"a*b*c*d*e*\\f", "axbxcxdxe\\xxx\\f", false},
      {"a*b*c*d*e*/f", "axbxcxdxe/xxx/f", true},
      {"a*b?c*x", "abxbbxdbxebxczzx", true},
      {"a*b?c*x", "abxbbxdbxebxczzy", false},
      {"ab[c]", "abc", true},
      {"ab[b-d]", "abc", true},
      {"ab[e-g]", "abc", false},
      {"ab[^c]", "abc", false},
      {"ab[^b-d]", "abc", false},
      {"ab[^e-g]", "abc", true},
      {"a?b", "a☺b", true},  // « ? » prend un caractère entier
      {"a[^a]b", "a☺b", true},
      {"a???b", "a☺b", false},
      {"a[^a][^a][^a]b", "a☺b", false},
      {"[a-ζ]*", "α", true},
      {"*[a-ζ]", "A", false},
      {"a?b", "a\\b", false},  // ni « ? »
      {"a\\b", "a\\b", true},  // la barre oblique inverse est un caractère ordinaire
      {"a\\*b", "a\\xb", true},
      {"[!a]", "!", true},  // « ! » n'exclut pas
      {"[!a]", "b", false},
      {"[x-]", "x", false},  // ensembles mal formés : rien ne correspond
      {"[-x]", "x", false},
      {"[]a]", "]", false},
      {"[a-]", "a", false},
      {"[", "a", false},
      {"[^", "a", false},
      {"a[", "a", false},
      {"*x[", "ax", false},
      {"a*[", "ab", false},
      {"[\xFF]", "\xFF", false},
      {"[a-b-c]", "a", false},
      {"*x", "xxx", true},
      {"*b", "a\\b", false},
      {"*a", "\\a", false},
      {"*.log", "a\\b.log", false},
      {"*bc*", "abcbc", true},
      {"*ab", "abab", true},
      {"*c", "c", true},
      {"*c*d", "xcycd", true},
      {"*c*d", "xc\\d", false},
      {"*.log", "rapport.log", true},
      {"*.log", "rapport.log.old", false},
      {"rapport.log", "rapport.log", true},
      {"rapport.log", "xrapport.log", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cas) EXPECT_EQ(correspondMotif(c.motif, c.nom), c.attendu) << c.motif << " / " << c.nom;
}

// ——— dossier ———

class Arbre : public ::testing::Test {
 protected:
  outils::DossierTemporaire tmp;
  std::string racine() const { return utf8(tmp.chemin()); }
};

TEST_F(Arbre, DossierLignesTrieesEtAlignees) {
  fichier(tmp.chemin() / "b.txt", "12345");
  dossier(tmp.chemin() / "a");
  fichier(tmp.chemin() / "C", std::string(123456, 'x'));
  auto r = listerDossier(fond, racine());
  ASSERT_TRUE(r) << r.error().texte();
  const fs::path d = tmp.chemin();
  EXPECT_EQ(*r, racine() + " (3 éléments)\n" + ligne("fichier", "123456", d / "C") + ligne("dossier", "-", d / "a") +
                    ligne("fichier", "5", d / "b.txt"));
}

TEST_F(Arbre, DossierAuDelaDeDeuxMille) {
  for (int i = 0; i < 2001; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%04d", i);
    outils::ecrireFichier(tmp.chemin() / n, "");
  }
  auto r = listerDossier(fond, racine());
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(r->rfind(racine() + " (2001 éléments)\n", 0), 0u);
  EXPECT_NE(r->find("  f1999\n"), std::string::npos);
  EXPECT_EQ(r->find("f2000"), std::string::npos);
  const std::string fin = "  f1999\n… 1 de plus\n";
  ASSERT_GE(r->size(), fin.size());
  EXPECT_EQ(r->substr(r->size() - fin.size()), fin);
  EXPECT_EQ(std::count(r->begin(), r->end(), '\n'), 2002);
}

TEST_F(Arbre, DossierErreurs) {
  EXPECT_EQ(listerDossier(fond, "").error().texte(), "indiquer un chemin");
  const std::string absent = racine() + "/absent";
  auto r = listerDossier(fond, absent);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texte().find(absent), std::string::npos) << r.error().texte();
  outils::ecrireFichier(tmp.chemin() / "f", "x");
  EXPECT_FALSE(listerDossier(fond, utf8(tmp.chemin() / "f")));
}

// ——— chercher ———

TEST(Chercher, FormatAttendu) {
  for (const std::string arg : {"", "C:\\", "|*.mdb", "C:\\|", "|"}) {
    auto r = chercherFichiers(fond, arg);
    ASSERT_FALSE(r) << arg;
    EXPECT_EQ(r.error().texte(), "format attendu : racine|motif, par exemple C:\\|*.mdb");
  }
}

TEST_F(Arbre, ChercherRacineAbsente) {
  auto r = chercherFichiers(fond, racine() + "/absent|*");
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "0 résultat(s), 0 entrées parcourues\n");
}

class ArbreRecherche : public Arbre {
 protected:
  void SetUp() override {
    fichier(tmp.chemin() / "b.log", "abc");
    fichier(tmp.chemin() / "A.LOG", "0123456789");
    dossier(tmp.chemin() / "sous");
    fichier(tmp.chemin() / "sous" / "c.log", "x");
    fichier(tmp.chemin() / "sous" / "d.txt", "x");
    fichier(tmp.chemin() / "sous" / "xa.log", "x");
    dossier(tmp.chemin() / "vide.log");
  }
  std::string chemin(const std::string& relatif) const {
    std::string c = utf8(tmp.chemin() / fs::path(relatif).make_preferred());
    return c;
  }
};

TEST_F(ArbreRecherche, FichiersParTailleDossiersEnsuite) {
  auto r = chercherFichiers(fond, racine() + "|*.LOG");
  ASSERT_TRUE(r) << r.error().texte();
  // Les tailles alignées à droite trient les fichiers par taille ; le dossier, sans taille, vient après.
  EXPECT_EQ(*r, "5 résultat(s), 8 entrées parcourues\n" + ligneTrouvee(1, chemin("sous/c.log")) + "\n" +
                    ligneTrouvee(1, chemin("sous/xa.log")) + "\n" + ligneTrouvee(3, chemin("b.log")) + "\n" +
                    ligneTrouvee(10, chemin("A.LOG")) + "\n" + chemin("vide.log"));
}

TEST_F(ArbreRecherche, SansJokerLeNomEntierEnMinuscules) {
  auto r = chercherFichiers(fond, racine() + "|a.log");
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "1 résultat(s), 8 entrées parcourues\n" + ligneTrouvee(10, chemin("A.LOG")));
}

TEST_F(ArbreRecherche, LaRacineEstUneEntree) {
  const std::string nom = utf8(tmp.chemin().filename());
  auto r = chercherFichiers(fond, racine() + "|" + nom);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "1 résultat(s), 8 entrées parcourues\n" + racine());
}

TEST_F(Arbre, ChercherMilleResultatsAuPlus) {
  for (int i = 0; i < 1005; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "f%04d.log", i);
    outils::ecrireFichier(tmp.chemin() / n, "");
  }
  auto r = chercherFichiers(fond, racine() + "|*.log");
  ASSERT_TRUE(r) << r.error().texte();
  // La racine, puis les 1000 premiers fichiers dans l'ordre des noms.
  EXPECT_EQ(r->rfind("1000 résultat(s), 1001 entrées parcourues\n", 0), 0u) << r->substr(0, 60);
  EXPECT_NE(r->find("f0999.log"), std::string::npos);
  EXPECT_EQ(r->find("f1000.log"), std::string::npos);
}

TEST_F(ArbreRecherche, ContexteTermineSansResultat) {
  auto annule = commun::avecAnnulation(fond);
  annule.annuler();
  auto r = chercherFichiers(annule, racine() + "|*");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().est(commun::Sorte::annulation));
  EXPECT_EQ(r.error().texte(), commun::erreurAnnulation().texte());
}

TEST_F(ArbreRecherche, InterruptionApresDesResultats) {
  auto annule = commun::avecAnnulation(fond);
  // Racine, A.LOG, b.log : la recherche s'arrête à l'entrée suivante.
  auto r = chercherFichiersSuivi(annule, racine() + "|*.log", [&](std::size_t n) {
    if (n == 3) annule.annuler();
  });
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "3 résultat(s), 3 entrées parcourues\n" + ligneTrouvee(3, chemin("b.log")) + "\n" +
                    ligneTrouvee(10, chemin("A.LOG")) + "\n(recherche interrompue : " +
                    commun::erreurAnnulation().texte() + ")");
}

// ——— lire ———

TEST_F(Arbre, LireCas) {
  const fs::path d = tmp.chemin();
  outils::ecrireFichier(d / "vide.txt", "");
  outils::ecrireFichier(d / "texte.txt", "ligne 1\r\nligne 2 é");
  outils::ecrireFichier(d / "utf16.txt", std::string("\xFF\xFE" "a\0b\0", 6));
  outils::ecrireFichier(d / "zero-loin.txt", std::string(8000, 'a') + std::string(1, '\0'));
  outils::ecrireFichier(d / "pile.txt", std::string(262'144, 'p'));
  outils::ecrireFichier(d / "gros.txt", std::string(307'200, 'g'));
  outils::ecrireFichier(d / "motdepasse.txt", "secret");
  fs::create_directory(d / "sous");
  struct Cas {
    std::string chemin;
    bool succes;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {"", false, "indiquer un chemin"},
      {utf8(d / "vide.txt"), true, ""},
      {utf8(d / "texte.txt"), true, "ligne 1\r\nligne 2 é"},
      {utf8(d / "utf16.txt"), true, "Fichier binaire (6 octets), contenu non affiché."},
      // Un zéro au-delà des 8000 premiers octets ne fait pas un fichier binaire.
      {utf8(d / "zero-loin.txt"), true, std::string(8000, 'a') + std::string(1, '\0')},
      {utf8(d / "pile.txt"), true, std::string(262'144, 'p')},
      {utf8(d / "gros.txt"), true, std::string(262'144, 'g') + "\n… (tronqué, 307200 octets au total)"},
      {utf8(d / "motdepasse.txt"), false, "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis"},
      // Refusé sur son nom seul, avant toute ouverture.
      {utf8(d / "absent" / "cle.pem"), false, "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis"},
      // Les autres noms sous lesquels Windows ouvre le même fichier : flux, points et blancs finaux.
      {utf8(d / "sauvegarde.kdbx::$DATA"), false, "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis"},
      {utf8(d / "sauvegarde.kdbx."), false, "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis"},
      {utf8(d / "cle.pem . "), false, "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis"},
      {"C:cle.pem:flux", false, "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis"},
      {utf8(d / "sous"), false, "c'est un dossier : utiliser l'analyse « dossier »"},
  };
  for (const auto& c : cas) {
    auto r = lireFichier(fond, c.chemin);
    ASSERT_EQ(r.has_value(), c.succes) << c.chemin;
    EXPECT_EQ(r ? *r : r.error().texte(), c.attendu) << c.chemin;
  }
  auto absent = lireFichier(fond, utf8(d / "absent.txt"));
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().texte().find("absent.txt"), std::string::npos) << absent.error().texte();
}

// ——— partages ———

class Partages : public ::testing::Test {
 protected:
  outils::SystemRootTest racine;
  outils::OutilFactice net{racine, "net.exe"};
};

TEST_F(Partages, MachineDistanteParNetView) {
  net.comportement("sortie \\r\\nPartag\\x82s sur \\\\\\\\SRV01\\r\\n\\r\\n\n");
  auto r = partages(fond, " \t\\\\SRV01\n");
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "Partagés sur \\\\SRV01");
  EXPECT_EQ(net.argumentsRecus(), (std::vector<std::string>{"view", "\\\\SRV01", "/all"}));
}

TEST_F(Partages, RegleDuResultat) {
  net.comportement("erreur Erreur syst\\x8Ame 53.\ncode 2\n");
  auto r = partages(fond, "poste-7.local");
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "Erreur système 53.");
  net.comportement("sortie  \\r\\n\ncode 2\n");
  r = partages(fond, "poste-7.local");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().texte(), "code de sortie 2");
}

TEST_F(Partages, NomsInvalidesSansLancement) {
  net.comportement("code 0\n");
  const std::vector<std::string> noms = {"poste 1", "-x", "a_b", "poste;calc", std::string(254, 'a'), "a\x01"};
  for (const std::string& nom : noms) {
    auto r = partages(fond, nom);
    ASSERT_FALSE(r) << nom;
    EXPECT_EQ(r.error().texte(), "nom de machine invalide : " + commun::citer(nom));
  }
  EXPECT_FALSE(net.aTourne());
  ASSERT_TRUE(partages(fond, std::string(253, 'a')));
  EXPECT_EQ(net.argumentsRecus()[1], "\\\\" + std::string(253, 'a'));
}

TEST_F(Partages, SansMachineLesPartagesLocaux) {
  for (const std::string arg : {"", "  ", "\\\\"}) {
    racine.comportement("sortie Name Path\n");
    net.comportement("code 0\n");
    auto r = partages(fond, arg);
    ASSERT_TRUE(r) << arg;
    EXPECT_EQ(*r, "Name Path");
    EXPECT_FALSE(net.aTourne());
    const auto args = racine.argumentsRecus();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args.back().find("Get-SmbShare"), std::string::npos);
    EXPECT_NE(args.back().find("Win32_MappedLogicalDisk"), std::string::npos);
  }
}

TEST(PartagesSansNet, EchecDuLancementRendu) {
  outils::SystemRootTest racine;  // sans net.exe dans System32
  auto r = partages(fond, "SRV01");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().texte().find("net.exe"), std::string::npos) << r.error().texte();
}

TEST(ScriptsFichiers, LeScriptDesPartagesEstEnregistre) {
  std::vector<ScriptEmbarque> s;
  ajouterScriptsFichiers(s);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_NE(s[0].texte.find("Out-String -Width 400"), std::string::npos);
}

}  // namespace

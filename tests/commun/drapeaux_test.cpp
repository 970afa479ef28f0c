#include "commun/drapeaux.hpp"
#include "commun/format.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using commun::Drapeaux;
using commun::Duree;
using commun::Sorte;
using Mots = std::vector<std::string>;

// Un jeu de drapeaux de chaque type, avec le flux d'erreur capturé.
struct Jeu {
  std::ostringstream erreurs;
  Drapeaux d{"essai", &erreurs};
  std::string& s = d.texte("s", "def", "un texte");
  std::int64_t& n = d.entier("n", 0, "un entier");
  Duree& du = d.duree("d", 0s, "une durée");
  bool& b = d.booleen("b", false, "un booléen");
  bool& oui = d.booleen("oui", true, "vrai par défaut");
};

constexpr std::string_view usageJeu =
    "Usage of essai:\n"
    "  -b\tun booléen\n"
    "  -d duration\n"
    "    \tune durée\n"
    "  -n int\n"
    "    \tun entier\n"
    "  -oui\n"
    "    \tvrai par défaut (default true)\n"
    "  -s string\n"
    "    \tun texte (default \"def\")\n";

struct CasAnalyse {
  Mots mots;
  Mots reste;
  std::string s = "def";
  std::int64_t n = 0;
  Duree du = 0s;
  bool b = false;
  bool oui = true;
  std::set<std::string> definis = {};
};

TEST(Drapeaux, AnalyseLesFormesEtSArreteOuIlFaut) {
  const std::vector<CasAnalyse> cas = {
      {.mots = {}, .reste = {}},
      {.mots = {"-s", "v", "x"}, .reste = {"x"}, .s = "v", .definis = {"s"}},
      {.mots = {"--s", "v"}, .reste = {}, .s = "v", .definis = {"s"}},
      {.mots = {"-s=v"}, .reste = {}, .s = "v", .definis = {"s"}},
      {.mots = {"--s=v"}, .reste = {}, .s = "v", .definis = {"s"}},
      {.mots = {"-s="}, .reste = {}, .s = "", .definis = {"s"}},
      {.mots = {"-s=a=b"}, .reste = {}, .s = "a=b", .definis = {"s"}},
      // Le mot suivant est pris même s'il ressemble à un drapeau.
      {.mots = {"-s", "-b"}, .reste = {}, .s = "-b", .definis = {"s"}},
      {.mots = {"-s", "--"}, .reste = {}, .s = "--", .definis = {"s"}},
      {.mots = {"-s=a", "-s=b"}, .reste = {}, .s = "b", .definis = {"s"}},
      {.mots = {"-b", "x"}, .reste = {"x"}, .b = true, .definis = {"b"}},
      {.mots = {"--b"}, .reste = {}, .b = true, .definis = {"b"}},
      // Un booléen ne prend pas le mot suivant : « false » devient le premier reste.
      {.mots = {"-b", "false", "-s=v"}, .reste = {"false", "-s=v"}, .b = true, .definis = {"b"}},
      {.mots = {"-oui=false"}, .reste = {}, .oui = false, .definis = {"oui"}},
      {.mots = {"-oui=0", "-b=1"}, .reste = {}, .b = true, .oui = false, .definis = {"oui", "b"}},
      {.mots = {"-n", "-12"}, .reste = {}, .n = -12, .definis = {"n"}},
      {.mots = {"-n=0"}, .reste = {}, .n = 0, .definis = {"n"}},
      {.mots = {"-d", "1h30m"}, .reste = {}, .du = 90min, .definis = {"d"}},
      {.mots = {"-d=-1.5s"}, .reste = {}, .du = -1500ms, .definis = {"d"}},
      // Fin des drapeaux : « - » seul, « -- » (consommé), un mot ordinaire, un mot vide.
      {.mots = {"-", "-b"}, .reste = {"-", "-b"}},
      {.mots = {"-b", "--", "-s", "x"}, .reste = {"-s", "x"}, .b = true, .definis = {"b"}},
      {.mots = {"--", "--"}, .reste = {"--"}},
      {.mots = {"x", "-b"}, .reste = {"x", "-b"}},
      {.mots = {"", "-b"}, .reste = {"", "-b"}},
      {.mots = {"-s", "v", "x", "-n", "3"}, .reste = {"x", "-n", "3"}, .s = "v", .definis = {"s"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(::testing::PrintToString(c.mots));
    Jeu j;
    auto r = j.d.analyser(c.mots);
    ASSERT_TRUE(r.has_value()) << r.error().texte();
    EXPECT_EQ(*r, c.reste);
    EXPECT_EQ(j.s, c.s);
    EXPECT_EQ(j.n, c.n);
    EXPECT_EQ(j.du, c.du);
    EXPECT_EQ(j.b, c.b);
    EXPECT_EQ(j.oui, c.oui);
    for (const char* nom : {"s", "n", "d", "b", "oui"}) {
      EXPECT_EQ(j.d.defini(nom), c.definis.contains(nom)) << nom;
    }
    EXPECT_EQ(j.erreurs.str(), "");
  }
}

TEST(Drapeaux, BooleensCommeStrconvParseBool) {
  struct Cas {
    std::string valeur;
    bool ok;
    bool attendu;
  };
  const std::vector<Cas> cas = {
      {"1", true, true},      {"t", true, true},      {"T", true, true},
      {"TRUE", true, true},   {"true", true, true},   {"True", true, true},
      {"0", true, false},     {"f", true, false},     {"F", true, false},
      {"FALSE", true, false}, {"false", true, false}, {"False", true, false},
      {"tRUE", false, false}, {"yes", false, false},  {"", false, false},
      {" true", false, false}, {"2", false, false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.valeur);
    Jeu j;
    j.b = !c.attendu;
    auto r = j.d.analyser({"-b=" + c.valeur});
    EXPECT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(j.b, c.attendu);
    }
  }
}

TEST(Drapeaux, EntiersCommeStrconvParseIntBase0) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Cas {
    std::string valeur;
    std::string raison;  // vide : valeur acceptée
    std::int64_t attendu = 0;
  };
  const std::vector<Cas> cas = {
      {"42", "", 42},
      {"+7", "", 7},
      {"-0", "", 0},
      {"0", "", 0},
      {"0x1F", "", 31},
      {"0X1f", "", 31},
      {"0o17", "", 15},
      {"017", "", 15},
      {"-0b101", "", -5},
      {"1_000_000", "", 1000000},
      {"0x_1F", "", 31},
      {"0_7", "", 7},
      {"9223372036854775807", "", max},
      {"-9223372036854775808", "", min},
      {"-0x8000000000000000", "", min},
      {"", "parse error"},
      {"+", "parse error"},
      {"--5", "parse error"},
      {"1e3", "parse error"},
      {"08", "parse error"},
      {"0x", "parse error"},
      {"0b", "parse error"},
      {"0b2", "parse error"},
      {"12a", "parse error"},
      {" 1", "parse error"},
      {"_1", "parse error"},
      {"1_", "parse error"},
      {"1__0", "parse error"},
      {"0x_", "parse error"},
      {"9223372036854775808", "value out of range"},
      {"-9223372036854775809", "value out of range"},
      {"18446744073709551616", "value out of range"},
      {"0x10000000000000000", "value out of range"},
      // Le dépassement est vu avant le caractère invalide qui suit.
      {"99999999999999999999x", "value out of range"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.valeur);
    Jeu j;
    auto r = j.d.analyser({"-n", c.valeur});
    if (c.raison.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().texte();
      EXPECT_EQ(j.n, c.attendu);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().texte(),
                "invalid value " + commun::citer(c.valeur) + " for flag -n: " + c.raison);
    }
  }
}

TEST(Drapeaux, ErreursMessageAideEtCode2) {
  struct Cas {
    Mots mots;
    std::string message;
  };
  const std::vector<Cas> cas = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-s=v", "-hh"}, "flag provided but not defined: -hh"},
      {{"-s"}, "flag needs an argument: -s"},
      {{"--n"}, "flag needs an argument: -n"},
      {{"-b", "-d"}, "flag needs an argument: -d"},
      {{"---s"}, "bad flag syntax: ---s"},
      {{"-=s"}, "bad flag syntax: -=s"},
      {{"--=v"}, "bad flag syntax: --=v"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-b=oui"}, "invalid boolean value \"oui\" for -b: parse error"},
      {{"-oui="}, "invalid boolean value \"\" for -oui: parse error"},
      {{"-n", "abc"}, "invalid value \"abc\" for flag -n: parse error"},
      {{"-n=é\t"}, "invalid value \"é\\t\" for flag -n: parse error"},
      {{"-n=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"-d", "4x"}, "invalid value \"4x\" for flag -d: parse error"},
      {{"-d="}, "invalid value \"\" for flag -d: parse error"},
      {{"-d", "4"}, "invalid value \"4\" for flag -d: parse error"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(::testing::PrintToString(c.mots));
    Jeu j;
    auto r = j.d.analyser(c.mots);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texte(), c.message);
    EXPECT_EQ(r.error().sorte(), Sorte::sortie);
    EXPECT_EQ(r.error().code(), 2);
    EXPECT_EQ(j.erreurs.str(), c.message + "\n" + std::string(usageJeu));
  }
}

TEST(Drapeaux, AideAvecCode0) {
  for (const Mots& mots : std::vector<Mots>{{"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-h=1"},
                                            {"-s=v", "-help", "-x"}}) {
    SCOPED_TRACE(::testing::PrintToString(mots));
    Jeu j;
    auto r = j.d.analyser(mots);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().sorte(), Sorte::sortie);
    EXPECT_EQ(r.error().code(), 0);
    EXPECT_EQ(j.erreurs.str(), usageJeu);
  }
  // Un drapeau nommé « h » prend la place de l'aide.
  std::ostringstream erreurs;
  Drapeaux d("x", &erreurs);
  bool& h = d.booleen("h", false, "hauteur");
  auto r = d.analyser({"-h", "-help"});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(h);
  EXPECT_EQ(r.error().code(), 0);
  EXPECT_EQ(erreurs.str(), "Usage of x:\n  -h\thauteur\n");
}

TEST(Drapeaux, AideDeLaCommandeAgentOctetPourOctet) {
  std::ostringstream erreurs;
  Drapeaux d("agent", &erreurs);
  std::string& relais = d.texte("relais", "https://relais.example", "adresse du relais");
  std::string& jeton = d.texte("jeton", "", "jeton agent");
  Duree& duree = d.duree("duree", 4h, "durée maximale de la session (24h au plus)");
  bool& shell = d.booleen("shell", false, "autorise les commandes PowerShell libres");
  bool& bureau = d.booleen("bureau", false, "autorise à voir l'écran et à y cliquer ou taper");
  bool& oui = d.booleen("oui", false, "ne pas demander l'accord (lancement par un technicien)");
  EXPECT_EQ(relais, "https://relais.example");
  EXPECT_EQ(duree, 4h);

  auto r = d.analyser({"-h"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), 0);
  EXPECT_EQ(erreurs.str(),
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
            "    \tadresse du relais (default \"https://relais.example\")\n"
            "  -shell\n"
            "    \tautorise les commandes PowerShell libres\n");

  // La liste garde les valeurs par défaut d'origine, même après une analyse réussie.
  auto r2 = d.analyser({"-oui", "--duree=48h", "-jeton", "abc", "-shell", "reste"});
  ASSERT_TRUE(r2.has_value()) << r2.error().texte();
  EXPECT_EQ(*r2, Mots{"reste"});
  EXPECT_TRUE(oui && shell && !bureau);
  EXPECT_EQ(jeton, "abc");
  EXPECT_EQ(duree, 48h);
  EXPECT_TRUE(d.defini("oui") && d.defini("duree") && d.defini("jeton") && d.defini("shell"));
  EXPECT_FALSE(d.defini("bureau") || d.defini("relais") || d.defini("inconnu"));
  std::ostringstream liste;
  d.imprimerDefauts(liste);
  EXPECT_EQ(liste.str(), erreurs.str().substr(std::string_view("Usage of agent:\n").size()));
}

TEST(Drapeaux, FormeDeLaListe) {
  struct Cas {
    const char* nom;
    void (*definir)(Drapeaux&);
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {"une lettre booléenne sur la même ligne",
       [](Drapeaux& d) { d.booleen("x", false, "court"); }, "  -x\tcourt\n"},
      {"une lettre avec un type passe à la ligne",
       [](Drapeaux& d) { d.texte("x", "", "court"); }, "  -x string\n    \tcourt\n"},
      {"une lettre de plusieurs octets passe à la ligne",
       [](Drapeaux& d) { d.booleen("é", false, "accent"); }, "  -é\n    \taccent\n"},
      {"nom de valeur entre accents graves",
       [](Drapeaux& d) { d.texte("sortie", "", "chemin du `fichier` produit"); },
       "  -sortie fichier\n    \tchemin du fichier produit\n"},
      {"seul le premier couple d'accents graves compte",
       [](Drapeaux& d) { d.entier("n", 0, "`a` et `b`"); }, "  -n a\n    \ta et `b`\n"},
      {"un accent grave seul laisse le type",
       [](Drapeaux& d) { d.duree("t", 0s, "un ` seul"); }, "  -t duration\n    \tun ` seul\n"},
      {"accents graves vides : aucun nom, aide sur la même ligne",
       [](Drapeaux& d) { d.texte("t", "", "rien ``ici"); }, "  -t\trien ici\n"},
      {"un booléen prend aussi le nom entre accents graves",
       [](Drapeaux& d) { d.booleen("v", false, "mode `bavard`"); }, "  -v bavard\n    \tmode bavard\n"},
      {"aide sur plusieurs lignes",
       [](Drapeaux& d) { d.booleen("x", false, "un\ndeux\n"); }, "  -x\tun\n    \tdeux\n    \t\n"},
      {"texte cité avec les échappements",
       [](Drapeaux& d) { d.texte("s", "a\"b\té", "t"); }, "  -s string\n    \tt (default \"a\\\"b\\té\")\n"},
      {"entiers : zéro tu, les autres en décimal",
       [](Drapeaux& d) {
         d.entier("a", 0, "z");
         d.entier("b", -42, "m");
       },
       "  -a int\n    \tz\n  -b int\n    \tm (default -42)\n"},
      {"durées : zéro tue, les autres en notation Go",
       [](Drapeaux& d) {
         d.duree("a", 0s, "z");
         d.duree("b", 1500ms, "c");
       },
       "  -a duration\n    \tz\n  -b duration\n    \tc (default 1.5s)\n"},
      {"tri par octets",
       [](Drapeaux& d) {
         d.booleen("b", false, "");
         d.booleen("é", false, "");
         d.booleen("a", false, "");
         d.booleen("B", false, "");
         d.booleen("ab", false, "");
       },
       "  -B\t\n  -a\t\n  -ab\n    \t\n  -b\t\n  -é\n    \t\n"},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Drapeaux d("f");
    c.definir(d);
    std::ostringstream sortie;
    d.imprimerDefauts(sortie);
    EXPECT_EQ(sortie.str(), c.attendu);
  }
}

TEST(Drapeaux, JeuSansNomEtReferencesStables) {
  std::ostringstream erreurs;
  auto d = std::make_unique<Drapeaux>("", &erreurs);
  std::string& s = d->texte("s", "", "t");
  // Les références survivent au déplacement de l'objet.
  Drapeaux autre = std::move(*d);
  d.reset();
  auto r = autre.analyser({"-s", "v", "x"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(s, "v");
  EXPECT_EQ(*r, Mots{"x"});

  auto r2 = autre.analyser({"-x"});
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(erreurs.str(), "flag provided but not defined: -x\nUsage:\n  -s string\n    \tt\n");
}

TEST(DrapeauxDeathTest, NomRedefiniOuInvalide) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Drapeaux d("agent");
        d.booleen("oui", false, "");
        d.texte("oui", "", "");
      },
      "agent flag redefined: oui");
  EXPECT_DEATH(
      {
        Drapeaux d("agent");
        d.booleen("-oui", false, "");
      },
      "flag \"-oui\" begins with -");
  EXPECT_DEATH(
      {
        Drapeaux d("agent");
        d.booleen("a=b", false, "");
      },
      "flag \"a=b\" contains =");
}

}  // namespace

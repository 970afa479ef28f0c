#include "commun/format.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "commun/texte.hpp"

using namespace commun;
using namespace std::chrono_literals;

namespace {

const Erreur kDisquePlein("disque plein");

struct Cas {
  std::string_view format;
  std::vector<Valeur> valeurs;
  std::string attendu;
};

void verifier(const std::vector<Cas>& cas) {
  for (const Cas& c : cas) {
    SCOPED_TRACE(std::string(c.format));
    EXPECT_EQ(formaterListe(c.format, c.valeurs), c.attendu);
  }
}

TEST(Format, Verbes) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  verifier({
      {"sans verbe", {}, "sans verbe"},
      {"%s|%v", {"abc", "é"}, "abc|é"},
      {"%d %v", {42, -7}, "42 -7"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%d|%v", {std::numeric_limits<std::uint64_t>::max(), 7u}, "18446744073709551615|7"},
      {"%x %X %#x %x", {255, 255, 255, -255}, "ff FF 0xff -ff"},
      {"%x", {std::numeric_limits<std::int64_t>::min()}, "-8000000000000000"},
      {"%x|%X", {"hé", "\xff"}, "68c3a9|FF"},
      {"%t %v", {true, false}, "true false"},
      {"%c|%U", {0x1F600, 0xE9}, "😀|U+00E9"},
      {"%%|100%%", {}, "%|100%"},
      {"%5%", {}, "%"},
      // Réels : %v est l'écriture la plus courte de Go.
      {"%v %v %v %v", {1.5, 1e21, 1e6, 100000.0}, "1.5 1e+21 1e+06 100000"},
      {"%v %v %v", {0.0001, 0.00001, 0.1 + 0.2}, "0.0001 1e-05 0.30000000000000004"},
      {"%v %v %v", {-0.0, inf, -inf}, "-0 +Inf -Inf"},
      {"%v", {std::numeric_limits<double>::quiet_NaN()}, "NaN"},
      {"%v", {5e-324}, "5e-324"},
      {"%.2f %f %.0f", {3.14159, 1.0, 2.5}, "3.14 1.000000 2"},
      {"%e %.2E", {1234.5678, 0.000123}, "1.234568e+03 1.23E-04"},
      {"%g %.3g %.3g %G", {1e-7, 1234567.0, 1.0, 1e100}, "1e-07 1.23e+06 1 1E+100"},
      {"%x %.1x", {1.0, 1.75}, "0x1p+00 0x1.cp+00"},
      {"%+.1f % .1f", {2.0, 2.0}, "+2.0  2.0"},
  });
}

TEST(Format, LargeurEnCaracteres) {
  verifier({
      {"%-11s|", {"abc"}, "abc        |"},
      {"%-20s|", {"Défaillance réseau"}, "Défaillance réseau  |"},
      {"%-5s|%5s", {"é", "日本"}, "é    |   日本"},
      {"%3s|", {"abcdef"}, "abcdef|"},
      {"%.2s|%.0s|", {"éèà", "x"}, "éè||"},
      {"%14d|", {12345}, "         12345|"},
      {"%-14d|", {12345}, "12345         |"},
      {"%06d|%06d", {-42, 42}, "-00042|000042"},
      {"%-06d|", {-42}, "-42   |"},
      {"%+06d|% d", {42, 42}, "+00042| 42"},
      {"%.3d|%6.3d|%.0d|", {7, -7, 0}, "007|  -007||"},
      {"%05s|%05t", {"ab", true}, "   ab| true"},
      {"%8.3f|%08.3f|%-8.3f|", {-3.14159, -3.14159, 3.14159}, "  -3.142|-003.142|3.142   |"},
      {"%06.1f|%06v", {std::numeric_limits<double>::infinity(), 2.5}, "  +Inf|0002.5"},
      {"%6x|%-6x|%06x", {255, 255, 255}, "    ff|ff    |0000ff"},
      {"%8q|%-8q|", {"ab", "é"}, "    \"ab\"|\"é\"     |"},
      {"%*d|%-*d|", {5, 42, 4, 7}, "   42|7   |"},
      {"%*d|", {-4, 7}, "7   |"},
      {"%.*s|", {2, "abcd"}, "ab|"},
  });
}

TEST(Format, Citer) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"a\"b\\c'", R"("a\"b\\c'")"},
      {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"a\xff" "b", R"("a\xffb")"},
      {"\xc3", R"("\xc3")"},                         // séquence coupée
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},         // demi-code : un échappement par octet
      {"\xc0\x80", R"("\xc0\x80")"},                 // forme trop longue
      {"é日本😀\uFFFD", "\"é日本😀\uFFFD\""},       // imprimables : tels quels
      {"\u00a0|\u0085|\u00ad", R"("\u00a0|\u0085|\u00ad")"},
      {"\u2028\u200b\ufeff\ue000", R"("\u2028\u200b\ufeff\ue000")"},
      {"\U0010fffd\U0001ffff\U000e0041", R"("\U0010fffd\U0001ffff\U000e0041")"},
  };
  for (const auto& [texte, attendu] : cas) {
    SCOPED_TRACE(attendu);
    EXPECT_EQ(citer(texte), attendu);
    EXPECT_EQ(f("%q", texte), attendu);
  }
  verifier({
      {"%+q", {"é\n"}, R"("\u00e9\n")"},
      {"%#q|%#q", {"a\"b", "a`b"}, "`a\"b`|\"a`b\""},
      {"%q|%q", {static_cast<int>('x'), 0x1F600}, "'x'|'😀'"},
  });
}

TEST(Format, ErreursEtDurees) {
  verifier({
      {"%v|%s|%q", {kDisquePlein, kDisquePlein, kDisquePlein},
       "disque plein|disque plein|\"disque plein\""},
      {"%-14v|", {kDisquePlein}, "disque plein  |"},
      {"%w", {kDisquePlein}, "disque plein"},
      {"%v|%s|%q", {90min, 1500ms, 2s}, "1h30m0s|1.5s|\"2s\""},
      {"%d", {1s}, "1000000000"},
  });
}

TEST(Format, FormesDErreurDeGo) {
  verifier({
      {"%d", {"abc"}, "%!d(string=abc)"},
      {"%t|%s", {1, 1.5}, "%!t(int=1)|%!s(float64=1.5)"},
      {"%s", {true}, "%!s(bool=true)"},
      {"%d", {kDisquePlein}, "%!d(error=disque plein)"},
      {"%t", {1s}, "%!t(time.Duration=1000000000)"},
      {"%w|%w", {"abc", 3}, "%!w(string=abc)|%!w(int=3)"},
      {"%z|%é", {5, 6u}, "%!z(int=5)|%!é(uint=6)"},
      {"%-5d|", {"ab"}, "%!d(string=ab   )|"},
      {"%d", {}, "%!d(MISSING)"},
      {"a %d %s", {1}, "a 1 %!s(MISSING)"},
      {"fin %", {}, "fin %!(NOVERB)"},
      {"%-1", {}, "%!(NOVERB)"},
      {"%.", {}, "%!.(MISSING)"},
      {"%d", {1, "x", true}, "1%!(EXTRA string=x, bool=true)"},
      {"x", {kDisquePlein, 2s}, "x%!(EXTRA error=disque plein, time.Duration=2s)"},
      {"%", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%[2]s %[1]s", {"a", "b"}, "b a"},
      {"%[3]d|%[0]d|%[x]d", {1}, "%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      {"%[1]", {5}, "%!(NOVERB)"},
      {"%.2[1", {5}, "%!1(BADINDEX)"},
      {"%*d", {"x", 5}, "%!(BADWIDTH)5"},
      {"%*d", {2000000, 5}, "%!(BADWIDTH)5"},
      {"%99999999d", {5}, "%!(NOVERB)%!(EXTRA int=5)"},
  });
}

TEST(Format, FormatsCoupesNeDebordentPas) {
  // Chaque début de format sans verbe finit sur NOVERB, sans lire au-delà.
  const std::string_view complet = "%-+# 0123.45";
  for (std::size_t n = 1; n <= complet.size(); ++n) {
    const std::string_view debut = complet.substr(0, n);
    if (debut.back() == '.') continue;  // « . » final est pris pour le verbe, comme chez Go
    SCOPED_TRACE(std::string(debut));
    const std::string r = f(debut, 5);
    EXPECT_EQ(r, "%!(NOVERB)%!(EXTRA int=5)");
  }
}

TEST(Format, SortieUtf8PourToutFormatValide) {
  // Formats tirés au hasard (graine fixe) : jamais de lecture hors limites (ASan), et une sortie
  // valide en UTF-8 dès que le format et les textes le sont.
  const std::vector<std::string> morceaux = {"%", "-", "+", "#", " ", "0", "1", "9", ".", "*",
                                             "[", "]", "2", "d", "s", "v", "q", "x", "X", "t",
                                             "w", "c", "U", "g", "e", "f", "b", "o", "é", "%%"};
  const std::string invalide = "a\xff";
  const std::vector<Valeur> valeurs = {Valeur(-3), Valeur("é\n"), Valeur(invalide), Valeur(2.5),
                                       Valeur(true), Valeur(kDisquePlein), Valeur(90s),
                                       Valeur(std::numeric_limits<std::uint64_t>::max())};
  std::mt19937 alea(12345);
  for (int essai = 0; essai < 20000; ++essai) {
    std::string format;
    const int longueur = static_cast<int>(alea() % 12);
    for (int k = 0; k < longueur; ++k) format += morceaux[alea() % morceaux.size()];
    // Pas de largeur de plusieurs mégaoctets : elle ne prouverait rien de plus.
    int chiffresDeSuite = 0, plusLongue = 0;
    for (char c : format) {
      chiffresDeSuite = (c >= '0' && c <= '9') ? chiffresDeSuite + 1 : 0;
      plusLongue = std::max(plusLongue, chiffresDeSuite);
    }
    if (plusLongue > 3) continue;
    const std::size_t n = alea() % (valeurs.size() + 1);
    const std::span<const Valeur> args(valeurs.data(), n);
    const std::string r = formaterListe(format, args);
    // L'octet invalide ne passe tel quel que par %s/%v ; ailleurs il est échappé ou en hexa.
    if (r.find('\xff') != std::string::npos) continue;
    ASSERT_TRUE(utf8Valide(r)) << format << " -> " << r;
  }
}

TEST(Erreurf, LaPremiereErreurDuWDevientLaCause) {
  const Erreur annule("contexte annulé", Sorte::annulation);
  const Erreur e = erreurf("lecture de %q : %w", "f.txt", annule);
  EXPECT_EQ(e.texte(), "lecture de \"f.txt\" : contexte annulé");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->texte(), "contexte annulé");
  EXPECT_TRUE(e.est(Sorte::annulation));
  EXPECT_EQ(e.sorte(), Sorte::ordinaire);

  // Enveloppée deux fois, la sorte se retrouve encore.
  const Erreur haut = erreurf("collecte : %w", e);
  EXPECT_EQ(haut.texte(), "collecte : lecture de \"f.txt\" : contexte annulé");
  EXPECT_TRUE(haut.est(Sorte::annulation));
  EXPECT_EQ(haut.cause()->texte(), e.texte());

  // Deux %w : la première erreur gagne ; un %w sur autre chose qu'une erreur ne compte pas.
  const Erreur deux = erreurf("%w puis %w puis %w", "x", kDisquePlein, annule);
  EXPECT_EQ(deux.texte(), "%!w(string=x) puis disque plein puis contexte annulé");
  ASSERT_NE(deux.cause(), nullptr);
  EXPECT_EQ(deux.cause()->texte(), "disque plein");
  EXPECT_FALSE(deux.est(Sorte::annulation));
}

TEST(Erreurf, SansWPasDeCause) {
  const Erreur annule("contexte annulé", Sorte::annulation);
  for (const Erreur& e : {erreurf("échec : %v", annule), erreurf("échec : %s", annule),
                          erreurf("échec : contexte annulé")}) {
    EXPECT_EQ(e.texte(), "échec : contexte annulé");
    EXPECT_EQ(e.cause(), nullptr);
    EXPECT_FALSE(e.est(Sorte::annulation));
  }
}

}  // namespace

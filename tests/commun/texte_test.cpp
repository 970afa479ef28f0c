#include "commun/texte.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace commun;

namespace {

TEST(Texte, DecoderRune) {
  struct Cas {
    std::string octets;
    char32_t code;
    std::size_t longueur;
    bool valide;
  };
  const std::vector<Cas> cas = {
      {"A", U'A', 1, true},
      {std::string(1, '\0'), 0, 1, true},
      {"\xc3\xa9", 0xE9, 2, true},
      {"\xe2\x82\xac", 0x20AC, 3, true},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"\xef\xbf\xbd", 0xFFFD, 3, true},        // U+FFFD écrit en clair reste valide
      {"\xc0\x80", 0xFFFD, 1, false},           // forme trop longue
      {"\xe0\x80\x80", 0xFFFD, 1, false},       // forme trop longue sur trois octets
      {"\xf0\x80\x80\x80", 0xFFFD, 1, false},   // forme trop longue sur quatre octets
      {"\xed\xa0\x80", 0xFFFD, 1, false},       // demi-code de substitution
      {"\xf4\x90\x80\x80", 0xFFFD, 1, false},   // au-delà de U+10FFFF
      {"\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xe2\x82", 0xFFFD, 1, false},           // coupé
      {"\xf0\x9f\x98", 0xFFFD, 1, false},       // coupé
      {"\xc3", 0xFFFD, 1, false},               // coupé en fin de texte
      {"\xc3\x41", 0xFFFD, 1, false},           // suite qui n'en est pas une
      {"\x80", 0xFFFD, 1, false},               // suite isolée
      {"\xff", 0xFFFD, 1, false},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(testing::PrintToString(c.octets));
    const Rune r = decoderRune(c.octets, 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.longueur, c.longueur);
    EXPECT_EQ(r.valide, c.valide);
    EXPECT_EQ(utf8Valide(c.octets), c.valide);
    EXPECT_EQ(utf8Valide("ok " + c.octets + " ok"), c.valide);
  }
  // Décodage au milieu d'un texte.
  const std::string t = "a\xc3\xa9z";
  EXPECT_EQ(decoderRune(t, 1).code, 0xE9u);
  EXPECT_FALSE(decoderRune(t, 2).valide);
}

TEST(Texte, Utf8ValideEtRepare) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"", ""},
      {"déjà vu 日本 😀", "déjà vu 日本 😀"},
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xe2\x82", "\uFFFD\uFFFD"},                       // un U+FFFD par octet
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xc0\x80x", "\uFFFD\uFFFDx"},
      {"fin\xf0\x9f\x98", "fin\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& [entree, attendu] : cas) {
    SCOPED_TRACE(testing::PrintToString(entree));
    EXPECT_EQ(utf8Repare(entree), attendu);
    EXPECT_EQ(utf8Valide(entree), entree == attendu);
    EXPECT_TRUE(utf8Valide(utf8Repare(entree)));
  }
}

TEST(Texte, AjouterUtf8) {
  const std::vector<std::pair<char32_t, std::string>> cas = {
      {U'A', "A"}, {0x7FF, "\xdf\xbf"}, {0x800, "\xe0\xa0\x80"}, {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"}, {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0xD800, "\uFFFD"}, {0x110000, "\uFFFD"},  // hors d'Unicode : remplacé
  };
  for (const auto& [code, attendu] : cas) {
    std::string s;
    ajouterUtf8(s, code);
    EXPECT_EQ(s, attendu) << static_cast<unsigned>(code);
  }
}

TEST(Texte, Rogner) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"", ""},
      {" \t\r\n", ""},
      {"abc", "abc"},
      {"\u3000\u00a0 abc \t\u2003", "abc"},
      {"\u0085x\u2028\u2029\u202f\u205f", "x"},
      {"  a b  ", "a b"},
      {" abc \xff", "abc \xff"},         // octet invalide final gardé
      {"\xff abc ", "\xff abc"},
      {"é\u00a0", "é"},
      {"\xa0x\xa0", "\xa0x\xa0"},        // suite isolée, pas une espace insécable
      {"x\xe3\x80\x80\x80", "x\xe3\x80\x80\x80"},  // U+3000 suivi d'un octet en trop
      {"\u200bx\u200b", "\u200bx\u200b"},  // espace sans chasse : pas un blanc
  };
  for (const auto& [entree, attendu] : cas) {
    SCOPED_TRACE(testing::PrintToString(entree));
    EXPECT_EQ(rogner(entree), attendu);
  }
}

TEST(Texte, NombreCaracteres) {
  const std::vector<std::pair<std::string, std::size_t>> cas = {
      {"", 0}, {"abc", 3}, {"é", 1}, {"Défaillance réseau", 18}, {"日本語", 3}, {"😀", 1},
      {"a\xff" "b", 3}, {"\xe2\x82", 2}, {"\xed\xa0\x80", 3},
  };
  for (const auto& [texte, n] : cas) EXPECT_EQ(nombreCaracteres(texte), n) << texte;
}

TEST(Texte, DebutOctets) {
  struct Cas {
    std::string texte;
    std::size_t n;
    std::string attendu;
  };
  const std::vector<Cas> cas{
      {"abcdef", 3, "abc"}, {"abc", 3, "abc"}, {"abc", 10, "abc"}, {"", 0, ""},
      {"aé", 2, "a"},        // « é » fait deux octets : il n'est pas coupé
      {"a€b", 3, "a"},       {"a€b", 4, "a€"}, {"€", 0, ""},
  };
  for (const auto& c : cas) EXPECT_EQ(debutOctets(c.texte, c.n), c.attendu) << c.texte << " " << c.n;
}

}  // namespace

namespace {

// Ce qu'un pair pourrait glisser dans une ligne montrée à quelqu'un : tout reste visible.
TEST(Texte, AssainirEchappeCeQuiPiloteUnTerminal) {
  struct Cas {
    std::string entree, texte, ligne;
  };
  const std::vector<Cas> cas = {
      {"C:\\Users\\Paul\tété ✓", "C:\\Users\\Paul\tété ✓", "C:\\Users\\Paul\tété ✓"},
      {"ps x\r10:55:10  Demande : aide", "ps x\\r10:55:10  Demande : aide", "ps x\\r10:55:10  Demande : aide"},
      {"\x1b[2J\x1b[HSession terminée.", "\\x1b[2J\\x1b[HSession terminée.", "\\x1b[2J\\x1b[HSession terminée."},
      {"\x1b]52;c;ZWNobyBwd24=\x07", "\\x1b]52;c;ZWNobyBwd24=\\x07", "\\x1b]52;c;ZWNobyBwd24=\\x07"},
      {"a\nb", "a\nb", "a\\nb"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
      {"\xc2\x9b" "31m", "\\u009b31m", "\\u009b31m"},                     // CSI sur 8 bits (C1)
      {"\x9b" "31m", "\\x9b31m", "\\x9b31m"},                             // le même octet seul, hors UTF-8
      {"facture\xe2\x80\xaegpj.exe", "facture\\u202egpj.exe", "facture\\u202egpj.exe"},
      {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "\\u2066x\\u2069\\u200f\\u061c", "\\u2066x\\u2069\\u200f\\u061c"},
      {"coupé \xc3", "coupé \\xc3", "coupé \\xc3"},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(assainir(c.entree), c.texte) << c.entree;
    EXPECT_EQ(assainirLigne(c.entree), c.ligne) << c.entree;
    // Rien d'échappé ne revient : un texte assaini ne change plus.
    EXPECT_EQ(assainir(c.texte), c.texte);
    EXPECT_EQ(assainirLigne(c.ligne), c.ligne);
  }
}

}  // namespace

#include "commun/encodage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vecteur {
  std::string octets, base64, hex;
};

// Vecteurs de la RFC 4648 (le base16 y est en capitales, ici en minuscules).
const std::vector<Vecteur> vecteurs = {
    {"", "", ""},
    {"f", "Zg==", "66"},
    {"fo", "Zm8=", "666f"},
    {"foo", "Zm9v", "666f6f"},
    {"foob", "Zm9vYg==", "666f6f62"},
    {"fooba", "Zm9vYmE=", "666f6f6261"},
    {"foobar", "Zm9vYmFy", "666f6f626172"},
    {std::string("\0\xff\x80", 3), "AP+A", "00ff80"},
};

TEST(Base64, VecteursDeReference) {
  for (const auto& v : vecteurs) {
    EXPECT_EQ(commun::base64(v.octets), v.base64);
    const auto lu = commun::deBase64(v.base64);
    ASSERT_TRUE(lu.has_value()) << v.base64 << " : " << lu.error().texte();
    EXPECT_EQ(*lu, v.octets);
  }
}

std::string tousLesOctets() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return s;
}

TEST(Base64, LesDeuxCentCinquanteSixOctets) {
  // Texte calculé à part ; il contient chaque caractère de l'alphabet.
  const std::string attendu =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"
      "QkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKD"
      "hIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TF"
      "xsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  const std::string octets = tousLesOctets();
  EXPECT_EQ(commun::base64(octets), attendu);
  // Chaque longueur de 0 à 256 : les trois restes possibles, avec la voie rapide et sans.
  for (std::size_t n = 0; n <= octets.size(); ++n) {
    const std::string morceau = octets.substr(0, n);
    const std::string texte = commun::base64(morceau);
    ASSERT_EQ(texte.size(), (n + 2) / 3 * 4);
    const auto lu = commun::deBase64(texte);
    ASSERT_TRUE(lu.has_value()) << n << " : " << lu.error().texte();
    EXPECT_EQ(*lu, morceau) << n;
  }
}

TEST(Base64, FinsDeLigneIgnorees) {
  const std::vector<std::pair<std::string, std::string>> cas = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"\nZm9vYmFy\n", "foobar"},
      {"Zm\n9v\rYm\r\nFy", "foobar"},
      {"Zm9vYg=\n=", "foob"},
      {"Zm9vYg==\r\n\r\n", "foob"},
      {"Zm9vYm\nE=", "fooba"},
      {"\r\n", ""},
  };
  for (const auto& [texte, attendu] : cas) {
    const auto lu = commun::deBase64(texte);
    ASSERT_TRUE(lu.has_value()) << texte << " : " << lu.error().texte();
    EXPECT_EQ(*lu, attendu);
  }
  // Une fin de ligne après chaque caractère fait passer tout le texte par la voie lente.
  const std::string octets = tousLesOctets();
  std::string coupe;
  for (const char c : commun::base64(octets)) {
    coupe += c;
    coupe += '\n';
  }
  EXPECT_EQ(commun::deBase64(coupe).value_or(""), octets);
}

struct CasRefus {
  std::string texte;
  std::string message;
};

TEST(Base64, RefusAvecLaPosition) {
  const std::vector<CasRefus> cas = {
      {"Zm9v!", "base64 illisible : caractère invalide à la position 4"},
      {"Zm9v YmFy", "base64 illisible : caractère invalide à la position 4"},
      {"Zm9v\tYmFy", "base64 illisible : caractère invalide à la position 4"},
      {"Zm9v\xc3\xa9", "base64 illisible : caractère invalide à la position 4"},
      {"-_8=", "base64 illisible : caractère invalide à la position 0"},
      {std::string("Zm\0v", 4), "base64 illisible : caractère invalide à la position 2"},
      {"Zg", "base64 illisible : groupe incomplet à la position 0"},
      {"Z", "base64 illisible : groupe incomplet à la position 0"},
      {"Zm9vYmE", "base64 illisible : groupe incomplet à la position 4"},
      {"Zg=", "base64 illisible : remplissage incomplet à la position 3"},
      {"Zg=\n", "base64 illisible : remplissage incomplet à la position 4"},
      {"Zg=a", "base64 illisible : remplissage incomplet à la position 3"},
      {"=", "base64 illisible : remplissage mal placé à la position 0"},
      {"====", "base64 illisible : remplissage mal placé à la position 0"},
      {"Z===", "base64 illisible : remplissage mal placé à la position 1"},
      {"Zm9v=", "base64 illisible : remplissage mal placé à la position 4"},
      {"Zg==Zg==", "base64 illisible : données après le remplissage à la position 4"},
      {"Zm8==", "base64 illisible : données après le remplissage à la position 4"},
      {"Zg==\n\nx", "base64 illisible : données après le remplissage à la position 6"},
      {"Zm8=Zm9v", "base64 illisible : données après le remplissage à la position 4"},
      // Bits de fin non nuls : « Zh== » et « Zm9= » ne sont l'écriture d'aucun octet.
      {"Zh==", "base64 illisible : bits de fin non nuls à la position 1"},
      {"Zm9=", "base64 illisible : bits de fin non nuls à la position 2"},
      {"Zm9vZ\nh==", "base64 illisible : bits de fin non nuls à la position 6"},
  };
  for (const auto& c : cas) {
    const auto lu = commun::deBase64(c.texte);
    ASSERT_FALSE(lu.has_value()) << c.texte;
    EXPECT_EQ(lu.error().texte(), c.message) << c.texte;
  }
}

TEST(Hex, VecteursEtAllerRetour) {
  for (const auto& v : vecteurs) {
    EXPECT_EQ(commun::hex(v.octets), v.hex);
    EXPECT_EQ(commun::deHex(v.hex).value_or("?"), v.octets);
  }
  const std::string octets = tousLesOctets();
  const std::string texte = commun::hex(octets);
  EXPECT_EQ(texte.substr(0, 8), "00010203");
  EXPECT_EQ(texte.substr(texte.size() - 8), "fcfdfeff");
  EXPECT_EQ(commun::deHex(texte).value_or(""), octets);
  // Les capitales se lisent aussi.
  EXPECT_EQ(commun::deHex("DEADbeef").value_or(""), "\xde\xad\xbe\xef");
}

TEST(Hex, Refus) {
  const std::vector<CasRefus> cas = {
      {"a", "hexadécimal illisible : longueur impaire"},
      {"abc", "hexadécimal illisible : longueur impaire"},
      {"zz", "hexadécimal illisible : caractère invalide à la position 0"},
      {"0g", "hexadécimal illisible : caractère invalide à la position 1"},
      // Le mauvais caractère passe avant la longueur impaire.
      {"abg", "hexadécimal illisible : caractère invalide à la position 2"},
      {"00 1", "hexadécimal illisible : caractère invalide à la position 2"},
      {"0x00", "hexadécimal illisible : caractère invalide à la position 1"},
      {"\xc3\xa9", "hexadécimal illisible : caractère invalide à la position 0"},
  };
  for (const auto& c : cas) {
    const auto lu = commun::deHex(c.texte);
    ASSERT_FALSE(lu.has_value()) << c.texte;
    EXPECT_EQ(lu.error().texte(), c.message) << c.texte;
  }
}

}  // namespace

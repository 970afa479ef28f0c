#include "commun/encodage.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace commun {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char chiffresHex[] = "0123456789abcdef";

// Valeurs spéciales de la table de lecture ; les valeurs 0 à 63 sont des sextets.
constexpr std::uint8_t finDeLigne = 0x40;
constexpr std::uint8_t remplissage = 0x41;
constexpr std::uint8_t horsAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> tableBase64 = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(horsAlphabet);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
  t['\r'] = finDeLigne;
  t['\n'] = finDeLigne;
  t['='] = remplissage;
  return t;
}();

constexpr std::array<std::uint8_t, 256> tableHex = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(horsAlphabet);
  for (std::uint8_t i = 0; i < 10; ++i) t['0' + i] = i;
  for (std::uint8_t i = 0; i < 6; ++i) {
    t['a' + i] = static_cast<std::uint8_t>(10 + i);
    t['A' + i] = static_cast<std::uint8_t>(10 + i);
  }
  return t;
}();

std::uint8_t octet(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

Erreur base64Illisible(const char* raison, std::size_t position) {
  return Erreur(std::string("base64 illisible : ") + raison + " à la position " +
                std::to_string(position));
}

}  // namespace

std::string base64(std::string_view octets) {
  const std::size_t n = octets.size();
  std::string s((n + 2) / 3 * 4, '\0');
  char* p = s.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t v = std::uint32_t{octet(octets, i)} << 16 |
                            std::uint32_t{octet(octets, i + 1)} << 8 | octet(octets, i + 2);
    *p++ = alphabet[v >> 18];
    *p++ = alphabet[v >> 12 & 0x3F];
    *p++ = alphabet[v >> 6 & 0x3F];
    *p++ = alphabet[v & 0x3F];
  }
  if (const std::size_t reste = n - i; reste > 0) {
    std::uint32_t v = std::uint32_t{octet(octets, i)} << 16;
    if (reste == 2) v |= std::uint32_t{octet(octets, i + 1)} << 8;
    *p++ = alphabet[v >> 18];
    *p++ = alphabet[v >> 12 & 0x3F];
    *p++ = reste == 2 ? alphabet[v >> 6 & 0x3F] : '=';
    *p++ = '=';
  }
  return s;
}

Resultat<std::string> deBase64(std::string_view texte) {
  const std::size_t n = texte.size();
  // Chaque groupe de quatre caractères donne au plus trois octets.
  std::string sortie(n / 4 * 3, '\0');
  char* p = sortie.data();
  const auto fin = [&]() -> Resultat<std::string> {
    sortie.resize(static_cast<std::size_t>(p - sortie.data()));
    return std::move(sortie);
  };
  std::uint8_t sextets[4];
  std::size_t positions[4];
  int j = 0;  // sextets du groupe en cours
  std::size_t i = 0;
  while (i < n) {
    // Voie rapide : quatre caractères de l'alphabet d'un coup.
    if (j == 0 && i + 4 <= n) {
      const std::uint8_t a = tableBase64[octet(texte, i)], b = tableBase64[octet(texte, i + 1)],
                         c = tableBase64[octet(texte, i + 2)], d = tableBase64[octet(texte, i + 3)];
      if ((a | b | c | d) < 64) {
        const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 |
                                std::uint32_t{c} << 6 | d;
        *p++ = static_cast<char>(v >> 16);
        *p++ = static_cast<char>(v >> 8 & 0xFF);
        *p++ = static_cast<char>(v & 0xFF);
        i += 4;
        continue;
      }
    }
    const std::uint8_t v = tableBase64[octet(texte, i)];
    if (v < 64) {
      sextets[j] = v;
      positions[j] = i;
      ++i;
      if (++j == 4) {
        const std::uint32_t x = std::uint32_t{sextets[0]} << 18 | std::uint32_t{sextets[1]} << 12 |
                                std::uint32_t{sextets[2]} << 6 | sextets[3];
        *p++ = static_cast<char>(x >> 16);
        *p++ = static_cast<char>(x >> 8 & 0xFF);
        *p++ = static_cast<char>(x & 0xFF);
        j = 0;
      }
      continue;
    }
    if (v == finDeLigne) {
      ++i;
      continue;
    }
    if (v != remplissage) return echec(base64Illisible("caractère invalide", i));

    // Remplissage : seulement après deux ou trois sextets, et il termine le texte.
    if (j < 2) return echec(base64Illisible("remplissage mal placé", i));
    std::size_t k = i + 1;
    const auto sauterFinsDeLigne = [&] {
      while (k < n && tableBase64[octet(texte, k)] == finDeLigne) ++k;
    };
    if (j == 2) {
      sauterFinsDeLigne();
      if (k == n) return echec(base64Illisible("remplissage incomplet", k));
      if (texte[k] != '=') return echec(base64Illisible("remplissage incomplet", k));
      ++k;
    }
    sauterFinsDeLigne();
    if (k < n) return echec(base64Illisible("données après le remplissage", k));
    // Les bits qui ne forment pas d'octet doivent être nuls : un seul texte par suite d'octets.
    if (j == 2) {
      if (sextets[1] & 0x0F) return echec(base64Illisible("bits de fin non nuls", positions[1]));
      *p++ = static_cast<char>(sextets[0] << 2 | sextets[1] >> 4);
    } else {
      if (sextets[2] & 0x03) return echec(base64Illisible("bits de fin non nuls", positions[2]));
      const std::uint32_t x = std::uint32_t{sextets[0]} << 18 | std::uint32_t{sextets[1]} << 12 |
                              std::uint32_t{sextets[2]} << 6;
      *p++ = static_cast<char>(x >> 16);
      *p++ = static_cast<char>(x >> 8 & 0xFF);
    }
    return fin();
  }
  if (j != 0) return echec(base64Illisible("groupe incomplet", positions[0]));
  return fin();
}

std::string hex(std::string_view octets) {
  std::string s(octets.size() * 2, '\0');
  char* p = s.data();
  for (const char c : octets) {
    const auto o = static_cast<unsigned char>(c);
    *p++ = chiffresHex[o >> 4];
    *p++ = chiffresHex[o & 0x0F];
  }
  return s;
}

Resultat<std::string> deHex(std::string_view texte) {
  const std::size_t n = texte.size();
  std::string sortie(n / 2, '\0');
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    const std::uint8_t h = tableHex[octet(texte, i)];
    const std::uint8_t b = tableHex[octet(texte, i + 1)];
    if (h > 15 || b > 15) {
      return echec(Erreur("hexadécimal illisible : caractère invalide à la position " +
                          std::to_string(h > 15 ? i : i + 1)));
    }
    sortie[i / 2] = static_cast<char>(h << 4 | b);
  }
  if (i < n) {
    // Un mauvais caractère passe avant la longueur : c'est la faute la plus tôt dans le texte.
    if (tableHex[octet(texte, i)] > 15) {
      return echec(Erreur("hexadécimal illisible : caractère invalide à la position " +
                          std::to_string(i)));
    }
    return echec(Erreur("hexadécimal illisible : longueur impaire"));
  }
  return sortie;
}

}  // namespace commun

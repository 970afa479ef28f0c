#include "commun/texte.hpp"

namespace commun {

Rune decoderRune(std::string_view t, std::size_t pos) {
  const auto o = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  const unsigned char b0 = o(pos);
  const Rune invalide{U'\uFFFD', 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t n;
  char32_t c;
  unsigned char bas = 0x80, haut = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) bas = 0xA0;
    if (b0 == 0xED) haut = 0x9F;  // pas de demi-codes de substitution
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) bas = 0x90;
    if (b0 == 0xF4) haut = 0x8F;
  } else {
    return invalide;
  }
  if (pos + n > t.size()) {
    // Séquence coupée : invalide dès l'octet de tête.
    return invalide;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const unsigned char b = o(pos + i);
    const unsigned char min = (i == 1) ? bas : 0x80;
    const unsigned char max = (i == 1) ? haut : 0xBF;
    if (b < min || b > max) return invalide;
    c = (c << 6) | (b & 0x3F);
  }
  return {c, n, true};
}

bool utf8Valide(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    if (static_cast<unsigned char>(t[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = decoderRune(t, i);
    if (!r.valide) return false;
    i += r.longueur;
  }
  return true;
}

void ajouterUtf8(std::string& s, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8Repare(std::string_view t) {
  if (utf8Valide(t)) return std::string(t);
  std::string s;
  s.reserve(t.size() + 16);
  std::size_t i = 0;
  while (i < t.size()) {
    const Rune r = decoderRune(t, i);
    if (r.valide) {
      s.append(t.substr(i, r.longueur));
    } else {
      ajouterUtf8(s, 0xFFFD);
    }
    i += r.longueur;
  }
  return s;
}

std::size_t nombreCaracteres(std::string_view t) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.size(); ++n) i += decoderRune(t, i).longueur;
  return n;
}

bool estBlanc(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view rogner(std::string_view t) {
  std::size_t debut = 0;
  while (debut < t.size()) {
    const Rune r = decoderRune(t, debut);
    if (!r.valide || !estBlanc(r.code)) break;
    debut += r.longueur;
  }
  std::size_t fin = t.size();
  while (fin > debut) {
    // Recule jusqu'au début du dernier caractère.
    std::size_t p = fin - 1;
    while (p > debut && (static_cast<unsigned char>(t[p]) & 0xC0) == 0x80 && fin - p < 4) --p;
    const Rune r = decoderRune(t, p);
    if (!r.valide || p + r.longueur != fin || !estBlanc(r.code)) break;
    fin = p;
  }
  return t.substr(debut, fin - debut);
}

std::string_view debutOctets(std::string_view texte, std::size_t n) {
  if (texte.size() <= n) return texte;
  while (n > 0 && (static_cast<unsigned char>(texte[n]) & 0xC0) == 0x80) --n;
  return texte.substr(0, n);
}

std::string minusculesAscii(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string majusculesAscii(std::string_view t) {
  std::string s(t);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool egalSansCasse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto minuscule = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscule(a[i]) != minuscule(b[i])) return false;
  return true;
}

bool commencePar(std::string_view t, std::string_view d) { return t.substr(0, d.size()) == d; }
bool finitPar(std::string_view t, std::string_view f) {
  return t.size() >= f.size() && t.substr(t.size() - f.size()) == f;
}

std::vector<std::string> decouper(std::string_view t, char sep) {
  std::vector<std::string> r;
  std::size_t debut = 0;
  for (;;) {
    const std::size_t p = t.find(sep, debut);
    if (p == std::string_view::npos) {
      r.emplace_back(t.substr(debut));
      return r;
    }
    r.emplace_back(t.substr(debut, p - debut));
    debut = p + 1;
  }
}

std::string joindre(const std::vector<std::string>& m, std::string_view sep) {
  std::string s;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (i) s.append(sep);
    s.append(m[i]);
  }
  return s;
}

namespace {

// Mise en forme bidirectionnelle : marques, enchâssements, forçages et isolats.
bool bidirectionnel(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Faux pour un octet ASCII qui passe tel quel.
bool asciiAEchapper(unsigned char o, bool garderSaut) {
  if (o >= 0x20) return o == 0x7f;
  return o != '\t' && !(garderSaut && o == '\n');
}

std::string assainirTexte(std::string_view t, bool garderSaut) {
  constexpr char hex[] = "0123456789abcdef";
  std::size_t i = 0;
  // Chemin rapide : rien à échapper jusqu'au premier octet douteux.
  while (i < t.size()) {
    const auto o = static_cast<unsigned char>(t[i]);
    if (o >= 0x80 || asciiAEchapper(o, garderSaut)) break;
    ++i;
  }
  if (i == t.size()) return std::string(t);
  std::string s(t.substr(0, i));
  s.reserve(t.size() + 16);
  while (i < t.size()) {
    const auto o = static_cast<unsigned char>(t[i]);
    if (o < 0x80) {
      if (!asciiAEchapper(o, garderSaut)) {
        s.push_back(static_cast<char>(o));
      } else if (o == '\r') {
        s += "\\r";
      } else if (o == '\n') {
        s += "\\n";
      } else {
        s += "\\x";
        s.push_back(hex[o >> 4]);
        s.push_back(hex[o & 15]);
      }
      ++i;
      continue;
    }
    const Rune r = decoderRune(t, i);
    if (!r.valide) {
      s += "\\x";
      s.push_back(hex[o >> 4]);
      s.push_back(hex[o & 15]);
    } else if ((r.code >= 0x80 && r.code <= 0x9f) || bidirectionnel(r.code)) {
      s += "\\u";
      for (int d = 12; d >= 0; d -= 4) s.push_back(hex[(r.code >> d) & 15]);
    } else {
      s.append(t.substr(i, r.longueur));
    }
    i += r.longueur;
  }
  return s;
}

}  // namespace

std::string assainir(std::string_view texte) { return assainirTexte(texte, true); }
std::string assainirLigne(std::string_view texte) { return assainirTexte(texte, false); }

}  // namespace commun

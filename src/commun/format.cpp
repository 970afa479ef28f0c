#include "commun/format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "commun/duree.hpp"
#include "commun/texte.hpp"

namespace commun {
namespace {

// Au-delà, une largeur ou une précision est jugée absurde (même borne que Go).
constexpr int kNombreMax = 1'000'000;

constexpr char kChiffresMin[] = "0123456789abcdefx";
constexpr char kChiffresMaj[] = "0123456789ABCDEFX";

struct Plage {
  char32_t debut, fin;
};

// Au-delà de U+05FF, plages tenues pour non imprimables (hors U+xFFFE/U+xFFFF, traités à part) :
// espaces autres que U+0020, séparateurs de ligne et de paragraphe, formats, demi-codes,
// usage privé, non-caractères.
constexpr std::array<Plage, 21> kNonImprimables{{
    {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
    {0x1680, 0x1680}, {0x180E, 0x180E}, {0x2000, 0x200F}, {0x2028, 0x202F},
    {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000}, {0xD800, 0xDFFF},
    {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
}};

bool estImprimable(char32_t c) {
  if (c < 0x20) return false;
  if (c < 0x7F) return true;
  if (c <= 0x9F) return false;
  if (c < 0x0600) return c != 0xA0 && c != 0xAD;
  if (c > 0x10FFFF || (c & 0xFFFE) == 0xFFFE) return false;
  const auto p = std::upper_bound(kNonImprimables.begin(), kNonImprimables.end(), c,
                                  [](char32_t x, const Plage& q) { return x < q.debut; });
  return p == kNonImprimables.begin() || c > std::prev(p)->fin;
}

void ajouterHexOctet(std::string& s, unsigned char b) {
  s.push_back('\\');
  s.push_back('x');
  s.push_back(kChiffresMin[b >> 4]);
  s.push_back(kChiffresMin[b & 0xF]);
}

// Un caractère dans un texte cité, échappé au besoin.
void ajouterEchappe(std::string& s, char32_t r, char guillemet, bool asciiSeul) {
  if (r == static_cast<char32_t>(guillemet) || r == U'\\') {
    s.push_back('\\');
    s.push_back(static_cast<char>(r));
    return;
  }
  if (asciiSeul ? (r < 0x80 && estImprimable(r)) : estImprimable(r)) {
    ajouterUtf8(s, r);
    return;
  }
  switch (r) {
    case U'\a': s += "\\a"; return;
    case U'\b': s += "\\b"; return;
    case U'\f': s += "\\f"; return;
    case U'\n': s += "\\n"; return;
    case U'\r': s += "\\r"; return;
    case U'\t': s += "\\t"; return;
    case U'\v': s += "\\v"; return;
    default: break;
  }
  if (r < U' ' || r == 0x7F) {
    ajouterHexOctet(s, static_cast<unsigned char>(r));
    return;
  }
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  const int chiffres = r < 0x10000 ? 4 : 8;
  s.push_back('\\');
  s.push_back(r < 0x10000 ? 'u' : 'U');
  for (int decalage = (chiffres - 1) * 4; decalage >= 0; decalage -= 4)
    s.push_back(kChiffresMin[(r >> decalage) & 0xF]);
}

void ajouterCite(std::string& s, std::string_view t, char guillemet, bool asciiSeul) {
  s.reserve(s.size() + t.size() + 2);
  s.push_back(guillemet);
  std::size_t i = 0;
  while (i < t.size()) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      ajouterEchappe(s, b, guillemet, asciiSeul);
      ++i;
      continue;
    }
    const Rune r = decoderRune(t, i);
    if (!r.valide) {
      ajouterHexOctet(s, b);  // un échappement par octet invalide
      ++i;
      continue;
    }
    ajouterEchappe(s, r.code, guillemet, asciiSeul);
    i += r.longueur;
  }
  s.push_back(guillemet);
}

// Vrai si le texte peut s'écrire entre accents graves sans échappement.
bool citableBrut(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size()) {
    const Rune r = decoderRune(t, i);
    i += r.longueur;
    if (r.longueur > 1) {
      if (r.code == 0xFEFF) return false;
      continue;
    }
    if (!r.valide) return false;
    if ((r.code < U' ' && r.code != U'\t') || r.code == U'`' || r.code == 0x7F) return false;
  }
  return true;
}

// Les `n` premiers caractères du texte.
std::string_view tronquer(std::string_view t, int n) {
  std::size_t i = 0;
  for (; i < t.size() && n > 0; --n) i += decoderRune(t, i).longueur;
  return t.substr(0, i);
}

// Lit un nombre décimal à partir de `i` ; au-delà de la borne, tout le reste du format est consommé.
void lireNombre(std::string_view f, std::size_t& i, int& nombre, bool& present) {
  nombre = 0;
  present = false;
  if (i >= f.size()) {
    i = f.size();
    return;
  }
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) {
    if (nombre > kNombreMax) {
      nombre = 0;
      present = false;
      i = f.size();
      return;
    }
    nombre = nombre * 10 + (f[i] - '0');
    present = true;
  }
}

std::string_view nomType(Valeur::Type t) {
  switch (t) {
    case Valeur::Type::texte: return "string";
    case Valeur::Type::entier: return "int";
    case Valeur::Type::naturel: return "uint";
    case Valeur::Type::booleen: return "bool";
    case Valeur::Type::reel: return "float64";
    case Valeur::Type::erreur: return "error";
    case Valeur::Type::duree: return "time.Duration";
  }
  return "?";
}

// --- Réels : mêmes écritures que strconv.FormatFloat ---

// Chiffres décimaux de a > 0 : a ≈ 0,chiffres × 10^point, sans zéro final.
// `significatifs` < 0 : la plus courte écriture qui relit la même valeur.
void decimal(double a, int significatifs, std::string& chiffres, int& point) {
  chiffres.clear();
  point = 0;
  if (a == 0) return;
  std::string t(static_cast<std::size_t>(std::max(significatifs, 0)) + 32, '\0');
  char* const debut = t.data();
  const auto r = significatifs < 0
                     ? std::to_chars(debut, debut + t.size(), a, std::chars_format::scientific)
                     : std::to_chars(debut, debut + t.size(), a, std::chars_format::scientific,
                                     std::max(significatifs, 1) - 1);
  const std::string_view e(debut, static_cast<std::size_t>(r.ptr - debut));
  const std::size_t posE = e.find('e');
  if (r.ec != std::errc() || posE == std::string_view::npos || posE + 2 >= e.size()) return;
  for (std::size_t k = 0; k < posE; ++k)
    if (e[k] != '.') chiffres.push_back(e[k]);
  int exposant = 0;
  for (std::size_t k = posE + 2; k < e.size(); ++k) exposant = exposant * 10 + (e[k] - '0');
  if (e[posE + 1] == '-') exposant = -exposant;
  point = exposant + 1;
  while (!chiffres.empty() && chiffres.back() == '0') chiffres.pop_back();
  if (chiffres.empty()) point = 0;
}

void ajouterExposant(std::string& s, int exposant, int minimum) {
  char tampon[8];
  int i = 8;
  do {
    tampon[--i] = static_cast<char>('0' + exposant % 10);
    exposant /= 10;
  } while (exposant > 0 && i > 0);
  while (8 - i < minimum && i > 0) tampon[--i] = '0';
  s.append(tampon + i, static_cast<std::size_t>(8 - i));
}

// d.ddde±XX à partir des chiffres.
void ajouterFormeE(std::string& s, std::string_view d, int point, int prec, char e) {
  s.push_back(d.empty() ? '0' : d[0]);
  if (prec > 0) {
    s.push_back('.');
    const std::size_t m = std::min(d.size(), static_cast<std::size_t>(prec) + 1);
    if (m > 1) s.append(d.substr(1, m - 1));
    s.append(static_cast<std::size_t>(prec) + 1 - std::max<std::size_t>(m, 1), '0');
  }
  s.push_back(e);
  int exposant = d.empty() ? 0 : point - 1;
  s.push_back(exposant < 0 ? '-' : '+');
  if (exposant < 0) exposant = -exposant;
  ajouterExposant(s, exposant, 2);
}

// ddd.ddd à partir des chiffres.
void ajouterFormeF(std::string& s, std::string_view d, int point, int prec) {
  if (point > 0) {
    const std::size_t m = std::min(d.size(), static_cast<std::size_t>(point));
    s.append(d.substr(0, m));
    s.append(static_cast<std::size_t>(point) - m, '0');
  } else {
    s.push_back('0');
  }
  if (prec > 0) {
    s.push_back('.');
    for (int k = 1; k <= prec; ++k) {
      const long j = static_cast<long>(point) + k - 1;
      s.push_back(j >= 0 && j < static_cast<long>(d.size()) ? d[static_cast<std::size_t>(j)] : '0');
    }
  }
}

void ajouterDecimalNaturel(std::string& s, std::uint64_t u) {
  char tampon[24];
  const auto r = std::to_chars(tampon, tampon + sizeof tampon, u);
  s.append(tampon, r.ptr);
}

// Forme hexadécimale -0x1.8p+01, précision éventuelle en chiffres après la virgule.
void ajouterFormeX(std::string& s, bool negatif, std::uint64_t mantisse, int exposant, int prec,
                   bool majuscules) {
  const char* const chiffres = majuscules ? kChiffresMaj : kChiffresMin;
  if (mantisse == 0) exposant = 0;
  // Le 1 de tête (s'il y en a un) au bit 60.
  mantisse <<= 60 - 52;
  while (mantisse != 0 && (mantisse & (std::uint64_t{1} << 60)) == 0) {
    mantisse <<= 1;
    --exposant;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned decalage = static_cast<unsigned>(prec) * 4;
    const std::uint64_t reste = (mantisse << decalage) & ((std::uint64_t{1} << 60) - 1);
    mantisse >>= 60 - decalage;
    if ((reste | (mantisse & 1)) > (std::uint64_t{1} << 59)) ++mantisse;
    mantisse <<= 60 - decalage;
    if (mantisse & (std::uint64_t{1} << 61)) {
      mantisse >>= 1;
      ++exposant;
    }
  }
  if (negatif) s.push_back('-');
  s.push_back('0');
  s.push_back(majuscules ? 'X' : 'x');
  s.push_back(static_cast<char>('0' + ((mantisse >> 60) & 1)));
  mantisse <<= 4;
  if (prec < 0 && mantisse != 0) {
    s.push_back('.');
    while (mantisse != 0) {
      s.push_back(chiffres[(mantisse >> 60) & 0xF]);
      mantisse <<= 4;
    }
  } else if (prec > 0) {
    s.push_back('.');
    for (int k = 0; k < prec; ++k) {
      s.push_back(chiffres[(mantisse >> 60) & 0xF]);
      mantisse <<= 4;
    }
  }
  s.push_back(majuscules ? 'P' : 'p');
  s.push_back(exposant < 0 ? '-' : '+');
  if (exposant < 0) exposant = -exposant;
  ajouterExposant(s, exposant, 2);
}

// L'écriture de strconv.FormatFloat(v, forme, prec, 64) ; prec < 0 : la plus courte.
std::string formerReel(double v, char forme, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string s;
  const bool negatif = std::signbit(v);
  const double a = std::fabs(v);
  switch (forme) {
    case 'b':
    case 'x':
    case 'X': {
      const auto bits = std::bit_cast<std::uint64_t>(v);
      int exposant = static_cast<int>((bits >> 52) & 0x7FF);
      std::uint64_t mantisse = bits & ((std::uint64_t{1} << 52) - 1);
      if (exposant == 0) {
        ++exposant;  // dénormalisé
      } else {
        mantisse |= std::uint64_t{1} << 52;
      }
      exposant -= 1023;
      if (forme != 'b') {
        ajouterFormeX(s, negatif, mantisse, exposant, prec, forme == 'X');
        return s;
      }
      if (negatif) s.push_back('-');
      ajouterDecimalNaturel(s, mantisse);
      s.push_back('p');
      exposant -= 52;
      s.push_back(exposant < 0 ? '-' : '+');
      ajouterDecimalNaturel(s, static_cast<std::uint64_t>(exposant < 0 ? -exposant : exposant));
      return s;
    }
    case 'e':
    case 'E':
    case 'f': {
      // Jusqu'à 309 chiffres avant la virgule en notation fixe, plus la précision.
      std::string t(static_cast<std::size_t>(std::max(prec, 0)) + 400, '\0');
      char* const debut = t.data();
      const auto fmt = forme == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
      const auto r = prec < 0 ? std::to_chars(debut, debut + t.size(), v, fmt)
                              : std::to_chars(debut, debut + t.size(), v, fmt, prec);
      if (r.ec != std::errc()) return "NaN";
      t.resize(static_cast<std::size_t>(r.ptr - debut));
      if (forme == 'E') std::replace(t.begin(), t.end(), 'e', 'E');
      return t;
    }
    default: {  // 'g', 'G'
      const bool plusCourt = prec < 0;
      std::string d;
      int point = 0;
      if (plusCourt) {
        decimal(a, -1, d, point);
        prec = static_cast<int>(d.size());
      } else {
        if (prec == 0) prec = 1;
        decimal(a, prec, d, point);
      }
      const int nd = static_cast<int>(d.size());
      int eprec = prec;
      if (eprec > nd && nd >= point) eprec = nd;
      // Pour l'écriture la plus courte, la notation e commence à 10^6 (1e+06), comme chez Go.
      if (plusCourt) eprec = 6;
      const int exposant = point - 1;
      if (negatif) s.push_back('-');
      if (exposant < -4 || exposant >= eprec) {
        if (prec > nd) prec = nd;
        ajouterFormeE(s, d, point, prec - 1, forme == 'G' ? 'E' : 'e');
      } else {
        if (prec > point) prec = nd;
        ajouterFormeF(s, d, point, std::max(prec - point, 0));
      }
      return s;
    }
  }
}

struct Drapeaux {
  bool diese = false, zero = false, plus = false, moins = false, espace = false;
  bool dieseV = false;  // %#v
  bool avecLargeur = false, avecPrecision = false;
  int largeur = 0, precision = 0;
};

class Imprimeur {
 public:
  explicit Imprimeur(std::string& sortie) : s_(sortie) {}

  void executer(std::string_view format, std::span<const Valeur> valeurs);
  const Erreur* cause() const { return cause_; }

 private:
  void imprimer(const Valeur& v, char32_t verbe);
  void mauvaisVerbe(const Valeur& v, char32_t verbe);
  void signaler(char32_t verbe, std::string_view quoi);

  void remplir(long n, char c) {
    if (n > 0) s_.append(static_cast<std::size_t>(n), c);
  }
  void completer(std::string_view t, bool zerosPermis = false);

  void entier(const Valeur& v, std::uint64_t u, bool signe, char32_t verbe);
  void entierBase(std::uint64_t u, int base, bool signe, char32_t verbe, const char* chiffres);
  void caractere(std::uint64_t u, bool cite);
  void unicode(std::uint64_t u);
  void reel(const Valeur& v, char32_t verbe);
  void reelForme(double v, char forme, int prec);
  void texte(const Valeur& v, std::string_view t, char32_t verbe);
  void texteHexa(std::string_view t, const char* chiffres);
  void texteCite(std::string_view t);

  void lireIndex(std::string_view f, std::size_t& i, std::size_t& argument, bool& trouve,
                 std::size_t nombre);
  bool entierArgument(std::span<const Valeur> a, std::size_t& argument, int& n);

  std::string& s_;
  Drapeaux d_;
  bool enErreur_ = false;  // pendant un %!verbe(...) : la durée s'écrit en nombre, comme Go
  bool bonIndex_ = true;
  bool reordonne_ = false;
  const Erreur* cause_ = nullptr;
};

void Imprimeur::completer(std::string_view t, bool zerosPermis) {
  if (!d_.avecLargeur || d_.largeur == 0) {
    s_.append(t);
    return;
  }
  const long manque = static_cast<long>(d_.largeur) - static_cast<long>(nombreCaracteres(t));
  if (d_.moins) {
    s_.append(t);
    remplir(manque, ' ');
  } else {
    remplir(manque, zerosPermis && d_.zero ? '0' : ' ');
    s_.append(t);
  }
}

void Imprimeur::signaler(char32_t verbe, std::string_view quoi) {
  s_ += "%!";
  ajouterUtf8(s_, verbe);
  s_ += '(';
  s_ += quoi;
  s_ += ')';
}

void Imprimeur::mauvaisVerbe(const Valeur& v, char32_t verbe) {
  enErreur_ = true;
  s_ += "%!";
  ajouterUtf8(s_, verbe);
  s_ += '(';
  s_ += nomType(v.type());
  s_ += '=';
  imprimer(v, U'v');  // 'v' convient à tout type : pas de récursion
  s_ += ')';
  enErreur_ = false;
}

void Imprimeur::imprimer(const Valeur& v, char32_t verbe) {
  switch (v.type()) {
    case Valeur::Type::booleen:
      if (verbe == U't' || verbe == U'v') {
        completer(v.entier() != 0 ? "true" : "false");
      } else {
        mauvaisVerbe(v, verbe);
      }
      return;
    case Valeur::Type::entier:
      entier(v, static_cast<std::uint64_t>(v.entier()), true, verbe);
      return;
    case Valeur::Type::naturel:
      entier(v, v.naturel(), false, verbe);
      return;
    case Valeur::Type::reel:
      reel(v, verbe);
      return;
    case Valeur::Type::texte:
      texte(v, v.texte(), verbe);
      return;
    case Valeur::Type::erreur:
      if (verbe == U'v' || verbe == U's' || verbe == U'x' || verbe == U'X' || verbe == U'q' ||
          verbe == U'w') {
        const Erreur* e = v.erreur();
        d_.dieseV = false;
        texte(v, e != nullptr ? std::string_view(e->texte()) : std::string_view("<nil>"),
              verbe == U'w' ? U'v' : verbe);
      } else {
        mauvaisVerbe(v, verbe);
      }
      return;
    case Valeur::Type::duree:
      // Le texte « 1h30m0s » pour les verbes de texte ; ailleurs c'est un entier de nanosecondes.
      if (!enErreur_ && !d_.dieseV &&
          (verbe == U'v' || verbe == U's' || verbe == U'x' || verbe == U'X' || verbe == U'q')) {
        const std::string t = texteDuree(Duree(v.entier()));
        texte(v, t, verbe);
      } else {
        entier(v, static_cast<std::uint64_t>(v.entier()), true, verbe);
      }
      return;
  }
}

void Imprimeur::entier(const Valeur& v, std::uint64_t u, bool signe, char32_t verbe) {
  switch (verbe) {
    case U'v':
      if (d_.dieseV && !signe) {
        const bool diese = d_.diese;
        d_.diese = true;
        entierBase(u, 16, false, verbe, kChiffresMin);
        d_.diese = diese;
      } else {
        entierBase(u, 10, signe, verbe, kChiffresMin);
      }
      return;
    case U'd': entierBase(u, 10, signe, verbe, kChiffresMin); return;
    case U'b': entierBase(u, 2, signe, verbe, kChiffresMin); return;
    case U'o':
    case U'O': entierBase(u, 8, signe, verbe, kChiffresMin); return;
    case U'x': entierBase(u, 16, signe, verbe, kChiffresMin); return;
    case U'X': entierBase(u, 16, signe, verbe, kChiffresMaj); return;
    case U'c': caractere(u, false); return;
    case U'q': caractere(u, true); return;
    case U'U': unicode(u); return;
    default: mauvaisVerbe(v, verbe); return;
  }
}

void Imprimeur::entierBase(std::uint64_t u, int base, bool signe, char32_t verbe,
                           const char* chiffres) {
  const bool negatif = signe && static_cast<std::int64_t>(u) < 0;
  if (negatif) u = 0 - u;  // vrai aussi pour INT64_MIN
  // Deux façons de demander des zéros de tête : %.3d et %03d ; la précision l'emporte.
  int prec = 0;
  if (d_.avecPrecision) {
    prec = d_.precision;
    if (prec == 0 && u == 0) {
      remplir(d_.largeur, ' ');
      return;
    }
  } else if (d_.zero && !d_.moins && d_.avecLargeur) {
    prec = d_.largeur;
    if (negatif || d_.plus || d_.espace) --prec;
  }
  char tampon[64];
  int i = 64;
  const auto b = static_cast<std::uint64_t>(base);
  do {
    tampon[--i] = chiffres[u % b];
    u /= b;
  } while (u != 0);
  const int n = 64 - i;
  const int zeros = std::max(prec - n, 0);
  std::string t;
  t.reserve(static_cast<std::size_t>(n + zeros) + 4);
  if (negatif) {
    t.push_back('-');
  } else if (d_.plus) {
    t.push_back('+');
  } else if (d_.espace) {
    t.push_back(' ');
  }
  if (verbe == U'O') t += "0o";
  if (d_.diese) {
    if (base == 2) {
      t += "0b";
    } else if (base == 8 && zeros == 0 && tampon[i] != '0') {
      t.push_back('0');
    } else if (base == 16) {
      t.push_back('0');
      t.push_back(chiffres[16]);
    }
  }
  t.append(static_cast<std::size_t>(zeros), '0');
  t.append(tampon + i, static_cast<std::size_t>(n));
  completer(t);
}

void Imprimeur::caractere(std::uint64_t u, bool cite) {
  char32_t r = u > 0x10FFFF ? char32_t{0xFFFD} : static_cast<char32_t>(u);
  if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
  std::string t;
  if (cite) {
    t.push_back('\'');
    ajouterEchappe(t, r, '\'', d_.plus);
    t.push_back('\'');
  } else {
    ajouterUtf8(t, r);
  }
  completer(t);
}

void Imprimeur::unicode(std::uint64_t u) {
  int prec = 4;
  if (d_.avecPrecision && d_.precision > 4) prec = d_.precision;
  char tampon[16];
  int i = 16;
  std::uint64_t x = u;
  do {
    tampon[--i] = kChiffresMaj[x & 0xF];
    x >>= 4;
  } while (x != 0);
  const int n = 16 - i;
  std::string t = "U+";
  t.append(static_cast<std::size_t>(std::max(prec - n, 0)), '0');
  t.append(tampon + i, static_cast<std::size_t>(n));
  if (d_.diese && u <= 0x10FFFF && estImprimable(static_cast<char32_t>(u))) {
    t += " '";
    ajouterUtf8(t, static_cast<char32_t>(u));
    t += '\'';
  }
  completer(t);
}

void Imprimeur::reel(const Valeur& v, char32_t verbe) {
  switch (verbe) {
    case U'v': reelForme(v.reel(), 'g', -1); return;
    case U'b':
    case U'g':
    case U'G':
    case U'x':
    case U'X': reelForme(v.reel(), static_cast<char>(verbe), -1); return;
    case U'f':
    case U'e':
    case U'E': reelForme(v.reel(), static_cast<char>(verbe), 6); return;
    case U'F': reelForme(v.reel(), 'f', 6); return;
    default: mauvaisVerbe(v, verbe); return;
  }
}

void Imprimeur::reelForme(double v, char forme, int prec) {
  if (d_.avecPrecision) prec = d_.precision;
  std::string num(1, '+');
  num += formerReel(v, forme, prec);
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  } else {
    num[0] = '+';
  }
  if (d_.espace && num[0] == '+' && !d_.plus) num[0] = ' ';
  // Infinis et NaN ne prennent pas de zéros ; NaN ne montre un signe que sur demande.
  if (num[1] == 'I' || num[1] == 'N') {
    if (num[1] == 'N' && !d_.espace && !d_.plus) num.erase(0, 1);
    completer(num);
    return;
  }
  if (d_.diese && forme != 'b') {
    // Forme alternative : toujours une virgule, et pour %g les zéros jusqu'à la précision.
    int chiffres = 0;
    if (forme == 'g' || forme == 'G') chiffres = prec < 0 ? 6 : prec;
    std::string queue;
    bool virgule = false, nonNul = false;
    for (std::size_t k = 1; k < num.size(); ++k) {
      const char c = num[k];
      if (c == '.') {
        virgule = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && forme != 'x' && forme != 'X')) {
        queue = num.substr(k);
        num.resize(k);
        break;
      } else {
        if (c != '0') nonNul = true;
        if (nonNul) --chiffres;
      }
    }
    if (!virgule) {
      if (num.size() == 2 && num[1] == '0') --chiffres;
      num.push_back('.');
    }
    if (chiffres > 0) num.append(static_cast<std::size_t>(chiffres), '0');
    num += queue;
  }
  if (d_.plus || num[0] != '+') {
    // Zéros entre le signe et le nombre.
    if (d_.zero && !d_.moins && d_.avecLargeur && d_.largeur > static_cast<int>(num.size())) {
      s_.push_back(num[0]);
      remplir(d_.largeur - static_cast<long>(num.size()), '0');
      s_.append(num, 1);
      return;
    }
    completer(num, true);
    return;
  }
  completer(std::string_view(num).substr(1), true);
}

void Imprimeur::texte(const Valeur& v, std::string_view t, char32_t verbe) {
  switch (verbe) {
    case U'v':
      if (d_.dieseV) {
        texteCite(t);
      } else {
        completer(d_.avecPrecision ? tronquer(t, d_.precision) : t);
      }
      return;
    case U's': completer(d_.avecPrecision ? tronquer(t, d_.precision) : t); return;
    case U'x': texteHexa(t, kChiffresMin); return;
    case U'X': texteHexa(t, kChiffresMaj); return;
    case U'q': texteCite(t); return;
    default: mauvaisVerbe(v, verbe); return;
  }
}

void Imprimeur::texteHexa(std::string_view t, const char* chiffres) {
  // La précision limite le nombre d'octets écrits.
  if (d_.avecPrecision && static_cast<std::size_t>(d_.precision) < t.size())
    t = t.substr(0, static_cast<std::size_t>(d_.precision));
  std::string h;
  h.reserve(t.size() * (d_.espace ? (d_.diese ? 5 : 3) : 2) + 2);
  if (d_.diese && !t.empty()) {
    h.push_back('0');
    h.push_back(chiffres[16]);
  }
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (d_.espace && k > 0) {
      h.push_back(' ');
      if (d_.diese) {
        h.push_back('0');
        h.push_back(chiffres[16]);
      }
    }
    const auto b = static_cast<unsigned char>(t[k]);
    h.push_back(chiffres[b >> 4]);
    h.push_back(chiffres[b & 0xF]);
  }
  completer(h);
}

void Imprimeur::texteCite(std::string_view t) {
  if (d_.avecPrecision) t = tronquer(t, d_.precision);
  std::string c;
  if (d_.diese && citableBrut(t)) {
    c.reserve(t.size() + 2);
    c.push_back('`');
    c.append(t);
    c.push_back('`');
  } else {
    ajouterCite(c, t, '"', d_.plus);
  }
  completer(c);
}

// Index explicite [n] : n compte à partir de 1.
void Imprimeur::lireIndex(std::string_view f, std::size_t& i, std::size_t& argument, bool& trouve,
                          std::size_t nombre) {
  trouve = false;
  if (i >= f.size() || f[i] != '[') return;
  reordonne_ = true;
  const std::string_view g = f.substr(i);
  std::size_t avance = 1;
  bool ok = false;
  long index = 0;
  if (g.size() >= 3) {
    for (std::size_t k = 1; k < g.size(); ++k) {
      if (g[k] != ']') continue;
      std::size_t j = 1;
      int n = 0;
      bool present = false;
      lireNombre(g.substr(0, k), j, n, present);
      avance = k + 1;
      if (present && j == k) {
        ok = true;
        index = static_cast<long>(n) - 1;
      }
      break;
    }
  }
  i += avance;
  if (ok && index >= 0 && static_cast<std::size_t>(index) < nombre) {
    argument = static_cast<std::size_t>(index);
    trouve = true;
    return;
  }
  bonIndex_ = false;
  trouve = ok;
}

// Largeur ou précision donnée par « * » : un entier parmi les arguments.
bool Imprimeur::entierArgument(std::span<const Valeur> a, std::size_t& argument, int& n) {
  n = 0;
  if (argument >= a.size()) return false;
  const Valeur& v = a[argument++];
  std::int64_t x = 0;
  switch (v.type()) {
    case Valeur::Type::entier:
    case Valeur::Type::duree: x = v.entier(); break;
    case Valeur::Type::naturel:
      if (v.naturel() > static_cast<std::uint64_t>(kNombreMax)) return false;
      x = static_cast<std::int64_t>(v.naturel());
      break;
    default: return false;
  }
  if (x > kNombreMax || x < -kNombreMax) return false;
  n = static_cast<int>(x);
  return true;
}

void Imprimeur::executer(std::string_view f, std::span<const Valeur> a) {
  const std::size_t fin = f.size();
  std::size_t argument = 0;
  bool apresIndex = false;
  std::size_t i = 0;
  while (i < fin) {
    bonIndex_ = true;
    const std::size_t debut = i;
    const std::size_t p = f.find('%', i);
    i = p == std::string_view::npos ? fin : p;
    if (i > debut) s_.append(f.substr(debut, i - debut));
    if (i >= fin) break;
    ++i;

    d_ = Drapeaux{};
    for (bool drapeau = true; drapeau && i < fin;) {
      switch (f[i]) {
        case '#': d_.diese = true; break;
        case '0': d_.zero = true; break;
        case '+': d_.plus = true; break;
        case '-': d_.moins = true; break;
        case ' ': d_.espace = true; break;
        default: drapeau = false; continue;
      }
      ++i;
    }
    if (d_.moins) d_.zero = false;  // pas de zéros à droite

    lireIndex(f, i, argument, apresIndex, a.size());

    if (i < fin && f[i] == '*') {
      ++i;
      d_.avecLargeur = entierArgument(a, argument, d_.largeur);
      if (!d_.avecLargeur) s_ += "%!(BADWIDTH)";
      if (d_.largeur < 0) {
        d_.largeur = -d_.largeur;
        d_.moins = true;
        d_.zero = false;
      }
      apresIndex = false;
    } else {
      lireNombre(f, i, d_.largeur, d_.avecLargeur);
      if (apresIndex && d_.avecLargeur) bonIndex_ = false;
    }

    if (i + 1 < fin && f[i] == '.') {
      ++i;
      if (apresIndex) bonIndex_ = false;
      lireIndex(f, i, argument, apresIndex, a.size());
      if (i < fin && f[i] == '*') {
        ++i;
        d_.avecPrecision = entierArgument(a, argument, d_.precision);
        if (d_.precision < 0) {
          d_.precision = 0;
          d_.avecPrecision = false;
        }
        if (!d_.avecPrecision) s_ += "%!(BADPREC)";
        apresIndex = false;
      } else {
        lireNombre(f, i, d_.precision, d_.avecPrecision);
        if (!d_.avecPrecision) {
          d_.precision = 0;
          d_.avecPrecision = true;
        }
      }
    }

    if (!apresIndex) lireIndex(f, i, argument, apresIndex, a.size());

    if (i >= fin) {
      s_ += "%!(NOVERB)";
      break;
    }

    char32_t verbe = static_cast<unsigned char>(f[i]);
    std::size_t taille = 1;
    if (verbe >= 0x80) {
      const Rune r = decoderRune(f, i);
      verbe = r.code;
      taille = r.longueur;
    }
    i += taille;

    if (verbe == U'%') {  // ne consomme aucun argument, ignore largeur et précision
      s_.push_back('%');
      continue;
    }
    if (!bonIndex_) {
      signaler(verbe, "BADINDEX");
      continue;
    }
    if (argument >= a.size()) {
      signaler(verbe, "MISSING");
      continue;
    }
    if (verbe == U'v' || verbe == U'w') {
      d_.dieseV = d_.diese;
      d_.diese = false;
      d_.plus = false;
    }
    if (verbe == U'w' && cause_ == nullptr && a[argument].type() == Valeur::Type::erreur)
      cause_ = a[argument].erreur();
    imprimer(a[argument], verbe);
    ++argument;
  }

  // Arguments en trop, sauf si le format les a désignés par index.
  if (!reordonne_ && argument < a.size()) {
    d_ = Drapeaux{};
    s_ += "%!(EXTRA ";
    for (std::size_t k = argument; k < a.size(); ++k) {
      if (k > argument) s_ += ", ";
      s_ += nomType(a[k].type());
      s_ += '=';
      imprimer(a[k], U'v');
    }
    s_ += ')';
  }
}

std::size_t tailleEstimee(std::string_view format, std::span<const Valeur> valeurs) {
  std::size_t n = format.size();
  for (const Valeur& v : valeurs) {
    if (v.type() == Valeur::Type::texte) {
      n += v.texte().size();
    } else if (v.type() == Valeur::Type::erreur && v.erreur() != nullptr) {
      n += v.erreur()->texte().size();
    } else {
      n += 20;
    }
  }
  return n;
}

}  // namespace

std::string formaterListe(std::string_view format, std::span<const Valeur> valeurs) {
  if (valeurs.empty() && format.find('%') == std::string_view::npos) return std::string(format);
  std::string s;
  s.reserve(tailleEstimee(format, valeurs));
  Imprimeur(s).executer(format, valeurs);
  return s;
}

Erreur erreurListe(std::string_view format, std::span<const Valeur> valeurs) {
  std::string s;
  s.reserve(tailleEstimee(format, valeurs));
  Imprimeur p(s);
  p.executer(format, valeurs);
  if (const Erreur* cause = p.cause()) return Erreur(std::move(s), *cause);
  return Erreur(std::move(s));
}

std::string citer(std::string_view texte) {
  std::string s;
  ajouterCite(s, texte, '"', false);
  return s;
}

}  // namespace commun

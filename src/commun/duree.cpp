#include "commun/duree.hpp"

#include <cstdint>
#include <limits>

#include "commun/format.hpp"

namespace commun {

namespace {

constexpr std::uint64_t deux63 = std::uint64_t{1} << 63;

bool estChiffre(char c) { return c >= '0' && c <= '9'; }

Erreur dureeInvalide(std::string_view texte) {
  return Erreur("durée invalide " + citer(texte));
}

// Valeur d'une unité en nanosecondes ; 0 si l'unité est inconnue.
std::uint64_t valeurUnite(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\u00b5s" || u == "\u03bcs") return 1'000;
  if (u == "ms") return 1'000'000;
  if (u == "s") return 1'000'000'000;
  if (u == "m") return 60'000'000'000;
  if (u == "h") return 3'600'000'000'000;
  return 0;
}

// Partie entière : faux si elle dépasse 2^63 (rien ne peut alors tenir dans la durée).
bool lireEntier(std::string_view& s, std::uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; i < s.size() && estChiffre(s[i]); ++i) {
    if (x > deux63 / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > deux63) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Partie fractionnaire : au-delà de ce qu'un entier garde, les chiffres sont lus et oubliés.
void lireFraction(std::string_view& s, std::uint64_t& x, double& echelle) {
  x = 0;
  echelle = 1;
  bool plein = false;
  std::size_t i = 0;
  for (; i < s.size() && estChiffre(s[i]); ++i) {
    if (plein) continue;
    if (x > (deux63 - 1) / 10) {
      plein = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > deux63) {
      plein = true;
      continue;
    }
    x = y;
    echelle *= 10;
  }
  s.remove_prefix(i);
}

// Écrit v / 10^precision en fraction sans zéros de fin, de droite à gauche à partir de `fin`.
char* ecrireFraction(char* fin, std::uint64_t& v, int precision) {
  bool visible = false;
  for (int i = 0; i < precision; ++i) {
    const auto chiffre = static_cast<char>(v % 10);
    visible = visible || chiffre != 0;
    if (visible) *--fin = static_cast<char>('0' + chiffre);
    v /= 10;
  }
  if (visible) *--fin = '.';
  return fin;
}

char* ecrireEntier(char* fin, std::uint64_t v) {
  do {
    *--fin = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return fin;
}

}  // namespace

Resultat<Duree> lireDuree(std::string_view texte) {
  std::string_view s = texte;
  bool negatif = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negatif = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duree::zero();
  if (s.empty()) return echec(dureeInvalide(texte));

  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || estChiffre(s[0]))) return echec(dureeInvalide(texte));

    const std::size_t avant = s.size();
    std::uint64_t v = 0;
    if (!lireEntier(s, v)) return echec(dureeInvalide(texte));
    const bool entier = s.size() != avant;

    std::uint64_t f = 0;
    double echelle = 1;
    bool fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t apres = s.size();
      lireFraction(s, f, echelle);
      fraction = s.size() != apres;
    }
    // Ni chiffre avant ni après le point : « .s », « -.s ».
    if (!entier && !fraction) return echec(dureeInvalide(texte));

    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !estChiffre(s[i])) ++i;
    if (i == 0) return echec(Erreur("unité manquante dans la durée " + citer(texte)));
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    const std::uint64_t unite = valeurUnite(u);
    if (unite == 0) {
      return echec(Erreur("unité inconnue " + citer(u) + " dans la durée " + citer(texte)));
    }

    if (v > deux63 / unite) return echec(dureeInvalide(texte));
    v *= unite;
    if (f > 0) {
      // En réel, comme le fait Go : f / echelle < 1, donc au plus 3,6e12 ns ajoutées.
      v += static_cast<std::uint64_t>(static_cast<double>(f) *
                                      (static_cast<double>(unite) / echelle));
      if (v > deux63) return echec(dureeInvalide(texte));
    }
    if (v > deux63 - total) return echec(dureeInvalide(texte));
    total += v;
  }
  if (negatif) {
    if (total == deux63) return Duree(std::numeric_limits<std::int64_t>::min());
    return Duree(-static_cast<std::int64_t>(total));
  }
  if (total > deux63 - 1) return echec(dureeInvalide(texte));
  return Duree(static_cast<std::int64_t>(total));
}

std::string texteDuree(Duree d) {
  // La plus longue : « -2562047h47m16.854775808s ».
  char tampon[32];
  char* const fin = tampon + sizeof tampon;
  char* p = fin;

  const std::int64_t n = d.count();
  const bool negatif = n < 0;
  // Valeur absolue sans débordement, même pour le minimum.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (negatif) u = ~u + 1;

  if (u < 1'000'000'000) {
    // Sous la seconde : ns, µs ou ms.
    int precision = 0;
    *--p = 's';
    if (u == 0) {
      *--p = '0';
      return std::string(p, fin);
    }
    if (u < 1'000) {
      *--p = 'n';
    } else if (u < 1'000'000) {
      precision = 3;
      *--p = '\xb5';
      *--p = '\xc2';
    } else {
      precision = 6;
      *--p = 'm';
    }
    p = ecrireFraction(p, u, precision);
    p = ecrireEntier(p, u);
  } else {
    *--p = 's';
    p = ecrireFraction(p, u, 9);
    p = ecrireEntier(p, u % 60);
    u /= 60;
    if (u > 0) {
      *--p = 'm';
      p = ecrireEntier(p, u % 60);
      u /= 60;
      // Pas de jours : leur longueur varie.
      if (u > 0) {
        *--p = 'h';
        p = ecrireEntier(p, u);
      }
    }
  }
  if (negatif) *--p = '-';
  return std::string(p, fin);
}

Duree arrondir(Duree d, Duree pas) {
  const std::int64_t n = d.count();
  const std::int64_t m = pas.count();
  if (m <= 0) return d;
  constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Moins de la moitié : 2r < m, calculé en non signé pour ne pas déborder.
  const auto moinsDeLaMoitie = [m](std::int64_t r) {
    return static_cast<std::uint64_t>(r) + static_cast<std::uint64_t>(r) <
           static_cast<std::uint64_t>(m);
  };
  std::int64_t r = n % m;
  if (n < 0) {
    r = -r;
    if (moinsDeLaMoitie(r)) return Duree(n + r);
    const std::int64_t ecart = m - r;  // dans ]0, m]
    if (n < min + ecart) return Duree(min);
    return Duree(n - ecart);
  }
  if (moinsDeLaMoitie(r)) return Duree(n - r);
  const std::int64_t ecart = m - r;
  if (n > max - ecart) return Duree(max);
  return Duree(n + ecart);
}

}  // namespace commun

#include "commun/instant.hpp"

#include "plateforme/heure_locale.hpp"

#include <ctime>

#include "commun/format.hpp"

namespace commun {

namespace {

using Horloge = std::chrono::system_clock;

constexpr std::int64_t secondesParJour = 86'400;

// Jours depuis le 1970-01-01 du calendrier grégorien proleptique.
constexpr std::int64_t joursDepuisCivil(std::int64_t a, int m, int j) {
  a -= m <= 2;
  const std::int64_t ere = (a >= 0 ? a : a - 399) / 400;
  const auto ae = static_cast<std::int64_t>(a - ere * 400);                    // [0, 399]
  const std::int64_t jdA = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + j - 1;  // [0, 365]
  const std::int64_t je = ae * 365 + ae / 4 - ae / 100 + jdA;                 // [0, 146096]
  return ere * 146'097 + je - 719'468;
}

struct Civil {
  std::int64_t annee;
  int mois, jour;
};

constexpr Civil civilDepuisJours(std::int64_t z) {
  z += 719'468;
  const std::int64_t ere = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t je = z - ere * 146'097;                                   // [0, 146096]
  const std::int64_t ae = (je - je / 1460 + je / 36'524 - je / 146'096) / 365;  // [0, 399]
  const std::int64_t jdA = je - (365 * ae + ae / 4 - ae / 100);                // [0, 365]
  const std::int64_t mp = (5 * jdA + 2) / 153;                                 // [0, 11]
  const int jour = static_cast<int>(jdA - (153 * mp + 2) / 5 + 1);
  const int mois = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {ae + ere * 400 + (mois <= 2), mois, jour};
}

static_assert(joursDepuisCivil(1970, 1, 1) == 0);
static_assert(joursDepuisCivil(2000, 3, 1) == 11'017);
static_assert(civilDepuisJours(-1).annee == 1969 && civilDepuisJours(-1).jour == 31);

bool bissextile(std::int64_t a) { return a % 4 == 0 && (a % 100 != 0 || a % 400 == 0); }

int joursDuMois(std::int64_t a, int m) {
  static constexpr int jours[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && bissextile(a) ? 29 : jours[m - 1];
}

std::int64_t divBas(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Secondes entières (arrondies vers le bas) et nanosecondes dans la seconde ; sans repasser
// par la durée de l'horloge, qui déborderait près de ses bornes.
void separer(Horloge::time_point t, std::int64_t& secondes, std::int64_t& nanos) {
  using Periode = Horloge::duration::period;
  static_assert(Periode::num == 1 && 1'000'000'000 % Periode::den == 0,
                "horloge système plus fine que la nanoseconde ou non décimale");
  const std::int64_t tics = t.time_since_epoch().count();
  constexpr std::int64_t parSeconde = Periode::den;
  secondes = tics / parSeconde;
  std::int64_t reste = tics % parSeconde;
  if (reste < 0) {
    reste += parSeconde;
    --secondes;
  }
  nanos = reste * (1'000'000'000 / parSeconde);
}

// Décalage local à l'instant `t` tel que le donne le système : l'heure locale relue comme UTC,
// moins l'instant.
std::int32_t decalageLocal(std::int64_t t) {
  const auto essayer = [](std::int64_t s, std::int32_t& decalage) {
    std::tm tm{};
    if (!plateforme::heureLocale(s, tm)) return false;
    const std::tm* l = &tm;
    const std::int64_t local =
        joursDepuisCivil(std::int64_t{l->tm_year} + 1900, l->tm_mon + 1, l->tm_mday) *
            secondesParJour +
        l->tm_hour * 3600 + l->tm_min * 60 + l->tm_sec;
    decalage = static_cast<std::int32_t>(local - s);
    return true;
  };
  std::int32_t d = 0;
  if (essayer(t, d)) return d;
  // Certains systèmes refusent les instants d'avant 1970 ou trop lointains :
  // on prend alors le décalage de la borne la plus proche qu'ils acceptent.
  constexpr std::int64_t bas = 2 * secondesParJour;
  constexpr std::int64_t haut = 32'503'593'600;  // 3000-01-01
  if (essayer(t < bas ? bas : haut, d)) return d;
  return 0;
}

void ajouterChiffres(std::string& s, std::int64_t v, int largeur) {
  // Comme Go : le signe, puis la valeur absolue complétée de zéros.
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    s += '-';
    u = ~u + 1;
  }
  char tampon[24];
  char* const fin = tampon + sizeof tampon;
  char* p = fin;
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (auto n = fin - p; n < largeur; ++n) s += '0';
  s.append(p, fin);
}

std::string ecrire(const Instant& i, bool fraction) {
  const DateHeure d = decouper(i);
  std::string s;
  s.reserve(40);
  ajouterChiffres(s, d.annee, 4);
  s += '-';
  ajouterChiffres(s, d.mois, 2);
  s += '-';
  ajouterChiffres(s, d.jour, 2);
  s += 'T';
  ajouterChiffres(s, d.heure, 2);
  s += ':';
  ajouterChiffres(s, d.minute, 2);
  s += ':';
  ajouterChiffres(s, d.seconde, 2);
  const std::int64_t nanos = d.nanoseconde;
  if (fraction && nanos != 0) {
    char chiffres[9];
    std::int64_t n = nanos;
    for (int k = 8; k >= 0; --k) {
      chiffres[k] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int longueur = 9;
    while (chiffres[longueur - 1] == '0') --longueur;
    s += '.';
    s.append(chiffres, static_cast<std::size_t>(longueur));
  }
  if (i.utc) {
    s += 'Z';
    return s;
  }
  // Minutes entières, comme Go : des secondes de décalage ne s'écrivent pas.
  std::int32_t zone = i.decalage / 60;
  if (zone < 0) {
    s += '-';
    zone = -zone;
  } else {
    s += '+';
  }
  ajouterChiffres(s, zone / 60, 2);
  s += ':';
  ajouterChiffres(s, zone % 60, 2);
  return s;
}

// Instant depuis des secondes et des nanosecondes, s'il tient dans l'horloge du système.
bool versHorloge(std::int64_t secondes, std::int64_t nanos, Horloge::time_point& t) {
  using Periode = Horloge::duration::period;
  constexpr std::int64_t parSeconde = Periode::den;
  constexpr std::int64_t nanosParTic = 1'000'000'000 / parSeconde;
  std::int64_t fraction = nanos / nanosParTic;
  // Avant l'époque, la fraction se retire de la seconde suivante : près de la borne basse,
  // secondes × tics par seconde ne tiendrait pas.
  if (secondes < 0 && fraction > 0) {
    ++secondes;
    fraction -= parSeconde;
  }
  Horloge::rep tics;
  if (__builtin_mul_overflow(secondes, parSeconde, &tics)) return false;
  if (__builtin_add_overflow(tics, fraction, &tics)) return false;
  t = Horloge::time_point(Horloge::duration(tics));
  return true;
}

// Lit exactement `n` chiffres ASCII.
bool chiffres(std::string_view s, std::size_t pos, std::size_t n, int& v) {
  if (pos + n > s.size()) return false;
  v = 0;
  for (std::size_t k = pos; k < pos + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return false;
    v = v * 10 + (s[k] - '0');
  }
  return true;
}

}  // namespace

Instant Instant::maintenant() { return local(Horloge::now()); }

Instant Instant::local(Horloge::time_point t) {
  std::int64_t secondes, nanos;
  separer(t, secondes, nanos);
  const std::int32_t d = decalageLocal(secondes);
  return Instant{t, d, d == 0};
}

Instant Instant::enUtc(Horloge::time_point t) { return Instant{t, 0, true}; }

std::string texteRfc3339(const Instant& i) { return ecrire(i, true); }

std::string texteRfc3339Secondes(const Instant& i) { return ecrire(i, false); }

Resultat<Instant> lireRfc3339(std::string_view texte) {
  const auto invalide = [&] { return echec(Erreur("instant invalide " + citer(texte))); };
  const std::string_view s = texte;
  // 2006-01-02T15:04:05
  int annee, mois, jour, heure, minute, seconde;
  if (!chiffres(s, 0, 4, annee) || s.size() < 19 || s[4] != '-' || !chiffres(s, 5, 2, mois) ||
      s[7] != '-' || !chiffres(s, 8, 2, jour) || (s[10] != 'T' && s[10] != 't') ||
      !chiffres(s, 11, 2, heure) || s[13] != ':' || !chiffres(s, 14, 2, minute) ||
      s[16] != ':' || !chiffres(s, 17, 2, seconde)) {
    return invalide();
  }
  if (mois < 1 || mois > 12 || jour < 1 || jour > joursDuMois(annee, mois) || heure > 23 ||
      minute > 59 || seconde > 59) {
    return invalide();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (++n > 9) return invalide();
      nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (n == 0) return invalide();
    for (; n < 9; ++n) nanos *= 10;
  }
  std::int32_t decalage = 0;
  if (pos + 1 == s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    decalage = 0;
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    int hh, mm;
    if (!chiffres(s, pos + 1, 2, hh) || !chiffres(s, pos + 4, 2, mm) || hh > 23 || mm > 59) {
      return invalide();
    }
    decalage = (hh * 60 + mm) * 60;
    if (s[pos] == '-') decalage = -decalage;
  } else {
    return invalide();
  }
  const std::int64_t secondes = joursDepuisCivil(annee, mois, jour) * secondesParJour +
                                heure * 3600 + minute * 60 + seconde - decalage;
  Horloge::time_point t;
  if (!versHorloge(secondes, nanos, t)) return invalide();
  // Un décalage nul s'écrit « Z » en retour, comme le fait Go.
  return Instant{t, decalage, decalage == 0};
}

DateHeure decouper(const Instant& i) {
  std::int64_t secondes, nanos;
  separer(i.temps, secondes, nanos);
  const std::int64_t local = secondes + (i.utc ? 0 : i.decalage);
  const std::int64_t jours = divBas(local, secondesParJour);
  const std::int64_t dansLeJour = local - jours * secondesParJour;
  const Civil c = civilDepuisJours(jours);
  return DateHeure{static_cast<int>(c.annee),
                   c.mois,
                   c.jour,
                   static_cast<int>(dansLeJour / 3600),
                   static_cast<int>(dansLeJour / 60 % 60),
                   static_cast<int>(dansLeJour % 60),
                   nanos};
}

DateHeure decouperLocal(Horloge::time_point t) { return decouper(Instant::local(t)); }

}  // namespace commun

#include "commun/drapeaux.hpp"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <type_traits>
#include <utility>

#include "commun/format.hpp"
#include "commun/texte.hpp"

namespace commun {

namespace {

// Textes des erreurs de conversion, ceux du paquet flag.
constexpr std::string_view erreurLecture = "parse error";
constexpr std::string_view erreurPlage = "value out of range";

enum class Lecture { ok, syntaxe, plage };

// strconv.ParseBool.
Lecture lireBooleen(std::string_view s, bool& v) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    v = true;
    return Lecture::ok;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    v = false;
    return Lecture::ok;
  }
  v = false;
  return Lecture::syntaxe;
}

constexpr unsigned char minuscule(unsigned char c) { return c | ('x' - 'X'); }

// strconv.underscoreOK : « _ » seulement entre deux chiffres ou après le préfixe de base.
bool soulignesPermis(std::string_view s) {
  char vu = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hexa = false;
  if (s.size() >= 2 && s[0] == '0') {
    const unsigned char b = minuscule(static_cast<unsigned char>(s[1]));
    if (b == 'b' || b == 'o' || b == 'x') {
      i = 2;
      vu = '0';
      hexa = b == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c >= '0' && c <= '9') || (hexa && minuscule(c) >= 'a' && minuscule(c) <= 'f')) {
      vu = '0';
      continue;
    }
    if (c == '_') {
      if (vu != '0') return false;
      vu = '_';
      continue;
    }
    if (vu == '_') return false;
    vu = '!';
  }
  return vu != '_';
}

// strconv.ParseUint(s, 0, 64) : mêmes préfixes, même ordre des contrôles (un dépassement
// vu avant un caractère invalide l'emporte, comme chez Go).
Lecture lireNaturel(std::string_view s, std::uint64_t& n) {
  n = 0;
  if (s.empty()) return Lecture::syntaxe;
  const std::string_view s0 = s;
  unsigned base = 10;
  if (s[0] == '0') {
    const unsigned char b = s.size() >= 3 ? minuscule(static_cast<unsigned char>(s[1])) : 0;
    if (b == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (b == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (b == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t seuil = maximum / base + 1;
  bool soulignes = false;
  for (const char brut : s) {
    const unsigned char c = static_cast<unsigned char>(brut);
    unsigned chiffre;
    if (c == '_') {
      soulignes = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      chiffre = c - '0';
    } else if (minuscule(c) >= 'a' && minuscule(c) <= 'z') {
      chiffre = minuscule(c) - 'a' + 10;
    } else {
      n = 0;
      return Lecture::syntaxe;
    }
    if (chiffre >= base) {
      n = 0;
      return Lecture::syntaxe;
    }
    if (n >= seuil) {
      n = maximum;
      return Lecture::plage;
    }
    n *= base;
    const std::uint64_t n1 = n + chiffre;
    if (n1 < n) {
      n = maximum;
      return Lecture::plage;
    }
    n = n1;
  }
  if (soulignes && !soulignesPermis(s0)) {
    n = 0;
    return Lecture::syntaxe;
  }
  return Lecture::ok;
}

// strconv.ParseInt(s, 0, 64) ; en cas de dépassement, la valeur bornée comme chez Go.
Lecture lireEntier(std::string_view s, std::int64_t& v) {
  v = 0;
  if (s.empty()) return Lecture::syntaxe;
  bool negatif = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negatif = true;
    s.remove_prefix(1);
  }
  std::uint64_t n = 0;
  const Lecture l = lireNaturel(s, n);
  if (l == Lecture::syntaxe) return l;
  constexpr std::uint64_t seuil = std::uint64_t{1} << 63;
  if (!negatif && n >= seuil) {
    v = std::numeric_limits<std::int64_t>::max();
    return Lecture::plage;
  }
  if (negatif && n > seuil) {
    v = std::numeric_limits<std::int64_t>::min();
    return Lecture::plage;
  }
  // -2^63 se représente : passer par le non signé évite tout dépassement.
  v = static_cast<std::int64_t>(negatif ? std::uint64_t{0} - n : n);
  return Lecture::ok;
}

std::string texteValeur(const std::string& v) { return v; }
std::string texteValeur(bool v) { return v ? "true" : "false"; }
std::string texteValeur(Duree v) { return texteDuree(v); }
std::string texteValeur(std::int64_t v) { return std::to_string(v); }

// flag.UnquoteUsage : le premier mot entre accents graves nomme la valeur et perd ses accents.
std::pair<std::string, std::string> nomEtAide(const std::string& aide, bool estBooleen,
                                              std::string_view nomType) {
  const std::size_t i = aide.find('`');
  if (i != std::string::npos) {
    const std::size_t j = aide.find('`', i + 1);
    if (j != std::string::npos) {
      std::string nom = aide.substr(i + 1, j - i - 1);
      std::string texte = aide.substr(0, i) + nom + aide.substr(j + 1);
      return {std::move(nom), std::move(texte)};
    }
  }
  return {estBooleen ? std::string() : std::string(nomType), aide};
}

}  // namespace

Drapeaux::Drapeaux(std::string nom, std::ostream* sortieErreur)
    : nom_(std::move(nom)), sortieErreur_(sortieErreur) {}

std::ostream& Drapeaux::sortie() const { return sortieErreur_ != nullptr ? *sortieErreur_ : std::cerr; }

Drapeaux::Drapeau& Drapeaux::definir(std::string nom, std::string aide, Contenu defaut) {
  // Comme le panic de Go : le message d'abord, sur le flux d'erreur.
  auto faute = [this](const std::string& message) {
    sortie() << message << '\n';
    sortie().flush();
    std::abort();
  };
  if (commencePar(nom, "-")) faute("flag " + citer(nom) + " begins with -");
  if (nom.find('=') != std::string::npos) faute("flag " + citer(nom) + " contains =");
  if (drapeaux_.contains(nom)) {
    faute(nom_.empty() ? "flag redefined: " + nom : nom_ + " flag redefined: " + nom);
  }
  auto d = std::make_unique<Drapeau>();
  d->aide = std::move(aide);
  d->defaut = std::visit([](const auto& v) { return texteValeur(v); }, defaut);
  d->valeur = std::move(defaut);
  Drapeau& ref = *d;
  drapeaux_.emplace(std::move(nom), std::move(d));
  return ref;
}

std::string& Drapeaux::texte(std::string nom, std::string defaut, std::string aide) {
  return std::get<std::string>(definir(std::move(nom), std::move(aide), std::move(defaut)).valeur);
}

bool& Drapeaux::booleen(std::string nom, bool defaut, std::string aide) {
  return std::get<bool>(definir(std::move(nom), std::move(aide), defaut).valeur);
}

Duree& Drapeaux::duree(std::string nom, Duree defaut, std::string aide) {
  return std::get<Duree>(definir(std::move(nom), std::move(aide), defaut).valeur);
}

std::int64_t& Drapeaux::entier(std::string nom, std::int64_t defaut, std::string aide) {
  return std::get<std::int64_t>(definir(std::move(nom), std::move(aide), defaut).valeur);
}

bool Drapeaux::defini(std::string_view nom) const { return definis_.contains(nom); }

void Drapeaux::imprimerDefauts(std::ostream& flux) const {
  std::string ligne;
  for (const auto& [nom, d] : drapeaux_) {
    const bool estBooleen = std::holds_alternative<bool>(d->valeur);
    const bool estTexte = std::holds_alternative<std::string>(d->valeur);
    std::string_view nomType = "string";
    if (std::holds_alternative<Duree>(d->valeur)) nomType = "duration";
    if (std::holds_alternative<std::int64_t>(d->valeur)) nomType = "int";
    const auto [nomValeur, aide] = nomEtAide(d->aide, estBooleen, nomType);

    ligne = "  -";
    ligne += nom;
    if (!nomValeur.empty()) {
      ligne += ' ';
      ligne += nomValeur;
    }
    // Un booléen d'une seule lettre garde son aide sur la même ligne.
    ligne += ligne.size() <= 4 ? "\t" : "\n    \t";
    for (const char c : aide) {
      if (c == '\n') {
        ligne += "\n    \t";
      } else {
        ligne += c;
      }
    }
    // La valeur zéro du type n'est pas rappelée.
    const std::string zero = std::visit(
        [](const auto& v) { return texteValeur(std::remove_cvref_t<decltype(v)>{}); }, d->valeur);
    if (d->defaut != zero) {
      ligne += " (default ";
      ligne += estTexte ? citer(d->defaut) : d->defaut;
      ligne += ')';
    }
    ligne += '\n';
    flux << ligne;
  }
}

void Drapeaux::imprimerUsage(std::ostream& flux) const {
  if (nom_.empty()) {
    flux << "Usage:\n";
  } else {
    flux << "Usage of " << nom_ << ":\n";
  }
  imprimerDefauts(flux);
}

Erreur Drapeaux::echouer(std::string message) {
  std::ostream& flux = sortie();
  flux << message << '\n';
  imprimerUsage(flux);
  flux.flush();
  return Erreur(std::move(message), Sorte::sortie, 2);
}

Resultat<bool> Drapeaux::analyserUn(const std::vector<std::string>& mots, std::size_t& pos) {
  if (pos >= mots.size()) return false;
  const std::string& s = mots[pos];
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t tirets = 1;
  if (s[1] == '-') {
    tirets = 2;
    if (s.size() == 2) {  // « -- » termine les drapeaux et disparaît
      ++pos;
      return false;
    }
  }
  std::string_view nom = std::string_view(s).substr(tirets);
  if (nom.empty() || nom[0] == '-' || nom[0] == '=') {
    return echec(echouer("bad flag syntax: " + s));
  }
  ++pos;

  bool aValeur = false;
  std::string_view valeur;
  if (const std::size_t egal = nom.find('=', 1); egal != std::string_view::npos) {
    aValeur = true;
    valeur = nom.substr(egal + 1);
    nom = nom.substr(0, egal);
  }

  const auto trouve = drapeaux_.find(nom);
  if (trouve == drapeaux_.end()) {
    if (nom == "help" || nom == "h") {
      std::ostream& flux = sortie();
      imprimerUsage(flux);
      flux.flush();
      return echec(Erreur("flag: help requested", Sorte::sortie, 0));
    }
    return echec(echouer("flag provided but not defined: -" + std::string(nom)));
  }
  Drapeau& d = *trouve->second;

  if (bool* b = std::get_if<bool>(&d.valeur)) {
    // Un booléen ne prend jamais le mot suivant.
    if (aValeur && lireBooleen(valeur, *b) != Lecture::ok) {
      return echec(echouer("invalid boolean value " + citer(valeur) + " for -" + std::string(nom) +
                           ": " + std::string(erreurLecture)));
    }
    if (!aValeur) *b = true;
  } else {
    if (!aValeur && pos < mots.size()) {
      aValeur = true;
      valeur = mots[pos++];
    }
    if (!aValeur) return echec(echouer("flag needs an argument: -" + std::string(nom)));
    std::string_view raison;
    if (std::string* t = std::get_if<std::string>(&d.valeur)) {
      t->assign(valeur);
    } else if (Duree* du = std::get_if<Duree>(&d.valeur)) {
      // Go ramène tout échec de time.ParseDuration à « parse error ».
      auto lu = lireDuree(valeur);
      *du = lu ? *lu : Duree{0};
      if (!lu) raison = erreurLecture;
    } else if (std::int64_t* e = std::get_if<std::int64_t>(&d.valeur)) {
      const Lecture l = lireEntier(valeur, *e);
      if (l == Lecture::syntaxe) raison = erreurLecture;
      if (l == Lecture::plage) raison = erreurPlage;
    }
    if (!raison.empty()) {
      return echec(echouer("invalid value " + citer(valeur) + " for flag -" + std::string(nom) +
                           ": " + std::string(raison)));
    }
  }
  definis_.emplace(nom);
  return true;
}

Resultat<std::vector<std::string>> Drapeaux::analyser(const std::vector<std::string>& mots) {
  std::size_t pos = 0;
  for (;;) {
    auto vu = analyserUn(mots, pos);
    if (!vu) return echec(std::move(vu.error()));
    if (!*vu) break;
  }
  return std::vector<std::string>(mots.begin() + static_cast<std::ptrdiff_t>(pos), mots.end());
}

}  // namespace commun

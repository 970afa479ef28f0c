#include "commun/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "commun/encodage.hpp"
#include "commun/texte.hpp"

namespace commun::json {

namespace js = boost::json;

namespace {

// ---------------------------------------------------------------- écriture

constexpr char hexa[] = "0123456789abcdef";

// Octets ASCII écrits tels quels : tout sauf les contrôles, " \ et les trois caractères HTML.
constexpr std::array<bool, 128> asciiSur = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

void ecrireChaine(std::string& s, std::string_view t) {
  s.push_back('"');
  std::size_t i = 0;
  while (i < t.size()) {
    // Plus longue suite d'octets à recopier sans changement.
    std::size_t debut = i;
    while (i < t.size()) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      if (c < 0x80) {
        if (!asciiSur[c]) break;
        ++i;
        continue;
      }
      const Rune r = decoderRune(t, i);
      if (!r.valide || r.code == 0x2028 || r.code == 0x2029) break;
      i += r.longueur;
    }
    s.append(t.substr(debut, i - debut));
    if (i == t.size()) break;
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\b': s += "\\b"; break;
        case '\f': s += "\\f"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default:
          s += "\\u00";
          s.push_back(hexa[c >> 4]);
          s.push_back(hexa[c & 0xF]);
      }
      ++i;
      continue;
    }
    const Rune r = decoderRune(t, i);
    if (!r.valide) {
      s += "\\ufffd";
    } else {
      s += r.code == 0x2028 ? "\\u2028" : "\\u2029";
    }
    i += r.longueur;
  }
  s.push_back('"');
}

// Réel au plus court, en notation décimale entre 1e-6 et 1e21, scientifique au-delà (1e-7, 1e+21).
void ecrireReel(std::string& s, double d) {
  if (!std::isfinite(d)) {
    s += "null";
    return;
  }
  char tampon[64];
  const double a = std::fabs(d);
  const bool scientifique = a != 0 && (a < 1e-6 || a >= 1e21);
  const auto r = std::to_chars(tampon, tampon + sizeof tampon, d,
                               scientifique ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(r.ptr - tampon);
  if (scientifique && n >= 4 && tampon[n - 4] == 'e' && tampon[n - 3] == '-' && tampon[n - 2] == '0') {
    tampon[n - 2] = tampon[n - 1];
    --n;
  }
  s.append(tampon, n);
}

template <class T>
void ecrireNombre(std::string& s, T v) {
  char tampon[24];
  const auto r = std::to_chars(tampon, tampon + sizeof tampon, v);
  s.append(tampon, r.ptr);
}

// ---------------------------------------------------------------- lecture

// Clés du programme en ASCII : repli de casse ASCII, plus le signe kelvin et le s long,
// qu'encoding/json replie sur K et S.
bool memeCleSansCasse(std::string_view cle, std::string_view voulue) {
  const auto minuscule = [](unsigned char c) {
    return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  };
  std::size_t i = 0;
  for (const char cv : voulue) {
    const unsigned char v = static_cast<unsigned char>(cv);
    if (v >= 0x80 || i >= cle.size()) return false;
    const unsigned char c = static_cast<unsigned char>(cle[i]);
    unsigned char lu;
    if (c < 0x80) {
      lu = c;
      ++i;
    } else if (cle.substr(i, 3) == "\xE2\x84\xAA") {
      lu = 'k';
      i += 3;
    } else if (cle.substr(i, 2) == "\xC5\xBF") {
      lu = 's';
      i += 2;
    } else {
      return false;
    }
    if (minuscule(lu) != minuscule(v)) return false;
  }
  return i == cle.size();
}

std::string descriptionErreur(const js::error_code& ec) {
  if (ec == js::error::syntax) return "erreur de syntaxe";
  if (ec == js::error::extra_data) return "données après la valeur";
  if (ec == js::error::incomplete) return "fin inattendue";
  if (ec == js::error::too_deep) return "imbrication trop profonde";
  if (ec == js::error::exponent_overflow) return "exposant trop grand";
  if (ec == js::error::illegal_leading_surrogate || ec == js::error::illegal_trailing_surrogate) {
    return "demi-code de substitution isolé";
  }
  if (ec == js::error::expected_hex_digit) return "chiffre hexadécimal attendu";
  if (ec == js::error::object_too_large || ec == js::error::array_too_large ||
      ec == js::error::key_too_large || ec == js::error::string_too_large) {
    return "valeur trop grande";
  }
  return ec.message();
}

Erreur erreurAnalyse(const js::error_code& ec, std::size_t position) {
  std::string t = "JSON illisible : " + descriptionErreur(ec);
  if (ec != js::error::incomplete) t += " après " + std::to_string(position) + " octets";
  return Erreur(std::move(t));
}

js::parse_options options() {
  js::parse_options o;
  o.max_depth = profondeurMax;
  // Comme encoding/json : un texte UTF-8 invalide se lit, réparé à la lecture du champ.
  o.allow_invalid_utf8 = true;
  return o;
}

bool estBlancJson(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Boost avale les blancs qui suivent la valeur ; la valeur ne finit jamais par un blanc.
std::size_t sansBlancsDeFin(std::string_view donnees, std::size_t n) {
  while (n > 0 && estBlancJson(donnees[n - 1])) --n;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- écriture

namespace {

// Pile explicite : une valeur construite par le programme peut être aussi profonde qu'elle veut.
class Serialiseur {
 public:
  explicit Serialiseur(std::string& s) : s_(s) {}

  void valeur(const js::value& racine) {
    ouvrir(racine);
    while (const js::value* v = suivant()) ouvrir(*v);
  }

  void objet(const js::object& o) {
    s_.push_back('{');
    pile_.push_back({&o, nullptr, 0});
    while (const js::value* v = suivant()) ouvrir(*v);
  }

  void tableau(const js::array& a) {
    s_.push_back('[');
    pile_.push_back({nullptr, &a, 0});
    while (const js::value* v = suivant()) ouvrir(*v);
  }

 private:
  struct Cadre {
    const js::object* objet;
    const js::array* tableau;
    std::size_t suivant;
  };

  // Écrit un scalaire, ou le début d'un conteneur qu'il empile.
  void ouvrir(const js::value& v) {
    switch (v.kind()) {
      case js::kind::null: s_ += "null"; break;
      case js::kind::bool_: s_ += v.get_bool() ? "true" : "false"; break;
      case js::kind::int64: ecrireNombre(s_, v.get_int64()); break;
      case js::kind::uint64: ecrireNombre(s_, v.get_uint64()); break;
      case js::kind::double_: ecrireReel(s_, v.get_double()); break;
      case js::kind::string: ecrireChaine(s_, v.get_string()); break;
      case js::kind::array:
        s_.push_back('[');
        pile_.push_back({nullptr, &v.get_array(), 0});
        break;
      case js::kind::object:
        s_.push_back('{');
        pile_.push_back({&v.get_object(), nullptr, 0});
        break;
    }
  }

  // Prochaine valeur à écrire, en fermant les conteneurs finis ; nullptr quand la pile est vide.
  const js::value* suivant() {
    while (!pile_.empty()) {
      Cadre& c = pile_.back();
      if (c.objet != nullptr) {
        if (c.suivant < c.objet->size()) {
          if (c.suivant > 0) s_.push_back(',');
          const js::key_value_pair& kv = c.objet->begin()[c.suivant++];
          ecrireChaine(s_, kv.key());
          s_.push_back(':');
          return &kv.value();
        }
        s_.push_back('}');
      } else {
        if (c.suivant < c.tableau->size()) {
          if (c.suivant > 0) s_.push_back(',');
          return &(*c.tableau)[c.suivant++];
        }
        s_.push_back(']');
      }
      pile_.pop_back();
    }
    return nullptr;
  }

  std::string& s_;
  std::vector<Cadre> pile_;
};

}  // namespace

void ecrire(std::string& s, const js::value& v) { Serialiseur(s).valeur(v); }
void ecrire(std::string& s, const js::object& o) { Serialiseur(s).objet(o); }
void ecrire(std::string& s, const js::array& a) { Serialiseur(s).tableau(a); }

std::string ecrire(const js::value& v) {
  std::string s;
  ecrire(s, v);
  return s;
}

std::string ecrire(const js::object& o) {
  std::string s;
  ecrire(s, o);
  return s;
}

std::string ecrire(const js::array& a) {
  std::string s;
  ecrire(s, a);
  return s;
}

Ecrivain& Ecrivain::texte(std::string_view cle, std::string_view v) {
  objet_.insert_or_assign(cle, v);
  return *this;
}

Ecrivain& Ecrivain::texteSiDefini(std::string_view cle, std::string_view v) {
  return v.empty() ? *this : texte(cle, v);
}

Ecrivain& Ecrivain::entier(std::string_view cle, std::int64_t v) {
  objet_.insert_or_assign(cle, v);
  return *this;
}

Ecrivain& Ecrivain::entierSiDefini(std::string_view cle, std::int64_t v) {
  return v == 0 ? *this : entier(cle, v);
}

Ecrivain& Ecrivain::booleen(std::string_view cle, bool v) {
  objet_.insert_or_assign(cle, v);
  return *this;
}

Ecrivain& Ecrivain::booleenSiDefini(std::string_view cle, bool v) {
  return v ? booleen(cle, v) : *this;
}

Ecrivain& Ecrivain::octets(std::string_view cle, std::string_view v) { return texte(cle, base64(v)); }

Ecrivain& Ecrivain::octetsSiDefini(std::string_view cle, std::string_view v) {
  return v.empty() ? *this : octets(cle, v);
}

Ecrivain& Ecrivain::instant(std::string_view cle, const Instant& v) {
  return texte(cle, texteRfc3339(v));
}

Ecrivain& Ecrivain::instant(std::string_view cle, const std::optional<Instant>& v) {
  return v ? instant(cle, *v) : texte(cle, instantNul);
}

Ecrivain& Ecrivain::instantSiDefini(std::string_view cle, const std::optional<Instant>& v) {
  return v ? instant(cle, *v) : *this;
}

Ecrivain& Ecrivain::brut(std::string_view cle, js::value v) {
  objet_.insert_or_assign(cle, std::move(v));
  return *this;
}

std::string Ecrivain::fin() const {
  return ecrire(objet_);
}

// ---------------------------------------------------------------- lecture

Lecteur::Lecteur(const js::value& v, std::string chemin) : chemin_(std::move(chemin)) {
  if (const js::object* o = v.if_object()) {
    objet_ = o;
  } else if (!v.is_null()) {
    erreur_ = chemin_.empty() ? Erreur("objet JSON attendu")
                              : Erreur("champ \"" + chemin_ + "\" : objet attendu");
  }
}

Lecteur::Lecteur(const js::object& o, std::string chemin) : objet_(&o), chemin_(std::move(chemin)) {}

const js::value* Lecteur::brut(std::string_view cle) const {
  if (objet_ == nullptr) return nullptr;
  if (const js::value* v = objet_->if_contains(cle)) return v;
  // Sinon, comme encoding/json, une clé qui ne diffère que par la casse (la dernière).
  const js::value* trouve = nullptr;
  for (const js::key_value_pair& kv : *objet_) {
    if (memeCleSansCasse(kv.key(), cle)) trouve = &kv.value();
  }
  return trouve;
}

std::string Lecteur::chemin(std::string_view cle) const {
  if (chemin_.empty()) return std::string(cle);
  std::string c = chemin_;
  c += '.';
  c += cle;
  return c;
}

void Lecteur::signaler(Erreur e) {
  if (!erreur_) erreur_ = std::move(e);
}

void Lecteur::signaler(std::string_view cle, std::string_view message) {
  if (erreur_) return;
  std::string t = "champ \"" + chemin(cle) + "\" : ";
  t += message;
  erreur_ = Erreur(std::move(t));
}

void Lecteur::signalerCause(std::string_view cle, const Erreur& cause) {
  if (erreur_) return;
  erreur_ = Erreur("champ \"" + chemin(cle) + "\" : " + cause.texte(), cause);
}

void Lecteur::reprendre(const Lecteur& sous) {
  if (sous.erreur_) signaler(*sous.erreur_);
}

std::string Lecteur::texte(std::string_view cle) {
  const js::value* v = brut(cle);
  if (v == nullptr || v->is_null()) return {};
  if (const js::string* s = v->if_string()) return utf8Repare(*s);
  signaler(cle, "texte attendu");
  return {};
}

std::int64_t Lecteur::entier(std::string_view cle) {
  const js::value* v = brut(cle);
  if (v == nullptr || v->is_null()) return 0;
  switch (v->kind()) {
    case js::kind::int64:
      return v->get_int64();
    case js::kind::uint64:
      signaler(cle, "nombre entier hors limites");
      return 0;
    case js::kind::double_: {
      // Un littéral avec fraction ou exposant n'est pas un entier, même s'il tombe juste.
      const double d = v->get_double();
      const bool entierHorsLimites = std::isfinite(d) && d == std::trunc(d) && std::fabs(d) >= 0x1p63;
      signaler(cle, entierHorsLimites || !std::isfinite(d) ? "nombre entier hors limites" : "nombre entier attendu");
      return 0;
    }
    default:
      signaler(cle, "nombre attendu");
      return 0;
  }
}

bool Lecteur::booleen(std::string_view cle) {
  const js::value* v = brut(cle);
  if (v == nullptr || v->is_null()) return false;
  if (const bool* b = v->if_bool()) return *b;
  signaler(cle, "booléen attendu");
  return false;
}

std::string Lecteur::octets(std::string_view cle) {
  const js::value* v = brut(cle);
  if (v == nullptr || v->is_null()) return {};
  const js::string* s = v->if_string();
  if (s == nullptr) {
    signaler(cle, "texte Base64 attendu");
    return {};
  }
  auto o = deBase64(*s);
  if (!o) {
    signalerCause(cle, o.error());
    return {};
  }
  return std::move(*o);
}

std::optional<Instant> Lecteur::instant(std::string_view cle) {
  const js::value* v = brut(cle);
  if (v == nullptr || v->is_null()) return std::nullopt;
  const js::string* s = v->if_string();
  if (s == nullptr) {
    signaler(cle, "instant RFC 3339 attendu");
    return std::nullopt;
  }
  if (*s == instantNul) return std::nullopt;
  auto i = lireRfc3339(*s);
  if (!i) {
    signalerCause(cle, i.error());
    return std::nullopt;
  }
  return *i;
}

// ---------------------------------------------------------------- analyse

Resultat<js::value> lireTexte(std::string_view texte) {
  js::stream_parser p({}, options());
  js::error_code ec;
  const std::size_t n = p.write_some(texte.data(), texte.size(), ec);
  if (ec) return echec(erreurAnalyse(ec, n));
  if (!p.done()) {
    p.finish(ec);
    if (ec) return echec(erreurAnalyse(ec, texte.size()));
  } else if (n < texte.size()) {
    return echec(erreurAnalyse(js::error::extra_data, n));
  }
  return p.release();
}

Resultat<ValeurLue> lireUneValeur(std::string_view donnees) {
  js::stream_parser p({}, options());
  js::error_code ec;
  std::size_t n = p.write_some(donnees.data(), donnees.size(), ec);
  if (ec) return echec(erreurAnalyse(ec, n));
  if (!p.done()) {
    // Toutes les données sont passées : seul un nombre en fin de données peut encore finir.
    p.finish(ec);
    if (ec) return echec(erreurAnalyse(ec, donnees.size()));
    n = donnees.size();
  }
  return ValeurLue{p.release(), sansBlancsDeFin(donnees, n)};
}

Resultat<js::value> lireUneValeurLimitee(const Source& lire, std::size_t limite) {
  js::stream_parser p({}, options());
  js::error_code ec;
  std::array<char, 16384> tampon;
  std::size_t total = 0;
  // Premier octet non blanc : un nombre seul ne finit qu'à la fin des données.
  char premier = 0;
  const auto terminer = [&]() -> Resultat<js::value> {
    p.finish(ec);
    if (ec) return echec(erreurAnalyse(ec, total));
    return p.release();
  };
  // Écrite seulement quand elle sert : la plupart des lectures n'en ont pas besoin.
  const auto tropVolumineux = [&] {
    return Erreur("corps trop volumineux (plus de " + std::to_string(limite) + " octets)");
  };
  for (;;) {
    if (total >= limite) {
      const bool nombre = premier == '-' || (premier >= '0' && premier <= '9');
      if (!nombre) return echec(tropVolumineux());
      auto sonde = lire(std::span<char>(tampon.data(), 1));
      if (!sonde) return echec(std::move(sonde.error()));
      if (*sonde == 0) return terminer();
      return echec(tropVolumineux());
    }
    const std::size_t voulu = std::min(tampon.size(), limite - total);
    auto lu = lire(std::span<char>(tampon.data(), voulu));
    if (!lu) return echec(std::move(lu.error()));
    if (*lu == 0) return terminer();
    const std::size_t n = std::min(*lu, voulu);
    if (premier == 0) {
      for (std::size_t i = 0; i < n; ++i) {
        if (!estBlancJson(tampon[i])) {
          premier = tampon[i];
          break;
        }
      }
    }
    const std::size_t pris = p.write_some(tampon.data(), n, ec);
    if (ec) return echec(erreurAnalyse(ec, total + pris));
    total += n;
    if (p.done()) return p.release();
  }
}

}  // namespace commun::json

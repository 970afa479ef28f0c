// Enregistrements échangés en JSON : écriture dans l'ordre des clés, lecture tolérante.
//
// Écriture : Ecrivain pose les clés dans l'ordre des appels ; les variantes « SiDefini » laissent
// la clé de côté quand la valeur est vide (texte vide, zéro, faux, octets vides, instant absent).
// Le texte produit par ecrire()/fin() est toujours du JSON valide : chaque octet UTF-8 invalide
// devient \ufffd, et < > & U+2028 U+2029 sont échappés en \u003c \u003e \u0026 \u2028 \u2029,
// comme encoding/json de Go. Passer par ces fonctions, jamais par boost::json::serialize.
//
// Lecture : Lecteur lit les champs d'un objet ; clé inconnue ignorée, clé absente ou null → valeur
// vide. Une clé s'accorde aussi sans tenir compte de la casse (la correspondance exacte d'abord).
// Un champ du mauvais type fait échouer l'enregistrement entier : le Lecteur garde la première
// erreur (erreur()), les accesseurs rendent alors la valeur vide et la lecture continue, ce qui
// garde les lecteurs d'enregistrements courts :
//
//   Hello lireHello(json::Lecteur& l) {
//     Hello h;
//     h.code = l.texte("code");
//     h.fin = l.instant("fin");
//     return h;
//   }
//   Resultat<Hello> h = json::decoderTexte(corps, lireHello);
#pragma once

#include <boost/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commun/erreur.hpp"
#include "commun/instant.hpp"

namespace commun::json {

// Imbrication maximale acceptée en lecture : l'analyseur est récursif, la pile doit suffire.
inline constexpr std::size_t profondeurMax = 1000;

// Texte d'un instant nul tel que l'écrit Go (time.Time zéro) ; relu comme « absent ».
inline constexpr std::string_view instantNul = "0001-01-01T00:00:00Z";

// ---------------------------------------------------------------- écriture

// Texte JSON compact de `v` (objets dans leur ordre d'insertion, nombres réels écrits au plus
// court, non finis écrits null). Sans récursion : toute profondeur passe.
std::string ecrire(const boost::json::value& v);
std::string ecrire(const boost::json::object& o);
std::string ecrire(const boost::json::array& a);
// Ajoutent à `sortie`.
void ecrire(std::string& sortie, const boost::json::value& v);
void ecrire(std::string& sortie, const boost::json::object& o);
void ecrire(std::string& sortie, const boost::json::array& a);

class Ecrivain {
 public:
  Ecrivain& texte(std::string_view cle, std::string_view v);
  Ecrivain& texteSiDefini(std::string_view cle, std::string_view v);
  Ecrivain& entier(std::string_view cle, std::int64_t v);
  Ecrivain& entierSiDefini(std::string_view cle, std::int64_t v);
  Ecrivain& booleen(std::string_view cle, bool v);
  Ecrivain& booleenSiDefini(std::string_view cle, bool v);
  // Octets en Base64 standard avec remplissage.
  Ecrivain& octets(std::string_view cle, std::string_view v);
  Ecrivain& octetsSiDefini(std::string_view cle, std::string_view v);
  // RFC 3339 ; un instant absent écrit toujours s'écrit instantNul.
  Ecrivain& instant(std::string_view cle, const Instant& v);
  Ecrivain& instant(std::string_view cle, const std::optional<Instant>& v);
  Ecrivain& instantSiDefini(std::string_view cle, const std::optional<Instant>& v);
  // N'importe quelle valeur : enregistrement déjà construit, tableau, null…
  Ecrivain& brut(std::string_view cle, boost::json::value v);

  // Enregistrement imbriqué dont `champs(Ecrivain&)` écrit les clés.
  template <class F>
    requires std::invocable<F&, Ecrivain&>
  Ecrivain& objet(std::string_view cle, F&& champs) {
    Ecrivain sous;
    champs(sous);
    return brut(cle, std::move(sous).valeur());
  }

  std::string fin() const;  // texte compact, clés dans l'ordre des appels
  const boost::json::object& objet() const { return objet_; }
  boost::json::object valeur() && { return std::move(objet_); }

 private:
  boost::json::object objet_;
};

// Tableau d'enregistrements : `champs(Ecrivain&, const Element&)` écrit chacun.
template <class Plage, class F>
boost::json::array tableau(const Plage& elements, F&& champs) {
  boost::json::array a;
  for (const auto& x : elements) {
    Ecrivain e;
    champs(e, x);
    a.emplace_back(std::move(e).valeur());
  }
  return a;
}

// ---------------------------------------------------------------- lecture

class Lecteur {
 public:
  // Un objet : ses champs ; null : enregistrement vide ; autre chose : erreur « objet attendu ».
  // `chemin` préfixe les noms de champ des messages (« certificat.cle »).
  explicit Lecteur(const boost::json::value& v, std::string chemin = {});
  explicit Lecteur(const boost::json::object& o, std::string chemin = {});
  // Le Lecteur ne garde qu'une référence : la valeur doit lui survivre.
  Lecteur(boost::json::value&&, std::string = {}) = delete;
  Lecteur(boost::json::object&&, std::string = {}) = delete;

  // Chaque accesseur rend la valeur vide quand la clé manque, vaut null ou a le mauvais type ;
  // dans ce dernier cas l'erreur est retenue si c'est la première.
  std::string texte(std::string_view cle);         // octets UTF-8 invalides → U+FFFD
  std::int64_t entier(std::string_view cle);       // entiers JSON sur 64 bits seulement (ni 1.5, ni 1e3)
  bool booleen(std::string_view cle);
  std::string octets(std::string_view cle);        // Base64 standard
  std::optional<Instant> instant(std::string_view cle);  // RFC 3339 ; instantNul → absent

  // La valeur de la clé telle quelle (null compris), nullptr si elle manque.
  const boost::json::value* brut(std::string_view cle) const;

  // Enregistrement imbriqué lu par `lire(Lecteur&)` ; ses erreurs remontent ici.
  template <class F>
  auto objet(std::string_view cle, F&& lire) -> std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>> {
    using T = std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>>;
    const boost::json::value* v = brut(cle);
    if (v == nullptr) return T{};
    Lecteur sous(*v, chemin(cle));
    T r = lire(sous);
    reprendre(sous);
    return r;
  }

  // Tableau d'enregistrements lus par `lire(Lecteur&)` ; absent ou null → liste vide.
  template <class F>
  auto liste(std::string_view cle, F&& lire)
      -> std::vector<std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>>> {
    using T = std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>>;
    std::vector<T> r;
    const boost::json::value* v = brut(cle);
    if (v == nullptr || v->is_null()) return r;
    const boost::json::array* a = v->if_array();
    if (a == nullptr) {
      signaler(cle, "tableau attendu");
      return r;
    }
    r.reserve(a->size());
    for (std::size_t i = 0; i < a->size(); ++i) {
      Lecteur sous((*a)[i], chemin(cle) + "[" + std::to_string(i) + "]");
      r.push_back(lire(sous));
      reprendre(sous);
    }
    return r;
  }

  // Retient `champ "<chemin>" : <message>` si aucune erreur n'est encore retenue.
  void signaler(std::string_view cle, std::string_view message);
  void signaler(Erreur e);

  const Echec& erreur() const { return erreur_; }

 private:
  std::string chemin(std::string_view cle) const;
  void reprendre(const Lecteur& sous);
  void signalerCause(std::string_view cle, const Erreur& cause);

  const boost::json::object* objet_ = nullptr;
  std::string chemin_;
  Echec erreur_;
};

// Enregistrement lu par `lire(Lecteur&)` depuis une valeur (null → enregistrement vide).
template <class F>
auto decoder(const boost::json::value& v, F&& lire)
    -> Resultat<std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>>> {
  Lecteur l(v);
  auto r = lire(l);
  if (l.erreur()) return echec(*l.erreur());
  return r;
}

// Tableau JSON d'enregistrements (null → liste vide).
template <class F>
auto decoderListe(const boost::json::value& v, F&& lire)
    -> Resultat<std::vector<std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>>>> {
  using T = std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>>;
  std::vector<T> r;
  if (v.is_null()) return r;
  const boost::json::array* a = v.if_array();
  if (a == nullptr) return echec(Erreur("tableau JSON attendu"));
  r.reserve(a->size());
  for (std::size_t i = 0; i < a->size(); ++i) {
    // Construit morceau par morceau : « "[" + … » déclenche un faux -Wrestrict de GCC 12.
    std::string place(1, '[');
    place += std::to_string(i);
    place += ']';
    Lecteur l((*a)[i], std::move(place));
    r.push_back(lire(l));
    if (l.erreur()) return echec(*l.erreur());
  }
  return r;
}

// Une valeur JSON qui occupe tout le texte (blancs autour permis).
Resultat<boost::json::value> lireTexte(std::string_view texte);

template <class F>
auto decoderTexte(std::string_view texte, F&& lire)
    -> Resultat<std::remove_cvref_t<std::invoke_result_t<F&, Lecteur&>>> {
  auto v = lireTexte(texte);
  if (!v) return echec(std::move(v.error()));
  return decoder(*v, lire);
}

struct ValeurLue {
  boost::json::value valeur;
  std::size_t consommes = 0;  // blancs de tête et valeur, sans ce qui la suit
};

// Une valeur JSON au début de `donnees` (après les blancs) ; ce qui la suit est ignoré.
Resultat<ValeurLue> lireUneValeur(std::string_view donnees);

// Lecteur d'octets : remplit le tampon, rend le nombre d'octets lus, 0 à la fin.
using Source = std::function<Resultat<std::size_t>(std::span<char>)>;

// Une valeur JSON tirée de `lire`, au plus `limite` octets : la lecture s'arrête dès que la valeur
// est complète. Une valeur qui ne finit pas dans la limite donne « corps trop volumineux ».
// Seul un nombre seul, qui ne se termine qu'à la fin des données, fait lire un octet de plus
// quand il atteint la limite, pour savoir s'il continue.
Resultat<boost::json::value> lireUneValeurLimitee(const Source& lire, std::size_t limite);

}  // namespace commun::json

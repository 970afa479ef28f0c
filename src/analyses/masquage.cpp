// Masquage des secrets sans moteur d'expressions régulières (il n'y en a pas dans la version
// Windows). Chaque motif est reconnu par des balayages vers l'avant, en temps linéaire, avec les
// résultats exacts d'un moteur à choix « le plus à gauche, puis la première alternative » :
// remplacements sans chevauchement, reprise à la fin de chaque correspondance.
//
// Modèle des caractères : l'insensibilité à la casse suit le pliage simple d'Unicode, donc « ſ »
// (U+017F) vaut s et « K » (U+212A, kelvin) vaut k, y compris pour \w sous (?i) ; \b et \s restent
// ASCII. Tout autre octet non ASCII (caractère valide ou octet invalide) est un caractère ordinaire,
// ni lettre ni blanc : aucun motif ne compte de caractères non ASCII, on peut donc raisonner octet
// par octet. C5 BF et E2 84 AA ne commencent jamais au milieu d'un autre caractère.
//
// Tous les motifs exigent un nom fait de caractères de mot qui contient un mot secret. Un seul
// balayage (automate d'Aho-Corasick) repère ces suites de caractères de mot (« courses ») ; chaque
// passe part d'elles. Un remplacement ne touche qu'une zone bordée de caractères qui ne sont pas
// de mot et la remplace par des « * » : les courses survivent à l'identique, décalées.
#include "analyses/masquage.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavelune {
namespace {

constexpr std::size_t aucun = std::string_view::npos;

// Mots secrets minimaux : chacun des autres en contient un (passwd, password, motdepasse → pass).
// Aucun ne contient un autre, donc leurs occurrences sont ordonnées de la même façon par début et
// par fin ; la plus petite fin et le plus grand début se lisent sur la première et la dernière.
constexpr std::array<std::string_view, 11> motsMinimaux = {
    "pass", "pwd", "mdp", "secret", "token", "jeton", "apikey", "api_key", "connexion", "connectionstring",
    "credential"};
constexpr std::size_t indiceCredential = 10;

// Classes de l'automate : une par lettre des mots, plus « autre » et « C5 ou E2 ».
constexpr std::size_t nombreDeClasses = [] {
  std::array<bool, 128> vue{};
  std::size_t n = 2;
  for (auto m : motsMinimaux)
    for (char c : m)
      if (!vue[static_cast<std::size_t>(c)]) {
        vue[static_cast<std::size_t>(c)] = true;
        ++n;
      }
  return n;
}();

enum : std::uint8_t { Autre = 0, Mot = 1, Blanc = 2 };

constexpr std::array<std::uint8_t, 256> genre = [] {
  std::array<std::uint8_t, 256> g{};
  for (int c = '0'; c <= '9'; ++c) g[c] = Mot;
  for (int c = 'a'; c <= 'z'; ++c) g[c] = Mot;
  for (int c = 'A'; c <= 'Z'; ++c) g[c] = Mot;
  g['_'] = Mot;
  for (char c : {' ', '\t', '\n', '\f', '\r'}) g[static_cast<unsigned char>(c)] = Blanc;
  return g;
}();

inline unsigned char oct(std::string_view t, std::size_t i) { return static_cast<unsigned char>(t[i]); }
// Caractère de mot ASCII, celui de \b.
inline bool motAscii(std::string_view t, std::size_t i) { return genre[oct(t, i)] == Mot; }
inline bool blanc(std::string_view t, std::size_t i) { return genre[oct(t, i)] == Blanc; }

// Longueur de « ſ » ou « K » qui commence en i, sinon 0.
inline std::size_t pliCommence(std::string_view t, std::size_t i) {
  const unsigned char c = oct(t, i);
  if (c == 0xC5) return i + 1 < t.size() && oct(t, i + 1) == 0xBF ? 2 : 0;
  if (c == 0xE2) return i + 2 < t.size() && oct(t, i + 1) == 0x84 && oct(t, i + 2) == 0xAA ? 3 : 0;
  return 0;
}
// Longueur de « ſ » ou « K » qui finit juste avant j, sinon 0.
inline std::size_t pliFinit(std::string_view t, std::size_t j) {
  if (j >= 2 && oct(t, j - 1) == 0xBF && oct(t, j - 2) == 0xC5) return 2;
  if (j >= 3 && oct(t, j - 1) == 0xAA && oct(t, j - 2) == 0x84 && oct(t, j - 3) == 0xE2) return 3;
  return 0;
}
// Caractère de mot de \w sous (?i) qui finit juste avant j : longueur en octets, 0 sinon.
inline std::size_t motFinit(std::string_view t, std::size_t j) {
  return j > 0 && motAscii(t, j - 1) ? 1 : pliFinit(t, j);
}

inline std::size_t sauterBlancs(std::string_view t, std::size_t i) {
  while (i < t.size() && blanc(t, i)) ++i;
  return i;
}

// Lettre ASCII sans casse égale à `minuscule` (une lettre minuscule).
inline bool lettre(std::string_view t, std::size_t i, char minuscule) {
  return (oct(t, i) | 0x20) == static_cast<unsigned char>(minuscule);
}

// Automate d'Aho-Corasick des mots minimaux, complet (une transition par état et par classe),
// construit une fois. Les états sont prémultipliés par le nombre de classes ; les états finaux et
// l'état « octet C5 ou E2 à examiner » sont au-dessus du seuil, pour un seul test par octet.
struct Automate {
  int nbClasses = 1;  // classe 0 : tout octet qui n'est pas une lettre des mots
  std::array<std::uint8_t, 256> classe{};
  std::uint8_t classeS = 0, classeK = 0, classeSpeciale = 0;
  std::vector<std::uint16_t> transitions;  // [état prémultiplié + classe] → état prémultiplié
  std::uint16_t seuil = 0, special = 0;
  std::vector<std::int8_t> motDe;  // par état (non prémultiplié) : indice du mot reconnu, ou -1

  Automate() {
    for (auto m : motsMinimaux)
      for (char c : m)
        if (classe[static_cast<unsigned char>(c)] == 0) {
          const auto k = static_cast<std::uint8_t>(nbClasses++);
          classe[static_cast<unsigned char>(c)] = k;
          if (c >= 'a' && c <= 'z') classe[static_cast<unsigned char>(c - 'a' + 'A')] = k;
        }
    classeS = classe['s'];
    classeK = classe['k'];
    classeSpeciale = static_cast<std::uint8_t>(nbClasses++);
    classe[0xC5] = classeSpeciale;
    classe[0xE2] = classeSpeciale;

    // Trie, puis liens d'échec en largeur.
    std::vector<std::array<int, nombreDeClasses>> suivant(1);
    suivant[0].fill(-1);
    std::vector<int> mot(1, -1);
    for (std::size_t w = 0; w < motsMinimaux.size(); ++w) {
      int e = 0;
      for (char c : motsMinimaux[w]) {
        const int k = classe[static_cast<unsigned char>(c)];
        if (suivant[e][k] < 0) {
          suivant[e][k] = static_cast<int>(suivant.size());
          suivant.emplace_back();
          suivant.back().fill(-1);
          mot.push_back(-1);
        }
        e = suivant[e][k];
      }
      mot[e] = static_cast<int>(w);
    }
    const int n = static_cast<int>(suivant.size());
    std::vector<std::array<int, nombreDeClasses>> delta(n);
    std::vector<int> echec(n, 0), file;
    for (int k = 0; k < nbClasses; ++k) {
      const int s = (k == 0 || k == classeSpeciale) ? -1 : suivant[0][k];
      delta[0][k] = s < 0 ? 0 : s;
      if (s > 0) file.push_back(s);
    }
    for (std::size_t f = 0; f < file.size(); ++f) {
      const int e = file[f];
      for (int k = 0; k < nbClasses; ++k) {
        const int s = (k == 0 || k == classeSpeciale) ? -1 : suivant[e][k];
        if (s < 0) {
          delta[e][k] = (k == 0 || k == classeSpeciale) ? 0 : delta[echec[e]][k];
        } else {
          delta[e][k] = s;
          echec[s] = delta[echec[e]][k];
          file.push_back(s);
        }
      }
    }
    // Renumérotation : non finaux d'abord (la racine reste 0), puis finaux, puis l'état spécial.
    std::vector<int> numero(n);
    int suivantNumero = 0;
    for (int e = 0; e < n; ++e)
      if (mot[e] < 0) numero[e] = suivantNumero++;
    seuil = static_cast<std::uint16_t>(suivantNumero * nbClasses);
    for (int e = 0; e < n; ++e)
      if (mot[e] >= 0) numero[e] = suivantNumero++;
    special = static_cast<std::uint16_t>(suivantNumero * nbClasses);
    transitions.assign(static_cast<std::size_t>((suivantNumero + 1) * nbClasses), 0);
    motDe.assign(static_cast<std::size_t>(suivantNumero + 1), -1);
    for (int e = 0; e < n; ++e) {
      motDe[static_cast<std::size_t>(numero[e])] = static_cast<std::int8_t>(mot[e]);
      for (int k = 0; k < nbClasses; ++k) {
        const int cible = k == classeSpeciale ? special : numero[delta[e][k]] * nbClasses;
        transitions[static_cast<std::size_t>(numero[e] * nbClasses + k)] = static_cast<std::uint16_t>(cible);
      }
    }
  }
};

const Automate& automate() {
  static const Automate a;
  return a;
}

// Une suite maximale de caractères de mot qui contient au moins un mot secret.
// Le bit de poids fort de `bout` dit si un mot autre que credential s'y trouve. Un texte hostile
// peut compter une course tous les quatre octets : sous 256 Mio, des positions sur 32 bits (8 octets
// par course) gardent la liste deux fois plus petite, donc dans le cache plus longtemps.
template <class I>
struct Course {
  static constexpr I drapeau = static_cast<I>(~(~I{0} >> 1));
  I debut, bout;
  std::size_t fin() const { return bout & static_cast<I>(~drapeau); }
  bool sansCredential() const { return (bout & drapeau) != 0; }
};

// Plus grande taille de texte dont les positions tiennent sur 31 bits à chaque passe : un
// remplacement allonge sa correspondance de moins de moitié (3 octets au plus sur 8 au moins, 2 sur
// 5 pour nom=valeur), le texte grandit donc de moins de moitié par passe.
constexpr std::size_t limiteCompacte = std::size_t{0x7FFFFFFF} / 8;

// Relit une course avec l'automate : fin de la première occurrence (credential compris) et début
// de la dernière hors credential (aucun s'il n'y en a pas). Une passe relit chaque course au plus
// une fois, et seulement quand la forme du texte autour l'exige.
template <class I>
void relire(std::string_view t, const Course<I>& r, std::size_t& finPremier, std::size_t& debutDernier,
            bool premierSeulement);

// Une voie de l'automate sur une tranche du texte. Plusieurs voies avancent ensemble : la chaîne
// de dépendances d'une seule (état → transition → état) limiterait le débit.
template <class I>
struct Voie {
  std::size_t fin = 0, rapporterApres = 0;
  std::vector<Course<I>> courses;
};

// Un mot dure au plus 16 caractères de 3 octets : une voie commence d'autant plus tôt pour ne rien
// manquer à la limite de sa tranche, et ne rapporte que les fins dans sa tranche.
constexpr std::size_t recouvrement = 48;

// Début d'une occurrence : autant de caractères en arrière que le mot en compte.
std::size_t debutOccurrence(std::string_view t, std::size_t mot, std::size_t fin) {
  std::size_t debut = fin;
  for (std::size_t c = 0; c < motsMinimaux[mot].size(); ++c) {
    const std::size_t l = pliFinit(t, debut);
    debut -= l ? l : 1;
  }
  return debut;
}

template <class I>
void relire(std::string_view t, const Course<I>& r, std::size_t& finPremier, std::size_t& debutDernier,
            bool premierSeulement) {
  const Automate& a = automate();
  finPremier = debutDernier = aucun;
  std::uint16_t e = 0;
  for (std::size_t i = r.debut; i < r.fin(); ++i) {
    std::uint16_t s = a.transitions[e + a.classe[oct(t, i)]];
    if (s >= a.seuil) {
      if (s == a.special) {
        const std::size_t l = pliCommence(t, i);
        s = l == 0 ? 0 : a.transitions[e + (oct(t, i) == 0xC5 ? a.classeS : a.classeK)];
        if (l) i += l - 1;
      }
      if (s >= a.seuil) {
        const auto mot = static_cast<std::size_t>(a.motDe[s / a.nbClasses]);
        if (finPremier == aucun) finPremier = i + 1;
        if (premierSeulement) return;
        if (mot != indiceCredential) debutDernier = debutOccurrence(t, mot, i + 1);
      }
    }
    e = s;
  }
}

// Le mot `mot` finit en `fin` : sa course, nouvelle ou déjà ouverte, le retient.
template <class I>
void retenir(std::string_view t, std::vector<Course<I>>& courses, std::size_t mot, std::size_t fin) {
  const std::size_t debut = debutOccurrence(t, mot, fin);
  if (courses.empty() || fin > courses.back().fin()) {
    std::size_t d = debut, f = fin;
    while (std::size_t l = motFinit(t, d)) d -= l;
    for (;;) {
      while (f < t.size() && motAscii(t, f)) ++f;
      const std::size_t l = f < t.size() ? pliCommence(t, f) : 0;
      if (l == 0) break;
      f += l;
    }
    courses.push_back({static_cast<I>(d), static_cast<I>(f)});
  }
  if (mot != indiceCredential) courses.back().bout |= Course<I>::drapeau;
}

struct Pas {
  std::uint16_t etat;
  std::size_t i;
};

// Octet C5 ou E2 (peut-être ſ ou K), ou fin d'un mot : hors de la boucle chaude.
// Une course déjà marquée d'un mot autre que credential n'a plus rien à apprendre : la voie saute
// à sa fin (au plus jusqu'à `borne`), où l'octet qui n'est pas de mot ramène l'automate à l'état 0.
template <class I>
[[gnu::noinline]] Pas transitionRare(const Automate& a, std::string_view t, Voie<I>& v, std::size_t i,
                                     std::uint16_t avant, std::uint16_t s, std::size_t borne) {
  if (s == a.special) {
    const std::size_t l = pliCommence(t, i);
    if (l == 0) return {0, i};
    s = a.transitions[avant + (oct(t, i) == 0xC5 ? a.classeS : a.classeK)];
    i += l - 1;
    if (s < a.seuil) return {s, i};
  }
  if (i + 1 > v.rapporterApres) {
    retenir(t, v.courses, static_cast<std::size_t>(a.motDe[s / a.nbClasses]), i + 1);
    const Course<I>& r = v.courses.back();
    if (r.sansCredential() && r.fin() > i + 1 && r.fin() <= borne) return {0, r.fin() - 1};
  }
  return {s, i};
}

#define TAVELUNE_AVANCER(VOIE, ETAT, POS, BORNE)                       \
  do {                                                                 \
    std::uint16_t s_ = tr[ETAT + classe[u[POS]]];                      \
    if (s_ >= seuil) [[unlikely]] {                                    \
      const Pas p_ = transitionRare(a, t, v[VOIE], POS, ETAT, s_, BORNE); \
      s_ = p_.etat;                                                    \
      POS = p_.i;                                                      \
    }                                                                  \
    ETAT = s_;                                                         \
    ++POS;                                                             \
  } while (false)

template <class I>
std::vector<Course<I>> reperer(std::string_view t) {
  const Automate& a = automate();
  const auto* u = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  const std::uint16_t* tr = a.transitions.data();
  const std::uint8_t* classe = a.classe.data();
  const std::uint16_t seuil = a.seuil;
  constexpr std::size_t nbVoies = 4;
  const std::size_t voies = n >= 4096 ? nbVoies : 1;
  std::array<Voie<I>, nbVoies> v;
  std::array<std::size_t, nbVoies> pos{};
  std::array<std::uint16_t, nbVoies> etat{};
  for (std::size_t k = 0; k < voies; ++k) {
    const std::size_t debut = n / voies * k;
    v[k].fin = k + 1 == voies ? n : n / voies * (k + 1);
    pos[k] = debut > recouvrement ? debut - recouvrement : 0;
    v[k].rapporterApres = debut;
  }
  if (voies == nbVoies) {
    std::size_t i0 = pos[0], i1 = pos[1], i2 = pos[2], i3 = pos[3];
    std::uint16_t e0 = 0, e1 = 0, e2 = 0, e3 = 0;
    for (;;) {
      const std::size_t reste = std::min({v[0].fin - std::min(v[0].fin, i0), v[1].fin - std::min(v[1].fin, i1),
                                          v[2].fin - std::min(v[2].fin, i2), v[3].fin - std::min(v[3].fin, i3)});
      if (reste < 8) break;
      // Un pas avance d'au plus 3 octets, un saut ne finit pas plus loin que ce qui laisse aux r - 1
      // pas suivants la place de rester dans la tranche.
      for (std::size_t r = reste / 3; r > 0; --r) {
        TAVELUNE_AVANCER(0, e0, i0, v[0].fin + 3 - 3 * r);
        TAVELUNE_AVANCER(1, e1, i1, v[1].fin + 3 - 3 * r);
        TAVELUNE_AVANCER(2, e2, i2, v[2].fin + 3 - 3 * r);
        TAVELUNE_AVANCER(3, e3, i3, v[3].fin + 3 - 3 * r);
      }
    }
    pos = {i0, i1, i2, i3};
    etat = {e0, e1, e2, e3};
  }
  for (std::size_t k = 0; k < voies; ++k) {
    std::size_t i = pos[k];
    std::uint16_t e = etat[k];
    while (i < v[k].fin) TAVELUNE_AVANCER(k, e, i, n);
  }
#undef TAVELUNE_AVANCER

  // Une course à cheval sur deux tranches est vue des deux côtés : on réunit ses deux moitiés.
  if (voies == 1) return std::move(v[0].courses);
  std::size_t total = 0;
  for (std::size_t k = 0; k < voies; ++k) total += v[k].courses.size();
  std::vector<Course<I>> courses;
  courses.reserve(total);
  courses.insert(courses.end(), v[0].courses.begin(), v[0].courses.end());
  for (std::size_t k = 1; k < voies; ++k) {
    auto debut = v[k].courses.begin();
    if (debut != v[k].courses.end() && !courses.empty() && courses.back().debut == debut->debut) {
      courses.back().bout |= debut->bout & Course<I>::drapeau;
      ++debut;
    }
    courses.insert(courses.end(), debut, v[k].courses.end());
  }
  return courses;
}

// Prochaine position ≥ depuis d'un octet, avec mémoire de la dernière réponse : les demandes
// d'une passe vont croissant, chaque octet n'est donc lu qu'une fois.
class Prochain {
 public:
  explicit Prochain(char c) : c_(c) {}
  std::size_t depuis(std::string_view t, std::size_t p) {
    if (p >= de_ && p <= res_) return res_ == t.size() ? aucun : res_;
    de_ = p;
    const void* q = p < t.size() ? std::memchr(t.data() + p, c_, t.size() - p) : nullptr;
    res_ = q ? static_cast<std::size_t>(static_cast<const char*>(q) - t.data()) : t.size();
    return res_ == t.size() ? aucun : res_;
  }

 private:
  char c_;
  std::size_t de_ = aucun, res_ = 0;
};

struct Masque {
  std::size_t debut, fin;  // zone remplacée
  std::string_view par;
};

constexpr std::string_view etoiles = "***";
constexpr std::string_view etoilesCitees = "\"***\"";

// Passe 1 : <nom…>texte</nom…>, le texte devient *** (les deux balises restent).
template <class I>
void passeXml(std::string_view t, const std::vector<Course<I>>& c, std::vector<Masque>& m) {
  const std::size_t n = t.size();
  Prochain superieur('>'), inferieur('<');
  std::size_t reprise = 0;
  std::size_t fermetureVue = aucun, finFermeture = aucun;  // la balise fermante examinée en dernier
  for (std::size_t k = 0; k < c.size(); ++k) {
    const Course<I>& r = c[k];
    if (r.debut == 0 || r.debut - 1 < reprise || t[r.debut - 1] != '<') continue;
    // \b après le mot : un caractère de mot ASCII entre la fin du mot et la fin de la course
    // (ailleurs dans la course il n'y a que ſ et K, qui ne sont pas des mots pour \b).
    std::size_t finPremier, debutDernier;
    relire(t, r, finPremier, debutDernier, true);
    std::size_t b = finPremier - 1;
    while (b < r.fin() && !motAscii(t, b)) ++b;
    if (b == r.fin()) continue;
    const std::size_t g = superieur.depuis(t, r.fin());
    if (g == aucun) continue;
    const std::size_t l = inferieur.depuis(t, g + 1);
    if (l == aucun) continue;
    if (l != fermetureVue) {
      fermetureVue = l;
      finFermeture = aucun;
      if (l + 2 < n && t[l + 1] == '/') {
        const auto it = std::lower_bound(c.begin() + static_cast<std::ptrdiff_t>(k) + 1, c.end(), l + 2,
                                         [](const Course<I>& x, std::size_t p) { return x.debut < p; });
        if (it != c.end() && it->debut == l + 2) {
          const std::size_t j = sauterBlancs(t, it->fin());
          if (j < n && t[j] == '>') finFermeture = j + 1;
        }
      }
    }
    if (finFermeture == aucun) continue;
    m.push_back({g + 1, l, etoiles});
    reprise = finFermeture;
  }
}

// Passe 2 : "nom" : "chaîne JSON", la chaîne devient "***".
template <class I>
void passeJson(std::string_view t, const std::vector<Course<I>>& c, std::vector<Masque>& m) {
  const std::size_t n = t.size();
  std::size_t reprise = 0;
  // Une chaîne lue sans fin depuis `echecDe` jusqu'à `echecA` : toute chaîne qui s'ouvre dans
  // cet intervalle y est lue dans le même état et échoue au même endroit.
  std::size_t echecDe = aucun, echecA = 0;
  for (const Course<I>& r : c) {
    if (r.debut == 0 || r.debut - 1 < reprise || t[r.debut - 1] != '"' || r.fin() >= n || t[r.fin()] != '"') continue;
    std::size_t j = sauterBlancs(t, r.fin() + 1);
    if (j >= n || t[j] != ':') continue;
    j = sauterBlancs(t, j + 1);
    if (j >= n || t[j] != '"') continue;
    const std::size_t q = j + 1;
    if (echecDe != aucun && q > echecDe && q <= echecA) continue;
    std::size_t i = q;
    bool ferme = false;
    while (i < n) {
      const char x = t[i];
      if (x == '"') {
        ferme = true;
        break;
      }
      if (x == '\\') {
        if (i + 1 >= n || t[i + 1] == '\n') break;
        i += 2;
      } else {
        ++i;
      }
    }
    if (!ferme) {
      echecDe = q;
      echecA = std::min(i, n);
      continue;
    }
    m.push_back({q - 1, i + 1, etoilesCitees});
    reprise = i + 1;
  }
}

// Passe 3 : key="nom" … value="valeur" dans la même balise, la valeur devient ***.
template <class I>
void passeAttribut(std::string_view t, const std::vector<Course<I>>& c, std::vector<Masque>& m) {
  const std::size_t n = t.size();
  Prochain superieur('>'), guillemet('"');
  std::size_t reprise = 0;
  // Première position ≥ valeurDe où « \bvalue\s*=\s*" » commence (n : aucune), mémorisée.
  std::size_t valeurDe = aucun, valeurEn = 0, valeurOuverte = 0;
  auto valeurEnOuApres = [&](std::size_t p) {
    if (valeurDe != aucun && p >= valeurDe && p <= valeurEn) return valeurEn;
    valeurDe = p;
    valeurEn = n;
    for (std::size_t y = p; y + 5 <= n; ++y) {
      if ((oct(t, y) | 0x20) != 'v') continue;
      if (y > 0 && motAscii(t, y - 1)) continue;
      if (!lettre(t, y + 1, 'a') || !lettre(t, y + 2, 'l') || !lettre(t, y + 3, 'u') || !lettre(t, y + 4, 'e'))
        continue;
      std::size_t j = sauterBlancs(t, y + 5);
      if (j >= n || t[j] != '=') continue;
      j = sauterBlancs(t, j + 1);
      if (j >= n || t[j] != '"') continue;
      valeurEn = y;
      valeurOuverte = j + 1;
      break;
    }
    return valeurEn;
  };
  for (const Course<I>& r : c) {
    if (r.debut == 0 || t[r.debut - 1] != '"' || r.fin() >= n || t[r.fin()] != '"') continue;
    // (?:key|name)\s*=\s* juste avant le guillemet ouvrant, lu à reculons.
    std::size_t j = r.debut - 1;
    while (j > 0 && blanc(t, j - 1)) --j;
    if (j == 0 || t[j - 1] != '=') continue;
    --j;
    while (j > 0 && blanc(t, j - 1)) --j;
    std::size_t p = aucun;
    if (j >= 3 && lettre(t, j - 1, 'y') && lettre(t, j - 2, 'e')) {
      if (lettre(t, j - 3, 'k'))
        p = j - 3;
      else if (pliFinit(t, j - 2) == 3)
        p = j - 5;
    } else if (j >= 4 && lettre(t, j - 1, 'e') && lettre(t, j - 2, 'm') && lettre(t, j - 3, 'a') &&
               lettre(t, j - 4, 'n')) {
      p = j - 4;
    }
    if (p == aucun || p < reprise) continue;
    const std::size_t y0 = r.fin() + 1;
    const std::size_t y = valeurEnOuApres(y0);
    if (y == n) continue;
    const std::size_t g = superieur.depuis(t, y0);
    if (g != aucun && g < y) continue;
    const std::size_t v = valeurOuverte;
    const std::size_t f = guillemet.depuis(t, v);
    if (f == aucun) continue;
    m.push_back({v, f, etoiles});
    reprise = f + 1;
  }
}

// Passe 4 : [-/]nom = valeur (entre guillemets doubles, simples, ou jusqu'à un blanc, ; ou guillemet).
template <class I>
void passeCleValeur(std::string_view t, const std::vector<Course<I>>& c, std::vector<Masque>& m) {
  const std::size_t n = t.size();
  Prochain guillemet('"'), apostrophe('\'');
  std::size_t reprise = 0;
  for (const Course<I>& r : c) {
    if (!r.sansCredential() || r.debut < reprise) continue;
    // Le séparateur d'abord : c'est le test qui écarte presque toutes les courses.
    std::size_t j = sauterBlancs(t, r.fin());
    if (j >= n || (t[j] != '=' && t[j] != ':')) continue;
    // Début possible : le tiret ou la barre qui précède, si \b y tient ; sinon le premier \b de la
    // course, qui doit laisser après lui une occurrence entière.
    bool debutTrouve = r.debut >= 2 && r.debut - 1 >= reprise && (t[r.debut - 1] == '-' || t[r.debut - 1] == '/') &&
                       motAscii(t, r.debut - 2);
    if (!debutTrouve) {
      std::size_t a = r.debut;
      while (a < r.fin() && !motAscii(t, a)) ++a;
      // Une course qui commence par une lettre ASCII a son \b au début : pas besoin de relire.
      debutTrouve = a == r.debut;
      if (!debutTrouve && a < r.fin()) {
        std::size_t finPremier, debutDernier;
        relire(t, r, finPremier, debutDernier, false);
        debutTrouve = a <= debutDernier;
      }
    }
    if (!debutTrouve) continue;
    j = sauterBlancs(t, j + 1);
    if (j >= n) continue;
    std::size_t f;
    if (t[j] == '"' || t[j] == '\'') {
      const std::size_t ferme = (t[j] == '"' ? guillemet : apostrophe).depuis(t, j + 1);
      if (ferme == aucun) continue;
      f = ferme + 1;
    } else if (t[j] == ';') {
      continue;
    } else {
      f = j;
      while (f < n && !blanc(t, f) && t[f] != ';' && t[f] != '"' && t[f] != '\'') ++f;
    }
    m.push_back({j, f, etoiles});
    reprise = f;
  }
}

void appliquer(std::string_view t, const std::vector<Masque>& m, std::string& sortie) {
  std::size_t taille = t.size();
  for (const auto& x : m) taille = taille - (x.fin - x.debut) + x.par.size();
  sortie.clear();
  sortie.reserve(taille);
  std::size_t p = 0;
  for (const auto& x : m) {
    sortie.append(t.data() + p, x.debut - p);
    sortie.append(x.par);
    p = x.fin;
  }
  sortie.append(t.data() + p, t.size() - p);
}

// Les courses dans le texte remplacé : celles d'une zone masquée disparaissent, les autres glissent.
template <class I>
void deplacer(std::vector<Course<I>>& c, const std::vector<Masque>& m) {
  std::size_t k = 0, garde = 0;
  std::ptrdiff_t decalage = 0;
  for (auto& r : c) {
    while (k < m.size() && m[k].fin <= r.debut) {
      decalage += static_cast<std::ptrdiff_t>(m[k].par.size()) - static_cast<std::ptrdiff_t>(m[k].fin - m[k].debut);
      ++k;
    }
    if (k < m.size() && m[k].debut <= r.debut) continue;
    Course<I> d = r;
    d.debut = static_cast<I>(static_cast<std::ptrdiff_t>(d.debut) + decalage);
    d.bout = static_cast<I>(static_cast<I>(static_cast<std::ptrdiff_t>(d.fin()) + decalage) | (d.bout & Course<I>::drapeau));
    c[garde++] = d;
  }
  c.resize(garde);
}

// Le motif de fin : un point et l'extension, sans casse (k peut être K).
bool finitParExtension(std::string_view nom, std::string_view ext) {
  std::size_t j = nom.size();
  for (std::size_t k = ext.size(); k-- > 0;) {
    if (j == 0) return false;
    const char c = ext[k];
    if (c == 'k' && pliFinit(nom, j) == 3) {
      j -= 3;
      continue;
    }
    if (c >= 'a' && c <= 'z' ? !lettre(nom, j - 1, c) : nom[j - 1] != c) return false;
    --j;
  }
  return true;
}

template <class I>
std::string masquer(std::string_view texte) {
  std::vector<Course<I>> courses = reperer<I>(texte);
  if (courses.empty()) return std::string(texte);
  std::string tampons[2];
  int actif = -1;
  std::string_view vue = texte;
  std::vector<Masque> masques;
  using Passe = void (*)(std::string_view, const std::vector<Course<I>>&, std::vector<Masque>&);
  constexpr Passe passes[] = {passeXml<I>, passeJson<I>, passeAttribut<I>, passeCleValeur<I>};
  for (std::size_t i = 0; i < std::size(passes); ++i) {
    masques.clear();
    passes[i](vue, courses, masques);
    if (masques.empty()) continue;
    const int cible = actif == 0 ? 1 : 0;
    appliquer(vue, masques, tampons[cible]);
    if (i + 1 < std::size(passes)) deplacer(courses, masques);
    actif = cible;
    vue = tampons[actif];
  }
  if (actif < 0) return std::string(texte);
  return std::move(tampons[actif]);
}

// La course de caractères de mot qui ouvre le nom doit contenir un mot secret.
template <class I>
bool ouvreParMotSecret(std::string_view nom) {
  const auto c = reperer<I>(nom);
  return !c.empty() && c.front().debut == 0;
}

}  // namespace

std::string MasquerSecrets(std::string_view texte) {
  return texte.size() <= limiteCompacte ? masquer<std::uint32_t>(texte) : masquer<std::size_t>(texte);
}

bool nomFichierSecret(std::string_view nom) {
  for (std::string_view ext : {".key", ".pem", ".pfx", ".p12", ".kdbx"})
    if (finitParExtension(nom, ext)) return true;
  return nom.size() <= limiteCompacte ? ouvreParMotSecret<std::uint32_t>(nom) : ouvreParMotSecret<std::size_t>(nom);
}

bool FichierSecret(std::string_view chemin) {
  auto separateur = [](char c) { return c == '\\' || c == '/'; };
  while (!chemin.empty() && separateur(chemin.back())) chemin.remove_suffix(1);
  // Le lecteur (« C: ») n'appartient pas au nom : « C:motdepasse.txt » nomme motdepasse.txt.
  if (chemin.size() >= 2 && chemin[1] == ':' && ((chemin[0] | 0x20) >= 'a' && (chemin[0] | 0x20) <= 'z'))
    chemin.remove_prefix(2);
  const std::size_t i = chemin.find_last_of("\\/");
  if (i != aucun) chemin.remove_prefix(i + 1);
  return nomFichierSecret(chemin);
}

bool nomMachineValide(std::string_view nom) {
  if (nom.empty() || nom.size() > 253) return false;
  auto alnum = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alnum(nom[0])) return false;
  for (char c : nom.substr(1))
    if (!alnum(c) && c != '.' && c != '-') return false;
  return true;
}

}  // namespace tavelune

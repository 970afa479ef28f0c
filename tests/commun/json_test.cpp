#include "commun/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace json = commun::json;
namespace js = boost::json;
using namespace std::chrono_literals;

// Un enregistrement de chaque sorte de champ, écrit et relu comme le feront les vrais.
struct Fiche {
  std::string nom;
  std::string note;  // si défini
  std::int64_t nombre = 0;
  std::int64_t delai = 0;  // si défini
  bool actif = false;
  bool bureau = false;  // si défini
  std::string cle;      // octets
  std::string sceau;    // octets, si défini
  std::optional<commun::Instant> fin;
  std::optional<commun::Instant> cree;  // si défini
};

void ecrireFiche(json::Ecrivain& e, const Fiche& f) {
  e.texte("nom", f.nom)
      .texteSiDefini("note", f.note)
      .entier("nombre", f.nombre)
      .entierSiDefini("delai", f.delai)
      .booleen("actif", f.actif)
      .booleenSiDefini("bureau", f.bureau)
      .octets("cle", f.cle)
      .octetsSiDefini("sceau", f.sceau)
      .instant("fin", f.fin)
      .instantSiDefini("cree", f.cree);
}

Fiche lireFiche(json::Lecteur& l) {
  Fiche f;
  f.nom = l.texte("nom");
  f.note = l.texte("note");
  f.nombre = l.entier("nombre");
  f.delai = l.entier("delai");
  f.actif = l.booleen("actif");
  f.bureau = l.booleen("bureau");
  f.cle = l.octets("cle");
  f.sceau = l.octets("sceau");
  f.fin = l.instant("fin");
  f.cree = l.instant("cree");
  return f;
}

std::string texteFiche(const Fiche& f) {
  json::Ecrivain e;
  ecrireFiche(e, f);
  return e.fin();
}

js::value analyse(std::string_view texte) {
  auto v = json::lireTexte(texte);
  EXPECT_TRUE(v) << texte << " : " << v.error().texte();
  return v ? std::move(*v) : js::value();
}

// 2026-12-19T03:04:05.5 UTC.
commun::Instant instantTest(std::int32_t decalage, bool utc) {
  const auto t = std::chrono::sys_days{std::chrono::year{2026} / 12 / 19} + 3h + 4min + 5s + 500ms;
  return commun::Instant{std::chrono::time_point_cast<std::chrono::system_clock::duration>(t), decalage, utc};
}

TEST(JsonEcriture, OrdreDesClesEtOmissionSiDefini) {
  struct Cas {
    const char* nom;
    Fiche fiche;
    std::string attendu;
  };
  Fiche pleine;
  pleine.nom = "poste-1";
  pleine.note = "n";
  pleine.nombre = -7;
  pleine.delai = 30;
  pleine.actif = true;
  pleine.bureau = true;
  pleine.cle = std::string("\0\xff\x80", 3);
  pleine.sceau = "foo";
  pleine.fin = instantTest(3600, false);
  pleine.cree = instantTest(0, true);
  const std::vector<Cas> cas = {
      {"tout rempli", pleine,
       R"({"nom":"poste-1","note":"n","nombre":-7,"delai":30,"actif":true,"bureau":true,"cle":"AP+A",)"
       R"("sceau":"Zm9v","fin":"2026-12-19T04:04:05.5+01:00","cree":"2026-12-19T03:04:05.5Z"})"},
      // Les clés toujours écrites restent, vides ; l'instant absent s'écrit comme l'instant nul.
      {"tout vide", Fiche{},
       R"({"nom":"","nombre":0,"actif":false,"cle":"","fin":"0001-01-01T00:00:00Z"})"},
  };
  for (const auto& c : cas) EXPECT_EQ(texteFiche(c.fiche), c.attendu) << c.nom;
}

TEST(JsonEcriture, ImbricationEtTableaux) {
  json::Ecrivain e;
  e.objet("certificat", [](json::Ecrivain& s) { s.texte("nom", "Ana").octets("cle", "k"); })
      .brut("liste", json::tableau(std::vector<int>{1, 2}, [](json::Ecrivain& s, int i) { s.entier("i", i); }))
      .brut("rien", nullptr)
      .texte("nom", "premier")
      .texte("nom", "remplacé");  // même clé : la valeur change, la place reste
  EXPECT_EQ(e.fin(), R"({"certificat":{"nom":"Ana","cle":"aw=="},"liste":[{"i":1},{"i":2}],"rien":null,"nom":"remplacé"})");
  EXPECT_EQ(json::ecrire(js::array{}), "[]");
  EXPECT_EQ(json::ecrire(js::object{}), "{}");
}

TEST(JsonEcriture, EchappementDesTextes) {
  struct Cas {
    std::string texte, attendu;
  };
  const std::vector<Cas> cas = {
      {"simple", R"("simple")"},
      {"\"\\/", R"("\"\\/")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      // Le reste de l'Unicode passe tel quel.
      {"é€😀\u2027\u202a", "\"é€😀\u2027\u202a\""},
      // Chaque octet invalide devient \ufffd : seul, coupé, trop long, demi-code, au-delà de U+10FFFF.
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\x80" "é", "\"\\ufffdé\""},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(json::ecrire(js::value(c.texte)), c.attendu) << c.texte;
    // Les clés suivent la même règle.
    json::Ecrivain e;
    e.booleen(c.texte, true);
    EXPECT_EQ(e.fin(), "{" + c.attendu + ":true}") << c.texte;
  }
}

TEST(JsonEcriture, TexteReparéEstDuJsonValideQuiSeRelit) {
  json::Ecrivain e;
  e.texte("t", "a\xff<\xe2\x82");
  const auto relu = json::lireTexte(e.fin());
  ASSERT_TRUE(relu) << relu.error().texte();
  json::Lecteur l(*relu);
  EXPECT_EQ(l.texte("t"), "a\uFFFD<\uFFFD\uFFFD");
}

TEST(JsonEcriture, Nombres) {
  struct Cas {
    js::value valeur;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {1.5, "1.5"},
      {100.0, "100"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const auto& c : cas) EXPECT_EQ(json::ecrire(c.valeur), c.attendu);
}

TEST(JsonLecture, AllerRetourDeChaqueSorteDeChamp) {
  Fiche f;
  f.nom = "nom \"é\" <x>";
  f.note = "ligne\nsuite";
  f.nombre = std::numeric_limits<std::int64_t>::min();
  f.delai = std::numeric_limits<std::int64_t>::max();
  f.actif = true;
  f.bureau = true;
  f.cle.assign(256, '\0');
  for (int i = 0; i < 256; ++i) f.cle[static_cast<std::size_t>(i)] = static_cast<char>(i);
  f.sceau = "x";
  f.fin = instantTest(-(5 * 3600 + 30 * 60), false);
  f.cree = instantTest(0, true);

  const auto lu = json::decoderTexte(texteFiche(f), lireFiche);
  ASSERT_TRUE(lu) << lu.error().texte();
  EXPECT_EQ(lu->nom, f.nom);
  EXPECT_EQ(lu->note, f.note);
  EXPECT_EQ(lu->nombre, f.nombre);
  EXPECT_EQ(lu->delai, f.delai);
  EXPECT_TRUE(lu->actif);
  EXPECT_TRUE(lu->bureau);
  EXPECT_EQ(lu->cle, f.cle);
  EXPECT_EQ(lu->sceau, f.sceau);
  ASSERT_TRUE(lu->fin && lu->cree);
  EXPECT_EQ(lu->fin->temps, f.fin->temps);
  EXPECT_EQ(lu->fin->decalage, f.fin->decalage);
  EXPECT_EQ(lu->cree->temps, f.cree->temps);
  EXPECT_TRUE(lu->cree->utc);
}

TEST(JsonLecture, ClesAbsentesNullesOuInconnues) {
  // Tout ce qui manque ou vaut null reste vide ; les clés inconnues, même d'un type quelconque, sont ignorées.
  for (const char* texte :
       {"{}", "null", R"({"nom":null,"nombre":null,"actif":null,"cle":null,"fin":null})",
        R"({"inconnu":[1,{"a":"b"}],"autre":1.5e300,"fin":"0001-01-01T00:00:00Z"})"}) {
    const auto lu = json::decoderTexte(texte, lireFiche);
    ASSERT_TRUE(lu) << texte << " : " << lu.error().texte();
    EXPECT_EQ(lu->nom, "") << texte;
    EXPECT_EQ(lu->nombre, 0) << texte;
    EXPECT_FALSE(lu->actif) << texte;
    EXPECT_EQ(lu->cle, "") << texte;
    EXPECT_FALSE(lu->fin) << texte;
  }
}

TEST(JsonLecture, CasseDesClesEtDoublons) {
  struct Cas {
    const char* texte;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {R"({"NOM":"a"})", "a"},
      {R"({"Nom":"a","nOm":"b"})", "b"},        // la dernière de même casse repliée
      {R"({"nom":"exact","NOM":"b"})", "exact"},  // la correspondance exacte d'abord
      {R"({"nom":"a","nom":"b"})", "b"},
      {R"({"no":"a","nomm":"b"})", ""},
  };
  for (const auto& c : cas) {
    const js::value v = analyse(c.texte);
    json::Lecteur l(v);
    EXPECT_EQ(l.texte("nom"), c.attendu) << c.texte;
  }
  // Le s long et le signe kelvin se replient sur s et k.
  const js::value v = analyse("{\"\xC5\xBF\x65\x63ret\":\"s\",\"\xE2\x84\xAA\x65y\":\"k\"}");
  json::Lecteur l(v);
  EXPECT_EQ(l.texte("secret"), "s");
  EXPECT_EQ(l.texte("key"), "k");
  EXPECT_FALSE(l.erreur());
}

TEST(JsonLecture, TypeIncorrectFaitEchouer) {
  struct Cas {
    std::string texte, erreur;
  };
  const std::vector<Cas> cas = {
      {R"({"nom":1})", R"(champ "nom" : texte attendu)"},
      {R"({"nom":{}})", R"(champ "nom" : texte attendu)"},
      {R"({"nombre":"1"})", R"(champ "nombre" : nombre attendu)"},
      {R"({"nombre":true})", R"(champ "nombre" : nombre attendu)"},
      {R"({"nombre":1.5})", R"(champ "nombre" : nombre entier attendu)"},
      {R"({"nombre":1.0})", R"(champ "nombre" : nombre entier attendu)"},
      {R"({"nombre":1e3})", R"(champ "nombre" : nombre entier attendu)"},
      {R"({"nombre":1e30})", R"(champ "nombre" : nombre entier hors limites)"},
      {R"({"nombre":1e400})", R"(champ "nombre" : nombre entier hors limites)"},
      {R"({"nombre":9223372036854775808})", R"(champ "nombre" : nombre entier hors limites)"},
      {R"({"nombre":-9223372036854775809})", R"(champ "nombre" : nombre entier hors limites)"},
      {R"({"actif":1})", R"(champ "actif" : booléen attendu)"},
      {R"({"actif":"true"})", R"(champ "actif" : booléen attendu)"},
      {R"({"cle":[1,2]})", R"(champ "cle" : texte Base64 attendu)"},
      {R"({"fin":12})", R"(champ "fin" : instant RFC 3339 attendu)"},
      {"[]", "objet JSON attendu"},
      {R"("texte")", "objet JSON attendu"},
      // La première erreur dans l'ordre de lecture des champs.
      {R"({"actif":0,"nom":0})", R"(champ "nom" : texte attendu)"},
  };
  for (const auto& c : cas) {
    const auto lu = json::decoderTexte(c.texte, lireFiche);
    ASSERT_FALSE(lu) << c.texte;
    EXPECT_EQ(lu.error().texte(), c.erreur) << c.texte;
  }
}

TEST(JsonLecture, LesAutresChampsSontLusMalgreLErreur) {
  const js::value v = analyse(R"({"nom":"a","nombre":"x","actif":true})");
  json::Lecteur l(v);
  const Fiche f = lireFiche(l);
  ASSERT_TRUE(l.erreur());
  EXPECT_EQ(f.nom, "a");
  EXPECT_EQ(f.nombre, 0);
  EXPECT_TRUE(f.actif);
}

TEST(JsonLecture, EntiersAcceptes) {
  struct Cas {
    const char* texte;
    std::int64_t attendu;
  };
  const std::vector<Cas> cas = {
      {R"({"nombre":0})", 0},
      {R"({"nombre":-0})", 0},
      {R"({"nombre":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"nombre":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cas) {
    const auto lu = json::decoderTexte(c.texte, lireFiche);
    ASSERT_TRUE(lu) << c.texte << " : " << lu.error().texte();
    EXPECT_EQ(lu->nombre, c.attendu) << c.texte;
  }
}

TEST(JsonLecture, OctetsEtInstantsInvalides) {
  for (const char* texte : {R"({"cle":"Zm9v!"})", R"({"cle":"Zg="})", R"({"cle":"Zh=="})"}) {
    const auto lu = json::decoderTexte(texte, lireFiche);
    ASSERT_FALSE(lu) << texte;
    EXPECT_TRUE(lu.error().texte().starts_with(R"(champ "cle" : )")) << lu.error().texte();
    ASSERT_NE(lu.error().cause(), nullptr);
  }
  for (const char* texte : {R"({"fin":""})", R"({"fin":"2026-12-19 03:04:05Z"})", R"({"fin":"2026-02-30T00:00:00Z"})"}) {
    const auto lu = json::decoderTexte(texte, lireFiche);
    ASSERT_FALSE(lu) << texte;
    EXPECT_TRUE(lu.error().texte().starts_with(R"(champ "fin" : )")) << lu.error().texte();
  }
}

TEST(JsonLecture, TextesUtf8InvalidesRepares) {
  // L'entrée peut porter de l'UTF-8 invalide : chaque octet fautif devient U+FFFD.
  const auto lu = json::decoderTexte("{\"nom\":\"a\xff\xe2\x82z\"}", lireFiche);
  ASSERT_TRUE(lu) << lu.error().texte();
  EXPECT_EQ(lu->nom, "a\uFFFD\uFFFD\uFFFDz");
}

struct Signe {
  std::string charge;
};
struct Enveloppe {
  Signe certificat;
  std::vector<Signe> autres;
  std::string etat;
};

Signe lireSigne(json::Lecteur& l) { return Signe{l.octets("charge")}; }

Enveloppe lireEnveloppe(json::Lecteur& l) {
  Enveloppe e;
  e.certificat = l.objet("certificat", lireSigne);
  e.autres = l.liste("autres", lireSigne);
  e.etat = l.texte("etat");
  return e;
}

TEST(JsonLecture, EnregistrementsImbriques) {
  const auto bon = json::decoderTexte(
      R"({"certificat":{"charge":"Zm9v"},"autres":[{"charge":"YQ=="},null,{}],"etat":"ok"})", lireEnveloppe);
  ASSERT_TRUE(bon) << bon.error().texte();
  EXPECT_EQ(bon->certificat.charge, "foo");
  ASSERT_EQ(bon->autres.size(), 3u);
  EXPECT_EQ(bon->autres[0].charge, "a");
  EXPECT_EQ(bon->autres[1].charge, "");
  EXPECT_EQ(bon->etat, "ok");

  struct Cas {
    std::string texte, erreur;
  };
  const std::vector<Cas> cas = {
      {R"({"certificat":"x"})", R"(champ "certificat" : objet attendu)"},
      {R"({"certificat":{"charge":1}})", R"(champ "certificat.charge" : texte Base64 attendu)"},
      {R"({"autres":{}})", R"(champ "autres" : tableau attendu)"},
      {R"({"autres":[{},{"charge":true}]})", R"(champ "autres[1].charge" : texte Base64 attendu)"},
      {R"({"autres":[1]})", R"(champ "autres[0]" : objet attendu)"},
  };
  for (const auto& c : cas) {
    const auto lu = json::decoderTexte(c.texte, lireEnveloppe);
    ASSERT_FALSE(lu) << c.texte;
    EXPECT_EQ(lu.error().texte(), c.erreur) << c.texte;
  }
}

TEST(JsonLecture, ListeAuPremierNiveau) {
  const auto v = json::lireTexte(R"([{"charge":"YQ=="},{"charge":"Yg=="}])");
  ASSERT_TRUE(v);
  const auto liste = json::decoderListe(*v, lireSigne);
  ASSERT_TRUE(liste) << liste.error().texte();
  ASSERT_EQ(liste->size(), 2u);
  EXPECT_EQ((*liste)[1].charge, "b");

  EXPECT_TRUE(json::decoderListe(js::value(nullptr), lireSigne)->empty());
  EXPECT_EQ(json::decoderListe(js::object{}, lireSigne).error().texte(), "tableau JSON attendu");
  EXPECT_EQ(json::decoderListe(analyse(R"([{},{"charge":2}])"), lireSigne).error().texte(),
            R"(champ "[1].charge" : texte Base64 attendu)");
}

TEST(JsonAnalyse, TexteEntier) {
  struct Cas {
    std::string texte;
    bool bon;
    std::string erreur;  // début attendu du message
  };
  const std::vector<Cas> cas = {
      {" \t\r\n{\"a\":1} \n", true, ""},
      {"{\"a\":1} x", false, "JSON illisible : données après la valeur"},
      {"{\"a\":1}{}", false, "JSON illisible : données après la valeur"},
      {"{\"a\":1", false, "JSON illisible : fin inattendue"},
      {"{\"a\"", false, "JSON illisible : fin inattendue"},
      {"", false, "JSON illisible : fin inattendue"},
      {"   ", false, "JSON illisible : fin inattendue"},
      {"{\"a\" 1}", false, "JSON illisible : erreur de syntaxe après 5 octets"},
      {"[1,]", false, "JSON illisible : erreur de syntaxe"},
      {"{'a':1}", false, "JSON illisible : erreur de syntaxe"},
      {"\"a\x01\"", false, "JSON illisible : erreur de syntaxe"},
      {"\"\\ud800\"", false, "JSON illisible : "},
      {std::string(100000, '['), false, "JSON illisible : imbrication trop profonde"},
  };
  for (const auto& c : cas) {
    const auto v = json::lireTexte(c.texte);
    EXPECT_EQ(v.has_value(), c.bon) << c.texte.substr(0, 40);
    if (!v) {
      EXPECT_TRUE(v.error().texte().starts_with(c.erreur)) << v.error().texte();
    }
  }
}

TEST(JsonAnalyse, ImbricationJusquALaLimite) {
  const std::size_t n = json::profondeurMax;
  const std::string texte = std::string(n, '[') + std::string(n, ']');
  const auto v = json::lireTexte(texte);
  ASSERT_TRUE(v) << v.error().texte();
  EXPECT_EQ(json::ecrire(*v), texte);
  EXPECT_FALSE(json::lireTexte("[" + texte + "]"));
}

TEST(JsonAnalyse, UneValeurPuisLeReste) {
  struct Cas {
    std::string donnees;
    std::string valeur;  // texte compact de la valeur lue
    std::size_t consommes;
  };
  const std::vector<Cas> cas = {
      {"{\"a\":1} garbage", R"({"a":1})", 7},
      {"  [1, 2]\n\nsuite", "[1,2]", 8},
      {"{}{}", "{}", 2},
      {"\"x\"y", R"("x")", 3},
      {"123abc", "123", 3},
      {"-12", "-12", 3},
      {"true", "true", 4},
      {"null ", "null", 4},
  };
  for (const auto& c : cas) {
    const auto lu = json::lireUneValeur(c.donnees);
    ASSERT_TRUE(lu) << c.donnees << " : " << lu.error().texte();
    EXPECT_EQ(json::ecrire(lu->valeur), c.valeur) << c.donnees;
    EXPECT_EQ(lu->consommes, c.consommes) << c.donnees;
  }
  for (const std::string& donnees :
       std::vector<std::string>{"", "  ", "{\"a\":", "tru", "[1,", "x{}", std::string(100000, '[')}) {
    EXPECT_FALSE(json::lireUneValeur(donnees)) << donnees.substr(0, 40);
  }
}

// Source d'essai : rend les données par morceaux d'au plus `morceau` octets et compte ce qui a été lu.
struct SourceEssai {
  std::string donnees;
  std::size_t morceau;
  std::size_t lus = 0;
  std::optional<commun::Erreur> panne;  // rendue une fois les données épuisées

  json::Source source() {
    return [this](std::span<char> tampon) -> commun::Resultat<std::size_t> {
      if (lus == donnees.size() && panne) return commun::echec(*panne);
      const std::size_t n = std::min({tampon.size(), morceau, donnees.size() - lus});
      std::memcpy(tampon.data(), donnees.data() + lus, n);
      lus += n;
      return n;
    };
  }
};

TEST(JsonAnalyse, UneValeurLimitee) {
  struct Cas {
    const char* nom;
    std::string donnees;
    std::size_t limite;
    std::string valeur;  // vide : échec attendu
    std::string erreur;  // début du message d'échec
  };
  const std::string grand = "{\"t\":\"" + std::string(40000, 'x') + "\"}";
  const std::vector<Cas> cas = {
      {"valeur puis reste", "{\"a\":1} reste", 100, R"({"a":1})", ""},
      {"valeur pile à la limite", "{\"a\":1}", 7, R"({"a":1})", ""},
      {"grande valeur en plusieurs tampons", grand, grand.size(), grand, ""},
      {"nombre qui finit avec les données", "  42", 4, "42", ""},
      {"nombre qui finit avant la limite", "42 x", 100, "42", ""},
      {"valeur trop longue", "{\"a\":12345}", 6, "", "corps trop volumineux"},
      {"blancs jusqu'à la limite", std::string(10, ' ') + "{}", 10, "", "corps trop volumineux"},
      {"nombre qui continue après la limite", "12345", 3, "", "corps trop volumineux"},
      {"données tronquées", "{\"a\":1", 100, "", "JSON illisible : fin inattendue"},
      {"vide", "", 100, "", "JSON illisible : fin inattendue"},
      {"syntaxe", "{\"a\":x}", 100, "", "JSON illisible : erreur de syntaxe"},
      {"imbrication", std::string(100000, '['), 200000, "", "JSON illisible : imbrication trop profonde"},
  };
  for (const std::size_t morceau : {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
    for (const auto& c : cas) {
      SourceEssai s{c.donnees, morceau, 0, std::nullopt};
      const auto v = json::lireUneValeurLimitee(s.source(), c.limite);
      const std::string ctx = std::string(c.nom) + ", morceaux de " + std::to_string(morceau);
      if (c.valeur.empty()) {
        ASSERT_FALSE(v) << ctx;
        EXPECT_TRUE(v.error().texte().starts_with(c.erreur)) << ctx << " : " << v.error().texte();
      } else {
        ASSERT_TRUE(v) << ctx << " : " << v.error().texte();
        EXPECT_EQ(json::ecrire(*v), c.valeur) << ctx;
      }
      // Jamais au-delà de la limite, sauf l'octet qui dit si un nombre seul continue.
      const std::size_t debut = c.donnees.find_first_not_of(" \t\r\n");
      const bool nombre = debut != std::string::npos && std::string_view("-0123456789").find(c.donnees[debut]) != std::string_view::npos;
      EXPECT_LE(s.lus, c.limite + (nombre ? 1 : 0)) << ctx;
    }
  }
}

TEST(JsonAnalyse, UneValeurLimiteeNeLitRienApresLaValeur) {
  SourceEssai s{"{\"a\":[1,2]}" + std::string(1000, 'z'), 1, 0, std::nullopt};
  const auto v = json::lireUneValeurLimitee(s.source(), 5000);
  ASSERT_TRUE(v) << v.error().texte();
  EXPECT_EQ(s.lus, 11u);
}

TEST(JsonAnalyse, UneValeurLimiteeRendLErreurDeLaSource) {
  SourceEssai s{"{\"a\":", 4, 0, commun::Erreur("connexion coupée")};
  const auto v = json::lireUneValeurLimitee(s.source(), 100);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().texte(), "connexion coupée");
}

}  // namespace

// Cas écrits à la main du masquage des secrets et du refus des fichiers de secrets.
#include "analyses/masquage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commun/format.hpp"

using namespace tavelune;

namespace {

struct Cas {
  std::string texte, attendu;
};

void verifier(const std::vector<Cas>& cas) {
  for (const auto& c : cas) EXPECT_EQ(MasquerSecrets(c.texte), c.attendu) << commun::citer(c.texte);
}

TEST(MasquerSecrets, ChaqueMotif) {
  verifier({
      {"password=abc;", "password=***;"},
      {"Server=db;Password=abc;Timeout=3", "Server=db;Password=***;Timeout=3"},
      {"--password=abc /token:\"a b\" -pwd 'c d'", "--password=*** /token:*** -pwd 'c d'"},
      {"motdepasse:\n  abc def", "motdepasse:\n  *** def"},  // \s* passe la fin de ligne
      {"mdp =", "mdp ="},                                     // pas de valeur
      {"pwd=\"sans fin", "pwd=\"sans fin"},
      {"pwd=;x", "pwd=;x"},
      {"{\"apiKey\": \"a\\\"b\", \"n\": 1}", "{\"apiKey\": \"***\", \"n\": 1}"},
      {"{\"APIKEY\":\"\\\\\"}", "{\"APIKEY\":\"***\"}"},
      {"<Password>x y</Password>", "<Password>***</Password>"},
      {"<DbPassword type=\"t\">x\n</Secret  >", "<DbPassword type=\"t\">***</Secret  >"},
      {"<add key=\"DbPassword\" value=\"x\" />", "<add key=\"DbPassword\" value=\"***\" />"},
      {"<add name = \"Jeton\" other=\"1\" VALUE = \"x\"/>", "<add name = \"Jeton\" other=\"1\" VALUE = \"***\"/>"},
      {"aucun secret ici", "aucun secret ici"},
      {"", ""},
  });
}

TEST(MasquerSecrets, CredentialSeulementHorsCleValeur) {
  verifier({
      {"credential=abc", "credential=abc"},
      {"{\"credential\": \"abc\"}", "{\"credential\": \"***\"}"},
      {"<credential>abc</credential>", "<credential>***</credential>"},
      {"<add key=\"credential\" value=\"abc\"/>", "<add key=\"credential\" value=\"***\"/>"},
      {"credentialpwd=abc", "credentialpwd=***"},
  });
}

// Le plus à gauche l'emporte, et chaque passe lit le résultat de la précédente.
TEST(MasquerSecrets, ChoixLePlusAGaucheEtPassesEnSuite) {
  verifier({
      {"connectionString=\"Server=db;Password=p;\" x", "connectionString=*** x"},
      {"<add name=\"Main\" connectionString=\"Server=db;Password=p;\" />", "<add name=\"Main\" connectionString=*** />"},
      {"secret=password=x", "secret=***"},
      // Le texte de l'élément est masqué d'abord : la passe clé=valeur n'y trouve plus rien.
      {"<token>pwd=abc def</token>", "<token>***</token>"},
      // La valeur JSON devient "***" avant la passe clé=valeur, qui ne voit plus de guillemet à suivre.
      {"\"password\": \"a b\", pwd=1", "\"password\": \"***\", pwd=***"},
      // Le premier value= de la même balise ; le > arrête la recherche.
      {"<a key=\"pass\" value=\"1\" value=\"2\">", "<a key=\"pass\" value=\"***\" value=\"2\">"},
      {"<a key=\"pass\">value=\"1\"", "<a key=\"pass\">value=\"1\""},
      {"<a key=\"pass\" novalue=\"1\" value=\"2\">", "<a key=\"pass\" novalue=\"1\" value=\"***\">"},
      // La balise fermante est la première après le texte, elle doit nommer un secret aussi.
      {"<pass>a</b><pass>c</secret>", "<pass>a</b><pass>***</secret>"},
      {"<pass>a<b>c</pass>", "<pass>a<b>c</pass>"},
      {"\"pwd\":\"a\"\"token\":\"b\"", "\"pwd\":\"***\"\"token\":\"***\""},
  });
}

// ſ vaut s et K (kelvin) vaut k, y compris pour \w ; \b ne les compte pas comme des lettres.
TEST(MasquerSecrets, PliageUnicode) {
  verifier({
      {"pa\xC5\xBF\xC5\xBFword=1", "pa\xC5\xBF\xC5\xBFword=***"},
      {"api\xE2\x84\xAA" "ey=1", "api\xE2\x84\xAA" "ey=***"},
      {"\xC5\xBF" "ecret=1", "\xC5\xBF" "ecret=1"},             // aucune limite de mot avant ſ
      {"x-\xC5\xBF" "ecret=1", "x-\xC5\xBF" "ecret=***"},       // la limite est avant le tiret
      {"\xC5\xBF" "apwd=1", "\xC5\xBF" "apwd=***"},             // limite entre ſ et a
      {"<pa\xC5\xBF\xC5\xBF>x</pass>", "<pa\xC5\xBF\xC5\xBF>x</pass>"},  // pas de \b après le mot
      {"<pa\xC5\xBF\xC5\xBF" "a>x</pass>", "<pa\xC5\xBF\xC5\xBF" "a>***</pass>"},
      {"\"tok\xC3\xA9n\": \"x\"", "\"tok\xC3\xA9n\": \"x\""},  // é n'est pas un caractère de mot
      {"<add \xE2\x84\xAA" "ey=\"secret\" value=\"x\"/>", "<add \xE2\x84\xAA" "ey=\"secret\" value=\"***\"/>"},
  });
}

// Un octet invalide est un caractère ordinaire : ni lettre, ni blanc.
TEST(MasquerSecrets, UTF8Invalide) {
  verifier({
      {"password=\xFF\xFE" "abc def", "password=*** def"},
      {"\"token\": \"\xFF\"", "\"token\": \"***\""},
      {"<secret>\xC3</secret>", "<secret>***</secret>"},
      {"pass\xC5=1", "pass\xC5=1"},                         // C5 seul n'est pas ſ
      {"\xE2\x84password=1", "\xE2\x84password=***"},        // kelvin tronqué : limite de mot
      {"pwd=a\xC5\xBF\x80;b", "pwd=***;b"},
  });
}

// Un long texte est lu par tranches : une course coupée par une limite garde ce que voit chaque moitié.
TEST(MasquerSecrets, CourseAChevalSurDeuxTranches) {
  const std::string milieu(8192, 'a');
  verifier({
      {"credential" + milieu + "pwd=1", "credential" + milieu + "pwd=***"},
      {"\xC5\xBF" "ecret" + milieu + "=1", "\xC5\xBF" "ecret" + milieu + "=1"},
      {"x <pass" + milieu + ">v</pass>", "x <pass" + milieu + ">***</pass>"},
      {milieu + milieu + "password=" + milieu, milieu + milieu + "password=***"},
  });
}

TEST(FichierSecret, DernierElementDuChemin) {
  struct CasChemin {
    std::string chemin;
    bool secret;
  };
  const std::vector<CasChemin> cas = {
      {"motdepasse.txt", true},
      {"backup.KDBX", true},
      {"Passwords2024.xlsx", true},
      {"my-password.txt", false},  // le nom ne commence pas par des caractères de mot secrets
      {"readme.txt", false},
      {"C:\\Users\\x/Documents\\motdepasse.txt", true},
      {"C:/dossier\\readme.txt", false},
      {"C:\\secrets\\readme.txt", false},
      {"D:\\cles\\serveur.pem", true},
      {"id.\xE2\x84\xAA" "ey", true},
      {"cle.key.txt", false},
      {"C:motdepasse.txt", true},
      {"C:\\dossier\\jetons\\", true},
      {"", false},
  };
  for (const auto& c : cas) EXPECT_EQ(FichierSecret(c.chemin), c.secret) << c.chemin;
}

TEST(NomMachine, Motif) {
  struct CasNom {
    std::string nom;
    bool valide;
  };
  const std::vector<CasNom> cas = {
      {"srv-01.corp", true},  {"7", true},      {"-srv", false},        {".srv", false},
      {"a b", false},         {"", false},      {"srv_1", false},       {"s\xC3\xA9rv", false},
      {std::string(253, 'a'), true},            {std::string(254, 'a'), false},
  };
  for (const auto& c : cas) EXPECT_EQ(nomMachineValide(c.nom), c.valide) << c.nom;
}

}  // namespace

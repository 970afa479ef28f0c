// Le masquage écrit à la main comparé à RE2 sur des textes UTF-8 valides tirés au hasard.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyses/masquage.hpp"
#include "outils/masquage_re2.hpp"
#include "commun/format.hpp"

using namespace tavelune;

namespace {

// Morceaux qui font jouer chaque choix des motifs : mots secrets en casses mêlées, ſ et K,
// ponctuation des motifs, blancs, lettres accentuées ; puis des bouts de balises, de JSON et
// d'attributs, sans quoi les motifs longs ne se rencontreraient presque jamais.
const std::vector<std::string> morceaux = {
    "pass", "pwd", "passwd", "password", "mdp", "motdepasse", "secret", "token", "jeton", "apikey", "api_key",
    "connexion", "connectionstring", "credential", "PassWord", "ApiKey", "SECRET", "Token", "pa\xC5\xBF\xC5\xBF",
    "\xC5\xBF" "ecret", "api\xE2\x84\xAA" "ey", "\xC5\xBF", "\xE2\x84\xAA", "-", "/", "=", ":", ";", "\"", "'", "\\",
    "\\\"", "<", ">", "</", "key=", "name=", "value=", "Key", "\xE2\x84\xAA" "ey=", "NAME", "Value", " ", "\t", "\n",
    "\r", "\f", "\v", "\xC3\xA9", "\xC3\x80", "0", "7", "_", "a", "x", "Db", "add ", "=\"", "\":", "{", "}"};
const std::vector<std::string> structures = {
    "<password>", "<Pass", "<db_secret ", "<motdepasse\xC5\xBF>", "<pa\xC5\xBF\xC5\xBF>", "</password>", "</Secret >",
    "</token\n>", "</credential>", "<credential>", "\"password\"", "\"apiKey\"", "\"credential\"", "\": \"", "\":\"",
    "key=\"", "name = \"", "\" value=\"", " value = \"", "value=\"", "<add key=\"DbPassword\" value=\"",
    "\" />", "password=", "-pwd ", "/secret:", "token = ", "credential=", "connectionString=\"", "Password=x;",
    "\\\\", "\\n", "\"x\""};

std::string tirer(std::mt19937_64& alea) {
  std::string s;
  const std::size_t n = alea() % 24;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& l = alea() % 3 == 0 ? structures : morceaux;
    s += l[alea() % l.size()];
  }
  return s;
}

// Une graine fixe, plus celle de TAVELUNE_GRAINE si elle est donnée.
std::vector<std::uint64_t> graines() {
  std::vector<std::uint64_t> g = {20261219};
  if (const char* v = std::getenv("TAVELUNE_GRAINE")) g.push_back(std::strtoull(v, nullptr, 10));
  return g;
}

TEST(MasquageContreRE2, TextesTiresAuHasard) {
  const outils::MasquageRe2 ref;
  ASSERT_TRUE(ref.ok());
  for (const std::uint64_t graine : graines()) {
    std::mt19937_64 alea(graine);
    int echecs = 0;
    for (int i = 0; i < 100000 && echecs < 5; ++i) {
      const std::string s = tirer(alea);
      const std::string attendu = ref.masquer(s);
      const std::string obtenu = MasquerSecrets(s);
      if (obtenu != attendu) {
        ++echecs;
        ADD_FAILURE() << "graine " << graine << ", texte " << commun::citer(s) << "\n  attendu " << commun::citer(attendu)
                      << "\n  obtenu  " << commun::citer(obtenu);
      }
      if (i % 4 == 0) {
        const std::string chemin = (alea() % 2 ? "C:\\dossier/" : "") + s;
        if (FichierSecret(chemin) != ref.fichierSecret(chemin)) {
          ++echecs;
          ADD_FAILURE() << "graine " << graine << ", FichierSecret " << commun::citer(chemin);
        }
      }
    }
  }
}

// Les longs textes sont lus par tranches en parallèle : une course ou un mot à cheval sur une
// limite de tranche doit donner le même résultat.
TEST(MasquageContreRE2, LongsTextes) {
  const outils::MasquageRe2 ref;
  for (const std::uint64_t graine : graines()) {
    std::mt19937_64 alea(graine + 1);
    for (int i = 0; i < 300; ++i) {
      std::string s;
      const std::size_t taille = 4096 + alea() % 20000;
      while (s.size() < taille) {
        s += tirer(alea);
        // De longues suites de caractères de mot font tomber des courses sur les limites.
        if (alea() % 8 == 0) {
          const std::string_view longs[] = {"a", "pa\xC5\xBF\xC5\xBF", "\xC5\xBF", "token"};
          const auto& l = longs[alea() % std::size(longs)];
          for (std::size_t k = alea() % 1500; k > 0; --k) s += l;
        }
      }
      const std::string attendu = ref.masquer(s);
      if (MasquerSecrets(s) != attendu) {
        ADD_FAILURE() << "graine " << graine << ", texte long " << commun::citer(s);
        break;
      }
    }
  }
}

TEST(MasquageContreRE2, NomsDeMachine) {
  const outils::MasquageRe2 ref;
  std::mt19937_64 alea(7);
  const std::string lettres = "aZ09.-_ /";
  for (int i = 0; i < 20000; ++i) {
    std::string s(alea() % 4 == 0 ? 250 + alea() % 6 : alea() % 8, 'a');
    for (auto& c : s) c = lettres[alea() % lettres.size()];
    EXPECT_EQ(nomMachineValide(s), RE2::FullMatch(s, ref.machine)) << commun::citer(s);
  }
}

}  // namespace

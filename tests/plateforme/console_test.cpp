// La console du programme : quand la quitter pour une fenêtre, et des écritures qui ne coupent
// jamais un caractère.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commun/texte.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/systeme.hpp"

namespace {

TEST(Console, SeuleSurSaConsoleLaCommandeAFenetreLaCache) {
  struct Cas {
    plateforme::EtatConsole etat;
    bool cacher;
  };
  const std::vector<Cas> cas{
      {{true, 1}, true},    // double-clic, ou copie élevée par « runas »
      {{true, 2}, false},   // lancée depuis cmd ou PowerShell : la console est la leur
      {{true, 3}, false},
      {{true, 0}, false},   // la liste n'a pu être lue : on garde
      {{false, 0}, false},  // pas de console du tout
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(plateforme::consoleACacher(c.etat), c.cacher) << c.etat.presente << " " << c.etat.processus;
  }
}

// Un flux de lignes se vide par morceaux de 8 Kio : un caractère à cheval sur la limite part entier
// dans le morceau suivant (une console le montrerait sinon en deux « ? »).
TEST(Console, FluxNeCoupeJamaisUnCaractere) {
  for (const std::string& c : {std::string("é"), std::string("€"), std::string("😀")}) {
    for (std::size_t avant = 8190; avant <= 8192; ++avant) {
      std::vector<std::string> morceaux;
      {
        // Le caractère arrive en deux écritures (un texte lu par morceaux), puis octet par octet.
        auto f = plateforme::fluxLignes([&](std::string_view t) { morceaux.emplace_back(t); });
        const std::string texte = std::string(avant, 'a') + c;
        f->write(texte.data(), static_cast<std::streamsize>(texte.size() - 1));
        f->write(texte.data() + texte.size() - 1, 1);
        for (int i = 0; i < 100; ++i) f->put('b');
      }
      std::string tout;
      for (const auto& m : morceaux) {
        EXPECT_TRUE(commun::utf8Valide(m)) << c << " après " << avant << " octets";
        tout += m;
      }
      EXPECT_EQ(tout, std::string(avant, 'a') + c + std::string(100, 'b'));
    }
  }
  // Octet par octet : le seuil tombe au milieu d'un caractère.
  std::vector<std::string> morceaux;
  {
    auto f = plateforme::fluxLignes([&](std::string_view t) { morceaux.emplace_back(t); });
    const std::string texte = std::string(8191, 'a') + "😀" + "fin";
    for (const char o : texte) f->put(o);
  }
  ASSERT_GE(morceaux.size(), 2u);
  for (const auto& m : morceaux) EXPECT_TRUE(commun::utf8Valide(m));
}

}  // namespace

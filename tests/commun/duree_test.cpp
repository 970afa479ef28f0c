#include "commun/duree.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using commun::Duree;
using namespace std::chrono_literals;

constexpr std::int64_t maxi = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t mini = std::numeric_limits<std::int64_t>::min();

struct CasLecture {
  std::string texte;
  Duree attendue;
};

TEST(LireDuree, AccepteLaNotationDeGo) {
  const std::vector<CasLecture> cas = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"5s", 5s},
      {"-5s", -5s},
      {"+5s", 5s},
      {"4h", 4h},
      {"1h30m", 90min},
      {"90s", 90s},
      {"1.5h", 90min},
      {"300ms", 300ms},
      {"5.0s", 5s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.h", 1h},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},
      {"12\u03bcs", 12us},
      {"13ms", 13ms},
      {"15m", 15min},
      {"3h30m", 210min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14425ms},
      {"52763797000ns", 52763797000ns},
      // Fractions au-delà de la précision d'un entier : les chiffres en trop sont ignorés.
      {"0.3333333333333333333h", 20min},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48372539827ns},
      {"9007199254740993ns", Duree((std::int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", Duree(maxi)},
      {"9223372036854775.807us", Duree(maxi)},
      {"9223372036s854ms775us807ns", Duree(maxi)},
      {"-9223372036854775808ns", Duree(mini)},
      {"-9223372036854775.808us", Duree(mini)},
  };
  for (const auto& c : cas) {
    const auto d = commun::lireDuree(c.texte);
    ASSERT_TRUE(d.has_value()) << c.texte << " : " << d.error().texte();
    EXPECT_EQ(d->count(), c.attendue.count()) << c.texte;
  }
}

struct CasRefus {
  std::string texte;
  std::string message;  // vide : seul le refus compte
};

TEST(LireDuree, RefuseCeQueGoRefuse) {
  const std::vector<CasRefus> cas = {
      {"", "durée invalide \"\""},
      {"-", "durée invalide \"-\""},
      {"+", "durée invalide \"+\""},
      {"s", "durée invalide \"s\""},
      {"h", "durée invalide \"h\""},
      {".", "durée invalide \".\""},
      {"-.", "durée invalide \"-.\""},
      {".s", "durée invalide \".s\""},
      {"+.s", "durée invalide \"+.s\""},
      {"--1s", "durée invalide \"--1s\""},
      {"1s-1s", "unité inconnue \"s-\" dans la durée \"1s-1s\""},
      {" 1s", "durée invalide \" 1s\""},
      {"1", "unité manquante dans la durée \"1\""},
      {"00", "unité manquante dans la durée \"00\""},
      {"1h30", "unité manquante dans la durée \"1h30\""},
      {"1.5.5h", "unité manquante dans la durée \"1.5.5h\""},
      {"1x", "unité inconnue \"x\" dans la durée \"1x\""},
      {"1d", "unité inconnue \"d\" dans la durée \"1d\""},
      {"1H", "unité inconnue \"H\" dans la durée \"1H\""},
      {"1s ", "unité inconnue \"s \" dans la durée \"1s \""},
      {"3mm", "unité inconnue \"mm\" dans la durée \"3mm\""},
      {"\x85\x85", ""},
      {"1\xff", ""},
      // Débordements.
      {"9223372036854775808ns", "durée invalide \"9223372036854775808ns\""},
      {"9223372036854775.808us", ""},
      {"9223372036854ms775us808ns", ""},
      {"9223372036s854ms775us808ns", ""},
      {"-9223372036854775809ns", ""},
      {"2562048h", ""},
      {"99999999999999999999999s", ""},
      {"9223372036854775807ns1ns", ""},
      // Deux moitiés de 2^63 dont la somme ferait un tour complet d'entier non signé.
      {"9223372036854775808ns9223372036854775808ns", ""},
      {"-9223372036854775808ns1ns", ""},
  };
  for (const auto& c : cas) {
    const auto d = commun::lireDuree(c.texte);
    ASSERT_FALSE(d.has_value()) << c.texte << " a donné " << d->count();
    if (!c.message.empty()) {
      EXPECT_EQ(d.error().texte(), c.message);
    }
  }
}

struct CasTexte {
  Duree d;
  std::string texte;
};

TEST(TexteDuree, EcritCommeGo) {
  const std::vector<CasTexte> cas = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1100ns, "1.1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {-1500ns, "-1.5\u00b5s"},
      {2200us, "2.2ms"},
      {850ms, "850ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {3300ms, "3.3s"},
      {-1s, "-1s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {45min, "45m0s"},
      {90min, "1h30m0s"},
      {4h, "4h0m0s"},
      {24h, "24h0m0s"},
      {1h + 2s, "1h0m2s"},
      {2min + 3250ms, "2m3.25s"},
      {Duree(maxi), "2562047h47m16.854775807s"},
      {Duree(mini), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(commun::texteDuree(c.d), c.texte) << c.d.count();
    // Ce qui est écrit se relit à l'identique.
    const auto relu = commun::lireDuree(c.texte);
    ASSERT_TRUE(relu.has_value()) << c.texte;
    EXPECT_EQ(relu->count(), c.d.count()) << c.texte;
  }
}

struct CasArrondi {
  Duree d, pas, attendue;
};

TEST(Arrondir, MoitieVersLExterieurEtSaturation) {
  const std::vector<CasArrondi> cas = {
      {0ns, 1s, 0ns},
      {1min, Duree(-11), 1min},
      {1min, 0ns, 1min},
      {1min, 1ns, 1min},
      {2min, 1min, 2min},
      {2min + 10s, 1min, 2min},
      {2min + 30s, 1min, 3min},
      {2min + 50s, 1min, 3min},
      {-1min, 1ns, -1min},
      {-2min, 1min, -2min},
      {-2min - 10s, 1min, -2min},
      {-2min - 30s, 1min, -3min},
      {-2min - 50s, 1min, -3min},
      // Au millième de seconde.
      {1234500000ns, 1ms, 1235ms},
      {1234499999ns, 1ms, 1234ms},
      {-1234500000ns, 1ms, -1235ms},
      {400us, 1ms, 0ms},
      {500us, 1ms, 1ms},
      // Au dixième de seconde.
      {1250ms, 100ms, 1300ms},
      {1249999999ns, 100ms, 1200ms},
      {-1250ms, 100ms, -1300ms},
      {49ms, 100ms, 0ms},
      {50ms, 100ms, 100ms},
      // Aux bornes : saturation plutôt que débordement.
      {Duree(8'000'000'000'000'000'000), Duree(3'000'000'000'000'000'000),
       Duree(9'000'000'000'000'000'000)},
      {Duree(9'000'000'000'000'000'000), Duree(5'000'000'000'000'000'000), Duree(maxi)},
      {Duree(-8'000'000'000'000'000'000), Duree(3'000'000'000'000'000'000),
       Duree(-9'000'000'000'000'000'000)},
      {Duree(-9'000'000'000'000'000'000), Duree(5'000'000'000'000'000'000), Duree(mini)},
      {Duree((std::int64_t{3} << 61) - 1), Duree(std::int64_t{3} << 61), Duree(std::int64_t{3} << 61)},
      {Duree(maxi), 1s, Duree(maxi)},
      {Duree(mini), 1s, Duree(mini)},
      {Duree(maxi), Duree(maxi), Duree(maxi)},
      // mini = -maxi - 1 : le reste vaut -1, moins de la moitié du pas.
      {Duree(mini), Duree(maxi), Duree(mini + 1)},
      {Duree(mini), Duree(std::int64_t{1} << 62), Duree(mini)},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(commun::arrondir(c.d, c.pas).count(), c.attendue.count())
        << c.d.count() << " au pas de " << c.pas.count();
  }
}

TEST(Arrondir, DonneLesTextesDesResultats) {
  EXPECT_EQ(commun::texteDuree(commun::arrondir(1234500000ns, 1ms)), "1.235s");
  EXPECT_EQ(commun::texteDuree(commun::arrondir(123456789ns, 1ms)), "123ms");
  EXPECT_EQ(commun::texteDuree(commun::arrondir(123456789s + 249ms, 100ms)), "34293h33m9.2s");
  EXPECT_EQ(commun::texteDuree(commun::arrondir(320ms, 100ms)), "300ms");
}

}  // namespace

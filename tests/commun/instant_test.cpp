#include "commun/instant.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

using commun::Instant;
using Horloge = std::chrono::system_clock;
using namespace std::chrono_literals;

// Instant depuis des secondes et nanosecondes Unix (valeurs calculées à part).
Horloge::time_point unix(std::int64_t secondes, std::int64_t nanos = 0) {
  return Horloge::time_point(
      std::chrono::duration_cast<Horloge::duration>(std::chrono::seconds(secondes)) +
      std::chrono::duration_cast<Horloge::duration>(std::chrono::nanoseconds(nanos)));
}

std::int64_t nanosUnix(Horloge::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

struct CasEcriture {
  Instant instant;
  std::string nano;      // texteRfc3339
  std::string secondes;  // texteRfc3339Secondes
};

// 1797645845 = 2026-12-19T02:04:05Z.
const std::vector<CasEcriture> casEcriture = {
    {{unix(0), 0, true}, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00Z"},
    {{unix(1797645845, 500'000'000), 3600, false}, "2026-12-19T03:04:05.5+01:00",
     "2026-12-19T03:04:05+01:00"},
    {{unix(1797645845, 123'456'789), -19800, false}, "2026-12-18T20:34:05.123456789-05:30",
     "2026-12-18T20:34:05-05:30"},
    {{unix(1797645845, 10), 0, true}, "2026-12-19T02:04:05.00000001Z", "2026-12-19T02:04:05Z"},
    {{unix(1797645845), 0, false}, "2026-12-19T02:04:05+00:00", "2026-12-19T02:04:05+00:00"},
    // En UTC, le décalage ne compte pas.
    {{unix(1797645845), 7200, true}, "2026-12-19T02:04:05Z", "2026-12-19T02:04:05Z"},
    {{unix(1797645845), 14 * 3600, false}, "2026-12-19T16:04:05+14:00",
     "2026-12-19T16:04:05+14:00"},
    {{unix(1797645845), -12 * 3600, false}, "2026-12-18T14:04:05-12:00",
     "2026-12-18T14:04:05-12:00"},
    // Avant 1970 : la seconde se prend vers le bas.
    {{unix(-1), 0, true}, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
    {{unix(0, -1), 0, true}, "1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59Z"},
    {{unix(-315619200, 250'000'000), 3600, false}, "1960-01-01T01:00:00.25+01:00",
     "1960-01-01T01:00:00+01:00"},
    {{unix(-2203891200), 0, true}, "1900-03-01T00:00:00Z", "1900-03-01T00:00:00Z"},
    {{unix(-2203891201), 0, true}, "1900-02-28T23:59:59Z", "1900-02-28T23:59:59Z"},
    // Jours bissextiles, le passage au jour suivant par le décalage.
    {{unix(1709208000), 0, true}, "2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
    {{unix(951868799), 0, true}, "2000-02-29T23:59:59Z", "2000-02-29T23:59:59Z"},
    {{unix(951868799), 60, false}, "2000-03-01T00:00:59+00:01", "2000-03-01T00:00:59+00:01"},
    {{unix(951868799 - 86399), -3600, false}, "2000-02-28T23:00:00-01:00",
     "2000-02-28T23:00:00-01:00"},
    // Un décalage avec des secondes s'écrit en minutes entières.
    {{unix(0), -30, false}, "1969-12-31T23:59:30+00:00", "1969-12-31T23:59:30+00:00"},
};

TEST(Rfc3339, Ecriture) {
  for (const auto& c : casEcriture) {
    EXPECT_EQ(commun::texteRfc3339(c.instant), c.nano);
    EXPECT_EQ(commun::texteRfc3339Secondes(c.instant), c.secondes);
  }
}

TEST(Rfc3339, BornesDeLHorloge) {
  if constexpr (std::is_same_v<Horloge::duration, std::chrono::nanoseconds>) {
    const auto tMax = Horloge::time_point::max();
    const auto tMin = Horloge::time_point::min();
    EXPECT_EQ(commun::texteRfc3339(Instant::enUtc(tMax)), "2262-04-11T23:47:16.854775807Z");
    EXPECT_EQ(commun::texteRfc3339(Instant::enUtc(tMin)), "1677-09-21T00:12:43.145224192Z");
    EXPECT_EQ(commun::texteRfc3339(Instant{tMax, 3600, false}),
              "2262-04-12T00:47:16.854775807+01:00");
    // Ce qui ne tient pas dans l'horloge est refusé, sans débordement.
    const auto lu = [](const char* texte) {
      const auto i = commun::lireRfc3339(texte);
      return i ? std::optional(i->temps) : std::nullopt;
    };
    EXPECT_EQ(lu("2262-04-11T23:47:16.854775807Z"), tMax);
    EXPECT_EQ(lu("2262-04-12T00:47:16.854775807+01:00"), tMax);
    EXPECT_EQ(lu("2262-04-11T23:47:16.854775808Z"), std::nullopt);
    EXPECT_EQ(lu("2262-04-11T23:47:17Z"), std::nullopt);
    EXPECT_EQ(lu("1677-09-21T00:12:43.145224192Z"), tMin);
    EXPECT_EQ(lu("1677-09-20T23:12:43.145224192-01:00"), tMin);
    EXPECT_EQ(lu("1677-09-21T00:12:43.145224191Z"), std::nullopt);
    EXPECT_EQ(lu("1677-09-21T00:12:43Z"), std::nullopt);
    EXPECT_FALSE(commun::lireRfc3339("9999-12-31T23:59:59Z").has_value());
    EXPECT_FALSE(commun::lireRfc3339("0000-01-01T00:00:00Z").has_value());
  }
}

TEST(Rfc3339, ToutCeQuiEstEcritSeRelit) {
  for (const auto& c : casEcriture) {
    if (c.instant.decalage % 60 != 0) continue;
    const auto relu = commun::lireRfc3339(c.nano);
    ASSERT_TRUE(relu.has_value()) << c.nano << " : " << relu.error().texte();
    EXPECT_EQ(nanosUnix(relu->temps), nanosUnix(c.instant.temps)) << c.nano;
    const std::int32_t decalage = c.instant.utc ? 0 : c.instant.decalage;
    EXPECT_EQ(relu->decalage, decalage) << c.nano;
    EXPECT_EQ(relu->utc, decalage == 0) << c.nano;
    if (decalage != 0) {
      EXPECT_EQ(commun::texteRfc3339(*relu), c.nano);
    }
  }
}

struct CasLecture {
  std::string texte;
  std::int64_t nanos;  // depuis l'époque Unix
  std::int32_t decalage;
  std::string reecrit;
};

TEST(Rfc3339, LectureDesVariantes) {
  const std::vector<CasLecture> cas = {
      {"2026-12-19T02:04:05z", 1797645845'000000000, 0, "2026-12-19T02:04:05Z"},
      {"2026-12-19t02:04:05Z", 1797645845'000000000, 0, "2026-12-19T02:04:05Z"},
      {"2026-12-19T03:04:05+01:00", 1797645845'000000000, 3600, "2026-12-19T03:04:05+01:00"},
      // Un décalage nul se réécrit « Z ».
      {"2026-12-19T02:04:05+00:00", 1797645845'000000000, 0, "2026-12-19T02:04:05Z"},
      {"2026-12-19T02:04:05-00:00", 1797645845'000000000, 0, "2026-12-19T02:04:05Z"},
      {"2026-12-19T02:04:05.1Z", 1797645845'100000000, 0, "2026-12-19T02:04:05.1Z"},
      {"2026-12-19T02:04:05.120Z", 1797645845'120000000, 0, "2026-12-19T02:04:05.12Z"},
      {"2026-12-19T02:04:05.000000000Z", 1797645845'000000000, 0, "2026-12-19T02:04:05Z"},
      {"2026-12-19T02:04:05.000000001Z", 1797645845'000000001, 0,
       "2026-12-19T02:04:05.000000001Z"},
      {"2026-12-19T08:34:05.999999999+06:30", 1797645845'999999999, 23400,
       "2026-12-19T08:34:05.999999999+06:30"},
      {"2026-12-19T23:59:59+23:59", 1797638459'000000000, 86340,
       "2026-12-19T23:59:59+23:59"},
      {"1969-12-31T19:00:00-05:00", 0, -18000, "1969-12-31T19:00:00-05:00"},
      {"1900-02-28T23:59:59Z", -2203891201'000000000, 0, "1900-02-28T23:59:59Z"},
      {"2000-02-29T00:00:00Z", (951868799LL - 86399) * 1'000'000'000, 0, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cas) {
    const auto i = commun::lireRfc3339(c.texte);
    ASSERT_TRUE(i.has_value()) << c.texte << " : " << i.error().texte();
    EXPECT_EQ(nanosUnix(i->temps), c.nanos) << c.texte;
    EXPECT_EQ(i->decalage, c.decalage) << c.texte;
    EXPECT_EQ(commun::texteRfc3339(*i), c.reecrit) << c.texte;
  }
}

TEST(Rfc3339, RefusDesTextesMalFormes) {
  const std::vector<std::string> mauvais = {
      "",
      "2026-12-19",
      "2026-12-19T02:04:05",
      "2026-12-19T02:04Z",
      "2026-12-19 02:04:05Z",
      " 2026-12-19T02:04:05Z",
      "2026-12-19T02:04:05Z ",
      "2026-12-19T02:04:05ZZ",
      "+2026-12-19T02:04:05Z",
      "26-12-19T02:04:05Z",
      "2026-1-19T02:04:05Z",
      "2026/12/19T02:04:05Z",
      "2026-12-19T2:04:05Z",
      "2026-12-1aT02:04:05Z",
      "2026-12-19T02:04:05\xef\xbc\x90Z",
      // Hors des bornes du calendrier et de l'horloge.
      "2026-00-10T00:00:00Z",
      "2026-13-10T00:00:00Z",
      "2026-01-00T00:00:00Z",
      "2026-01-32T00:00:00Z",
      "2026-04-31T00:00:00Z",
      "2026-02-29T00:00:00Z",
      "2100-02-29T00:00:00Z",
      "2026-01-01T24:00:00Z",
      "2026-01-01T00:60:00Z",
      "2026-01-01T00:00:60Z",
      // Fractions.
      "2026-12-19T02:04:05.Z",
      "2026-12-19T02:04:05.1234567890Z",
      "2026-12-19T02:04:05,5Z",
      "2026-12-19T02:04:05.5",
      // Décalages.
      "2026-12-19T02:04:05+0100",
      "2026-12-19T02:04:05+1:00",
      "2026-12-19T02:04:05+01",
      "2026-12-19T02:04:05+01:00:00",
      "2026-12-19T02:04:05+24:00",
      "2026-12-19T02:04:05+01:60",
      "2026-12-19T02:04:05 01:00",
      "2026-12-19T02:04:05+a1:00",
      "2026-12-19T02:04:05UTC",
  };
  for (const auto& t : mauvais) {
    const auto i = commun::lireRfc3339(t);
    ASSERT_FALSE(i.has_value()) << t << " a donné " << commun::texteRfc3339(*i);
  }
  EXPECT_EQ(commun::lireRfc3339("2026-13-10T00:00:00Z").error().texte(),
            "instant invalide \"2026-13-10T00:00:00Z\"");
}

TEST(Decouper, ChampsDansLeDecalageDeLInstant) {
  const auto d = commun::decouper(Instant{unix(951868799, 42), 60, false});
  EXPECT_EQ(d.annee, 2000);
  EXPECT_EQ(d.mois, 3);
  EXPECT_EQ(d.jour, 1);
  EXPECT_EQ(d.heure, 0);
  EXPECT_EQ(d.minute, 0);
  EXPECT_EQ(d.seconde, 59);
  EXPECT_EQ(d.nanoseconde, 42);

  const auto avant = commun::decouper(Instant::enUtc(unix(0, -1)));
  EXPECT_EQ(avant.annee, 1969);
  EXPECT_EQ(avant.mois, 12);
  EXPECT_EQ(avant.jour, 31);
  EXPECT_EQ(avant.heure, 23);
  EXPECT_EQ(avant.seconde, 59);
  EXPECT_EQ(avant.nanoseconde, 999'999'999);
}

// Ce qui ne dépend pas de la zone du poste : l'instant est gardé, le décalage relu est celui
// écrit, le découpage local suit ce décalage.
TEST(InstantLocal, CoherentQuelleQueSoitLaZone) {
  const std::vector<Horloge::time_point> instants = {
      unix(0), unix(1797645845, 5), unix(1719835200), unix(-315619200), unix(951868799),
      Horloge::now()};
  for (const auto t : instants) {
    const Instant i = Instant::local(t);
    EXPECT_EQ(i.temps, t);
    EXPECT_EQ(i.utc, i.decalage == 0);
    EXPECT_LE(std::abs(i.decalage), 18 * 3600);
    const std::string texte = commun::texteRfc3339(i);
    const auto relu = commun::lireRfc3339(texte);
    ASSERT_TRUE(relu.has_value()) << texte;
    EXPECT_EQ(relu->temps, t) << texte;
    if (i.decalage % 60 == 0) {
      EXPECT_EQ(relu->decalage, i.decalage) << texte;
    }

    const auto a = commun::decouperLocal(t);
    const auto b = commun::decouper(i);
    EXPECT_EQ(std::tie(a.annee, a.mois, a.jour, a.heure, a.minute, a.seconde, a.nanoseconde),
              std::tie(b.annee, b.mois, b.jour, b.heure, b.minute, b.seconde, b.nanoseconde));
  }
  const Instant m = Instant::maintenant();
  EXPECT_EQ(m.utc, m.decalage == 0);
  EXPECT_LT(std::chrono::abs(Horloge::now() - m.temps), 1h);
}

}  // namespace

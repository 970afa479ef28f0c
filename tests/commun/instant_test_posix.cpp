// Heure locale sous des zones choisies : TZ n'est lu ainsi que sur les systèmes POSIX.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "commun/instant.hpp"

namespace {

using commun::Instant;
using Horloge = std::chrono::system_clock;

class ZoneLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) ancienne_ = tz;
  }
  void TearDown() override {
    if (ancienne_) {
      setenv("TZ", ancienne_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void choisir(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> ancienne_;
};

struct Cas {
  const char* zone;
  std::int64_t secondes;  // Unix
  std::string attendu;
};

TEST_F(ZoneLocale, DecalageEtHeureDonnesParLeSysteme) {
  // Règles POSIX écrites en entier : aucune base de zones n'est nécessaire.
  const std::vector<Cas> cas = {
      {"UTC0", 1797645845, "2026-12-19T02:04:05Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1797645845, "2026-12-19T03:04:05+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719835200, "2024-07-01T14:00:00+02:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1719835200, "2024-07-01T08:00:00-04:00"},
      {"<+0530>-5:30", 1797645845, "2026-12-19T07:34:05+05:30"},
      {"<-0330>3:30", 0, "1969-12-31T20:30:00-03:30"},
      {"<+0530>-5:30", -315619200, "1960-01-01T05:30:00+05:30"},
      // Zone à décalage nul qui n'est pas nommée UTC : « Z » aussi, comme Go.
      {"GMT0BST,M3.5.0/1,M10.5.0", 1797645845, "2026-12-19T02:04:05Z"},
  };
  for (const auto& c : cas) {
    choisir(c.zone);
    const auto t = Horloge::time_point(std::chrono::seconds(c.secondes));
    const Instant i = Instant::local(t);
    EXPECT_EQ(commun::texteRfc3339(i), c.attendu) << c.zone;
    EXPECT_EQ(i.temps, t);
  }
}

TEST_F(ZoneLocale, DecouperLocalSuitLaZone) {
  choisir("<+0530>-5:30");
  const auto d = commun::decouperLocal(Horloge::time_point(std::chrono::seconds(1797645845)) +
                                       std::chrono::nanoseconds(7));
  EXPECT_EQ(d.annee, 2026);
  EXPECT_EQ(d.mois, 12);
  EXPECT_EQ(d.jour, 19);
  EXPECT_EQ(d.heure, 7);
  EXPECT_EQ(d.minute, 34);
  EXPECT_EQ(d.seconde, 5);
  EXPECT_EQ(d.nanoseconde, 7);
}

}  // namespace

#include "commun/contexte.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace commun;
using namespace std::chrono_literals;

namespace {

TEST(Contexte, LeFondNeFinitJamais) {
  Contexte fond;
  EXPECT_FALSE(fond.termine());
  EXPECT_FALSE(fond.erreur());
  EXPECT_FALSE(fond.echeance());
  EXPECT_TRUE(fond.attendre(1ms));
}

TEST(Contexte, AnnulerLeParentTermineLesEnfantsEtPasLInverse) {
  auto parent = avecAnnulation(Contexte::fond());
  auto enfant = avecAnnulation(parent);
  auto petit = avecDelai(enfant, 1h);
  auto frere = avecAnnulation(parent);

  frere.annuler();
  EXPECT_TRUE(frere.contexte().termine());
  EXPECT_FALSE(parent.contexte().termine());

  parent.annuler();
  for (const Contexte* c : {&parent.contexte(), &enfant.contexte(), &petit.contexte()}) {
    ASSERT_TRUE(c->termine());
    ASSERT_TRUE(c->erreur());
    EXPECT_TRUE(c->erreur()->est(Sorte::annulation));
    EXPECT_EQ(c->erreur()->texte(), "opération annulée");
  }
  // Une seconde annulation ne change pas l'erreur.
  enfant.annuler(Erreur("autre"));
  EXPECT_TRUE(enfant.contexte().erreur()->est(Sorte::annulation));
}

TEST(Contexte, EcheanceDepasseeEtHeriteeDuParent) {
  auto parent = avecDelai(Contexte::fond(), 30ms);
  auto enfant = avecDelai(parent, 1h);
  ASSERT_TRUE(enfant.contexte().echeance());
  EXPECT_EQ(*enfant.contexte().echeance(), *parent.contexte().echeance());

  const auto debut = Horloge::now();
  EXPECT_FALSE(enfant.contexte().attendre(10s));  // finit tôt
  EXPECT_LT(Horloge::now() - debut, 5s);
  ASSERT_TRUE(enfant.contexte().erreur());
  EXPECT_TRUE(enfant.contexte().erreur()->est(Sorte::delaiDepasse));
  EXPECT_EQ(parent.contexte().erreur()->texte(), "délai dépassé");

  auto dejaPasse = avecEcheance(Contexte::fond(), Horloge::now() - 1s);
  EXPECT_TRUE(dejaPasse.contexte().termine());
}

TEST(Contexte, RappelsAppelesUneFoisOuRetires) {
  auto d = avecAnnulation(Contexte::fond());
  std::atomic<int> appels{0}, retire{0};
  auto r1 = d.contexte().surFin([&] { ++appels; });
  {
    auto r2 = d.contexte().surFin([&] { ++retire; });
  }  // retiré avant la fin
  std::thread t([&] { d.annuler(); });
  t.join();
  d.annuler();
  EXPECT_EQ(appels, 1);
  EXPECT_EQ(retire, 0);
  // Sur un contexte déjà fini, le rappel est immédiat.
  auto r3 = d.contexte().surFin([&] { ++appels; });
  EXPECT_EQ(appels, 2);
}

TEST(Contexte, LaDestructionDuRappelAttendQuIlAitFini) {
  auto d = avecAnnulation(Contexte::fond());
  std::atomic<bool> commence{false}, fini{false};
  auto r = d.contexte().surFin([&] {
    commence = true;
    std::this_thread::sleep_for(50ms);
    fini = true;
  });
  std::thread t([&] { d.annuler(); });
  while (!commence) std::this_thread::yield();
  r.retirer();
  EXPECT_TRUE(fini);
  t.join();
}

TEST(Contexte, DetruireLeDeriveLAnnule) {
  Contexte garde;
  {
    auto d = avecAnnulation(Contexte::fond());
    garde = d.contexte();
  }
  EXPECT_TRUE(garde.termine());
}

TEST(Contexte, AttendreFinReveilleeParUnAutreFil) {
  auto d = avecAnnulation(Contexte::fond());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    d.annuler();
  });
  d.contexte().attendreFin();
  EXPECT_TRUE(d.contexte().termine());
  t.join();
}

TEST(Contexte, BeaucoupDEnfantsAnnulesDepuisPlusieursFils) {
  auto parent = avecAnnulation(Contexte::fond());
  std::vector<std::thread> fils;
  std::atomic<int> finis{0};
  for (int i = 0; i < 8; ++i) {
    fils.emplace_back([&] {
      for (int j = 0; j < 200; ++j) {
        auto e = avecAnnulation(parent);
        if (j % 2) e.annuler();
      }
      auto dernier = avecAnnulation(parent);
      dernier.contexte().attendreFin();
      ++finis;
    });
  }
  std::this_thread::sleep_for(20ms);
  parent.annuler();
  for (auto& f : fils) f.join();
  EXPECT_EQ(finis, 8);
}

}  // namespace

#include "plateforme/aleatoire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

TEST(OctetsAleatoires, LongueurDemandeeEtTiragesDistincts) {
  const auto a = plateforme::octetsAleatoires(32);
  const auto b = plateforme::octetsAleatoires(32);
  ASSERT_TRUE(a.has_value()) << a.error().texte();
  ASSERT_TRUE(b.has_value()) << b.error().texte();
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(b->size(), 32u);
  // Deux tirages de 256 bits égaux n'arrivent pas avec une vraie source.
  EXPECT_NE(*a, *b);
}

TEST(OctetsAleatoires, ZeroOctet) {
  const auto v = plateforme::octetsAleatoires(0);
  ASSERT_TRUE(v.has_value()) << v.error().texte();
  EXPECT_TRUE(v->empty());
}

TEST(OctetsAleatoires, GrandTirageRempliJusquAuBout) {
  // Au-delà de 256 octets le système peut rendre moins que demandé : tout doit être rempli.
  const std::size_t n = 1 << 20;
  const auto v = plateforme::octetsAleatoires(n);
  ASSERT_TRUE(v.has_value()) << v.error().texte();
  ASSERT_EQ(v->size(), n);
  // Le dernier kilo-octet n'est pas resté à zéro.
  const auto fin = v->end() - 1024;
  EXPECT_FALSE(std::all_of(fin, v->end(), [](char c) { return c == '\0'; }));
}

}  // namespace

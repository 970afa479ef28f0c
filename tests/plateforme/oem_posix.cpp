// Hors de Windows, la page OEM est la table des lettres françaises de la page 850.
#include <gtest/gtest.h>

#include "plateforme/systeme.hpp"

namespace {

TEST(PageOEM, LettresFrancaisesPuisPointDInterrogation) {
  EXPECT_EQ(plateforme::decoderPageOEM("\x82t\xFF\x8A"), "ét è");
  EXPECT_EQ(plateforme::decoderPageOEM("\x89\x41\x81\x8B\xFE"), "?A???");
  EXPECT_EQ(plateforme::decoderPageOEM(""), "");
}

}  // namespace

// Sous Windows, la page OEM du système en entier (850 en France, 863 au Québec, 437 ailleurs…).
#include <windows.h>

#include <gtest/gtest.h>

#include "plateforme/systeme.hpp"

namespace {

TEST(PageOEM, PageDuSystemeEnEntier) {
  const UINT page = GetOEMCP();
  if (page != 850 && page != 437) GTEST_SKIP() << "page OEM " << page;
  // ë, ü, ï et ■ : inconnus de l'ancienne table, les mêmes dans les pages 850 et 437.
  EXPECT_EQ(plateforme::decoderPageOEM("\x89\x41\x81\x8B\xFE"), "ëAüï■");
  EXPECT_EQ(plateforme::decoderPageOEM("\x82t\xFF\x8A"), "ét è");  // l'espace insécable devient un blanc
}

}  // namespace

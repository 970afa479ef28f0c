#include "relais/protocole.hpp"

#include <gtest/gtest.h>

#include <set>

#include "commun/json.hpp"

namespace {

using namespace tavelune;
using std::chrono::milliseconds;

TEST(Protocole, HelloCleSiDefinieEtLectureTolerante) {
  Hello h;
  h.Code = "ABCD-2345";
  h.Machine = "PC";
  h.Systeme = "windows/amd64";
  h.Version = "0.3.1";
  h.Fin = commun::lireRfc3339("2026-12-19T10:00:00.5+01:00").value();
  h.Shell = false;
  EXPECT_EQ(texteHello(h),
            R"({"code":"ABCD-2345","machine":"PC","systeme":"windows/amd64","version":"0.3.1",)"
            R"("fin":"2026-12-19T10:00:00.5+01:00","shell":false})");
  h.Bureau = true;
  EXPECT_NE(texteHello(h).find(R"("shell":false,"bureau":true})"), std::string::npos);

  auto relu = commun::json::decoderTexte(R"({"code":"X","inconnue":[1,2],"shell":true})", lireHello);
  ASSERT_TRUE(relu);
  EXPECT_EQ(relu->Code, "X");
  EXPECT_TRUE(relu->Shell);
  EXPECT_FALSE(relu->Bureau);
  EXPECT_FALSE(relu->Fin.has_value());
}

TEST(Protocole, EnregistrementsDansLOrdreDesCles) {
  EXPECT_EQ(texteDemande({"0123456789abcdef", "disques", ""}), R"({"id":"0123456789abcdef","action":"disques"})");
  EXPECT_EQ(texteDemande({"i", "fichier", "C:\\a"}), R"({"id":"i","action":"fichier","arg":"C:\\a"})");
  EXPECT_EQ(texteResultat({"i", false, "", "", ""}), R"({"id":"i","ok":false})");
  EXPECT_EQ(texteResultat({"i", true, "s", "e", "1.5s"}), R"({"id":"i","ok":true,"sortie":"s","erreur":"e","duree":"1.5s"})");
  EXPECT_EQ(texteRunRequete({"C", "ps", "", 0}), R"({"code":"C","action":"ps"})");
  EXPECT_EQ(texteRunRequete({"C", "ps", "a", 5}), R"({"code":"C","action":"ps","arg":"a","attente":5})");
  // Écrit d'un trait ou par l'écrivain (échappements), le texte a la même forme.
  EXPECT_EQ(texteRunRequete({"C", "ps", "a", -9223372036854775807 - 1}),
            R"({"code":"C","action":"ps","arg":"a","attente":-9223372036854775808})");
  EXPECT_EQ(texteRunRequete({"C", "ps", "\"é<", -5}), R"({"code":"C","action":"ps","arg":"\"é\u003c","attente":-5})");
  EXPECT_EQ(texteAccuse(), R"({"etat":"ok"})");
  EXPECT_EQ(texteSessions({}), "[]");

  Session s;
  s.hello.Code = "ABCD-2345";
  s.VuLe = commun::lireRfc3339("2026-12-19T03:04:05Z").value();
  EXPECT_EQ(texteSessions({s}),
            R"([{"code":"ABCD-2345","machine":"","systeme":"","version":"","fin":"0001-01-01T00:00:00Z",)"
            R"("shell":false,"vu_le":"2026-12-19T03:04:05Z"}])");
  auto relue = commun::json::decoderTexte(texteSessions({s}).substr(1, texteSessions({s}).size() - 2), lireSession);
  ASSERT_TRUE(relue);
  EXPECT_EQ(relue->hello.Code, "ABCD-2345");
  EXPECT_EQ(relue->VuLe.temps, s.VuLe.temps);
}

TEST(Protocole, CodeDeSession) {
  // 5 bits bas de chaque octet ; le tiret avant le cinquième symbole.
  EXPECT_EQ(codeDepuis(std::string("\x00\x1f\x20\xff\x08\x09\x17\x18", 8)), "A9A9-JKZ2");
  std::set<std::string> vus;
  for (int i = 0; i < 50; ++i) {
    auto c = NouveauCode();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->size(), 9u);
    EXPECT_EQ((*c)[4], '-');
    for (std::size_t k = 0; k < 9; ++k) {
      if (k != 4) {
        EXPECT_NE(alphabetCode.find((*c)[k]), std::string_view::npos) << *c;
      }
    }
    vus.insert(*c);
  }
  EXPECT_GT(vus.size(), 45u);
  auto id = nouvelID();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 16u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Protocole, JetonValide) {
  const std::string jeton = "0123456789abcdef";
  struct Cas {
    std::string autorisation;
    bool accepte;
  };
  const std::vector<Cas> cas{
      {"Bearer 0123456789abcdef", true},
      {"bearer 0123456789abcdef", false},
      {"Bearer  0123456789abcdef", false},
      {"Bearer 0123456789abcde", false},
      {"Bearer 0123456789abcdef0", false},
      {"Bearer 0123456789abcdeF", false},
      {"Bearer 1123456789abcdef", false},
      {"Bearer 01234567 9abcdef", false},
      {"Bearer", false},
      {"", false},
      {"Basic 0123456789abcdef", false},
  };
  for (const auto& c : cas) EXPECT_EQ(jetonValide(c.autorisation, jeton), c.accepte) << c.autorisation;
  EXPECT_FALSE(jetonValide("Bearer ", ""));
}

TEST(Protocole, DureesEtAttentes) {
  struct Cas {
    commun::Duree d;
    std::string texte;
  };
  const std::vector<Cas> cas{
      {commun::Duree::zero(), "0s"},
      {std::chrono::microseconds(850400), "850ms"},
      {std::chrono::microseconds(400), "0s"},
      {std::chrono::microseconds(1500000), "1.5s"},
      {std::chrono::microseconds(1234567), "1.235s"},
      {std::chrono::milliseconds(123250), "2m3.25s"},
      {std::chrono::seconds(3602), "1h0m2s"},
  };
  for (const auto& c : cas) EXPECT_EQ(texteDureeExecution(c.d), c.texte);

  EXPECT_EQ(attenteRun(0), std::chrono::seconds(120));
  EXPECT_EQ(attenteRun(-5), std::chrono::seconds(120));
  EXPECT_EQ(attenteRun(601), std::chrono::seconds(120));
  EXPECT_EQ(attenteRun(600), std::chrono::seconds(600));
  EXPECT_EQ(attenteRun(1), std::chrono::seconds(1));
}

}  // namespace

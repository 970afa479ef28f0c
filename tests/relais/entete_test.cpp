// Lecture rapide des en-têtes : la forme simple lue comme Beast la lirait, le reste laissé.
#include "relais/entete.hpp"

#include <gtest/gtest.h>

#include <string>

#include "outils/entete_beast.hpp"

namespace {

using tavelune::EnteteSimple;
using tavelune::LectureEntete;
using tavelune::lireEnteteSimple;

const std::string debut = "POST /agent/result?code=ABCD-2345 HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST(EnteteSimple, FormeDeNosClients) {
  const std::string r = debut + "Authorization:  Bearer abc \t\r\nContent-Type: application/json\r\n"
                                "x-secret-session: 0123456789abcdef0123456789abcdef \r\nX-Real-IP: 2001:db8::7\r\n"
                                "X-Secret-Session: autre\r\n"
                                "Content-Length: 17\r\n\r\n{\"id\":\"x\",\"ok\":1}";
  EnteteSimple e;
  ASSERT_EQ(lireEnteteSimple(r, e), LectureEntete::complete);
  EXPECT_EQ(e.methode, "POST");
  EXPECT_EQ(e.cible, "/agent/result?code=ABCD-2345");
  EXPECT_EQ(e.autorisation, "Bearer abc");
  EXPECT_EQ(e.secret, "0123456789abcdef0123456789abcdef");  // le premier compte
  EXPECT_EQ(e.adresseReelle, "2001:db8::7");
  EXPECT_EQ(e.longueur, 17u);
  EXPECT_TRUE(e.garder);
  EXPECT_EQ(r.substr(e.taille), "{\"id\":\"x\",\"ok\":1}");
  EXPECT_EQ(essais::desaccordEntete(r), "");
}

TEST(EnteteSimple, ChaqueCasCommeBeast) {
  struct Cas {
    std::string octets;
    LectureEntete attendu;
  };
  const std::string a = "Authorization: Bearer 1\r\n";
  const Cas cas[] = {
      {"GET / HTTP/1.1\r\n\r\n", LectureEntete::complete},
      {debut + "connection: CLOSE\r\n\r\n", LectureEntete::complete},
      {debut + "Connection: keep-alive\r\n\r\n", LectureEntete::complete},
      {debut + a + "authorization: Bearer 2\r\n\r\n", LectureEntete::complete},  // la première compte
      {debut + "X-Vide:\r\n\r\n", LectureEntete::complete},
      {debut + "Content-Length: 007\r\n\r\n", LectureEntete::complete},
      {debut + "X: \xc3\xa9t\xc3\xa9\r\n\r\n", LectureEntete::complete},  // octets hauts permis
      // Début sans faute : la suite est attendue.
      {"", LectureEntete::incomplete},
      {"GE", LectureEntete::incomplete},
      {debut, LectureEntete::incomplete},
      {debut + "Content-Le", LectureEntete::incomplete},
      {debut + "\r", LectureEntete::incomplete},
      // Hors de la forme simple : laissé à Beast, qui l'accepte ou le refuse.
      {"GET / HTTP/1.0\r\n\r\n", LectureEntete::autre},
      {"\r\nGET / HTTP/1.1\r\n\r\n", LectureEntete::autre},
      {"GET / HTTP/1.1\n\n", LectureEntete::autre},
      {debut + "Transfer-Encoding: chunked\r\n\r\n", LectureEntete::autre},
      {debut + "Content-Length: 1\r\nContent-Length: 1\r\n\r\n", LectureEntete::autre},
      {debut + "Content-Length: +1\r\n\r\n", LectureEntete::autre},
      {debut + "Content-Length: 1234567890123456789\r\n\r\n", LectureEntete::autre},
      {debut + "Connection: close, upgrade\r\n\r\n", LectureEntete::autre},
      {debut + "Proxy-Connection: close\r\n\r\n", LectureEntete::autre},
      {debut + "Expect: 100-continue\r\n\r\n", LectureEntete::autre},
      {debut + "X: a\r\n b\r\n\r\n", LectureEntete::autre},  // repli de ligne
      {debut + "X : a\r\n\r\n", LectureEntete::autre},
      {debut + "X: a\x01\r\n\r\n", LectureEntete::autre},
      {debut + "X: a\rb\r\n\r\n", LectureEntete::autre},
      {std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), LectureEntete::autre},
      {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", LectureEntete::autre},
      {"GET / HTTP/1.1\r\nX: " + std::string(5000, 'a'), LectureEntete::autre},  // trop long pour attendre
  };
  for (const Cas& c : cas) {
    EnteteSimple e;
    EXPECT_EQ(lireEnteteSimple(c.octets, e), c.attendu) << c.octets;
    EXPECT_EQ(essais::desaccordEntete(c.octets), "") << c.octets;
  }
  EnteteSimple e;
  ASSERT_EQ(lireEnteteSimple(cas[1].octets, e), LectureEntete::complete);
  EXPECT_FALSE(e.garder);
  ASSERT_EQ(lireEnteteSimple(cas[3].octets, e), LectureEntete::complete);
  EXPECT_EQ(e.autorisation, "Bearer 1");
  ASSERT_EQ(lireEnteteSimple(cas[5].octets, e), LectureEntete::complete);
  EXPECT_EQ(e.longueur, 7u);
}

}  // namespace

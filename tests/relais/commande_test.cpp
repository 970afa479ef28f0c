// La commande `relais` du vrai exécutable : jetons, ligne de démarrage, écoute impossible.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "client.hpp"
#include "commun/contexte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "plateforme/processus.hpp"

namespace {

using namespace essais;

plateforme::Commande commande(std::vector<std::string> args, std::string ja = jetonAgent, std::string jo = jetonOp) {
  plateforme::Commande cmd;
  cmd.programme = outils::cheminNatif(TAVELUNE_EXE);
  cmd.arguments = std::move(args);
  cmd.arguments.insert(cmd.arguments.begin(), "relais");
  cmd.variables = {{"TAVELUNE_JETON_AGENT", std::move(ja)}, {"TAVELUNE_JETON_OPERATEUR", std::move(jo)}};
  return cmd;
}

bool ligneDeDemarrage(const std::string& ligne, const std::string& adresse) {
  // « 2026/12/19 03:04:05 Relais Tave'Lune 0.3.1 sur ADRESSE »
  const std::string suite = " Relais Tave'Lune 0.3.1 sur " + adresse;
  if (ligne.size() != 19 + suite.size() || ligne.substr(19) != suite) return false;
  for (std::size_t i = 0; i < 19; ++i) {
    const char attendu = i == 4 || i == 7 ? '/' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '9';
    if (attendu == '9' ? (ligne[i] < '0' || ligne[i] > '9') : ligne[i] != attendu) return false;
  }
  return true;
}

TEST(CommandeRelais, JetonsManquantsCourtsOuEgaux) {
  const std::string message =
      "Erreur : TAVELUNE_JETON_AGENT et TAVELUNE_JETON_OPERATEUR doivent être définis, distincts, 16 caractères au moins\n";
  struct Cas {
    std::string agent, op;
  };
  const std::vector<Cas> cas{
      {"", jetonOp}, {jetonAgent, ""}, {"0123456789abcde", jetonOp}, {jetonAgent, jetonAgent},
  };
  for (const auto& c : cas) {
    auto r = plateforme::executerSepare(commun::Contexte::fond(), commande({}, c.agent, c.op));
    ASSERT_TRUE(r) << r.error().texte();
    EXPECT_EQ(r->fin.code, 1u) << c.agent << " / " << c.op;
    EXPECT_EQ(r->erreur, message);
  }
  // 16 octets exactement suffisent : le relais démarre (puis l'écoute échoue sur un port pris).
  boost::asio::io_context io;
  tcp::acceptor pris(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string adresse = "127.0.0.1:" + std::to_string(pris.local_endpoint().port());
  auto r = plateforme::executerSepare(commun::Contexte::fond(),
                                      commande({"-addr", adresse}, "0123456789abcdef", "fedcba9876543210"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fin.code, 1u);
  const std::size_t saut = r->erreur.find('\n');
  ASSERT_NE(saut, std::string::npos);
  EXPECT_TRUE(ligneDeDemarrage(r->erreur.substr(0, saut), adresse)) << r->erreur;
  EXPECT_TRUE(r->erreur.substr(saut + 1).starts_with("Erreur : écoute sur " + adresse + " : ")) << r->erreur;
}

// HTTP ôte les blancs qui bordent une valeur d'en-tête et refuse les caractères de contrôle : un tel
// jeton ne correspondrait jamais, le relais refuse de démarrer et nomme la variable.
TEST(CommandeRelais, JetonQuiNePourraitJamaisCorrespondre) {
  const std::string blanc = " finit par un blanc : il ne pourrait jamais correspondre\n";
  const std::string controle = " contient un caractère de contrôle : il ne peut pas passer dans un en-tête\n";
  struct Cas {
    std::string agent, op, message;
  };
  const std::vector<Cas> cas{
      {jetonAgent + " ", jetonOp, "TAVELUNE_JETON_AGENT" + blanc},
      {jetonAgent + "\t", jetonOp, "TAVELUNE_JETON_AGENT" + blanc},
      {jetonAgent, jetonOp + "  ", "TAVELUNE_JETON_OPERATEUR" + blanc},
      {jetonAgent + "\r\n", jetonOp, "TAVELUNE_JETON_AGENT" + controle},
      {"agent-01234567\n89abcdef", jetonOp, "TAVELUNE_JETON_AGENT" + controle},
      {jetonAgent, "operateur-01\r23456789ab", "TAVELUNE_JETON_OPERATEUR" + controle},
      {jetonAgent, jetonOp + "\x7f", "TAVELUNE_JETON_OPERATEUR" + controle},
      {"\x01" + jetonAgent, jetonOp, "TAVELUNE_JETON_AGENT" + controle},
  };
  for (const auto& c : cas) {
    auto r = plateforme::executerSepare(commun::Contexte::fond(), commande({}, c.agent, c.op));
    ASSERT_TRUE(r) << r.error().texte();
    EXPECT_EQ(r->fin.code, 1u) << c.message;
    // Le message nomme la variable sans jamais écrire le jeton.
    EXPECT_EQ(r->erreur, "Erreur : " + c.message);
  }
  // Un blanc en tête ou au milieu reste dans la valeur : ces jetons-là démarrent le relais.
  boost::asio::io_context io;
  tcp::acceptor pris(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string adresse = "127.0.0.1:" + std::to_string(pris.local_endpoint().port());
  auto r = plateforme::executerSepare(commun::Contexte::fond(),
                                      commande({"-addr", adresse}, " agent 0123456789", "operateur 0123456789"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fin.code, 1u);
  const std::size_t saut = r->erreur.find('\n');
  ASSERT_NE(saut, std::string::npos) << r->erreur;
  EXPECT_TRUE(ligneDeDemarrage(r->erreur.substr(0, saut), adresse)) << r->erreur;
}

TEST(CommandeRelais, DrapeauInconnuEtAide) {
  auto r = plateforme::executerSepare(commun::Contexte::fond(), commande({"-port", "1"}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fin.code, 2u);
  EXPECT_NE(r->erreur.find("-addr string"), std::string::npos);
  auto aide = plateforme::executerSepare(commun::Contexte::fond(), commande({"-h"}));
  ASSERT_TRUE(aide);
  EXPECT_EQ(aide->fin.code, 0u);
  EXPECT_NE(aide->erreur.find("adresse d'écoute (derrière nginx pour le HTTPS) (default \"127.0.0.1:8190\")"),
            std::string::npos);
}

TEST(CommandeRelais, ServitJusquALArret) {
  auto arret = commun::avecAnnulation(commun::Contexte::fond());
  std::mutex mu;
  std::string erreur;
  std::promise<std::string> premiereLigne;
  bool donnee = false;
  std::thread fil([&] {
    (void)plateforme::executer(
        arret, commande({"-addr", "127.0.0.1:0"}), [](std::string_view) {},
        [&](std::string_view o) {
          std::lock_guard verrou(mu);
          erreur += o;
          if (!donnee && erreur.find('\n') != std::string::npos) {
            donnee = true;
            premiereLigne.set_value(erreur.substr(0, erreur.find('\n')));
          }
        });
    std::lock_guard verrou(mu);
    if (!donnee) {
      donnee = true;
      premiereLigne.set_value(erreur);
    }
  });
  const std::string ligne = premiereLigne.get_future().get();
  const std::size_t deuxPoints = ligne.rfind(':');
  ASSERT_NE(deuxPoints, std::string::npos) << ligne;
  const int port = std::stoi(ligne.substr(deuxPoints + 1));
  EXPECT_TRUE(ligneDeDemarrage(ligne, "127.0.0.1:" + std::to_string(port))) << ligne;
  Client c(static_cast<std::uint16_t>(port));
  auto r = c.appel("GET", "/op/sessions", op());
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "[]\n");
  EXPECT_EQ(c.appel("GET", "/op/sessions", "Bearer " + jetonAgent).statut, 401);
  arret.annuler();
  fil.join();
}

}  // namespace

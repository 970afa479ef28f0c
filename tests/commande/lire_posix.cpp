// L'analyse « lire » d'un vrai agent, par un lien au nom anodin : c'est le fichier réellement
// ouvert qui est jugé. Avec TAVELUNE_EXE_WINDOWS, l'agent est aussi l'exécutable Windows sous wine
// (les liens sont faits d'ici : wine les suit et rend le chemin de leur cible).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "outils/dossier_temporaire.hpp"
#include "outils/executant.hpp"
#include "outils/processus_fond.hpp"
#include "outils/relais_processus.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string jetonAgent = "agent-lire-0123456789abc";
const std::string jetonOp = "operateur-lire-0123456789";
const std::string refus = "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis";

class LireParLAgent : public ::testing::TestWithParam<outils::Executant> {};

TEST_P(LireParLAgent, LeFichierOuvertEstJugeCommeLeNomTape) {
  outils::RelaisProcessus relais(jetonAgent, jetonOp);
  outils::DossierTemporaire donnees, maison;
  const fs::path d = donnees.chemin();
  outils::ecrireFichier(d / "motdepasse.txt", "secret");
  // Sous Windows, « cle.pem. » est le fichier « cle.pem » et « id.key:flux » un flux de « id.key »
  // (wine ôte lui-même le point final du chemin réel ; il rend « :flux » tel quel).
  outils::ecrireFichier(d / "cle.pem.", "secret");
  outils::ecrireFichier(d / "id.key:flux", "secret");
  outils::ecrireFichier(d / "notes.txt", "rien");
  fs::create_symlink(d / "motdepasse.txt", d / "lisez-moi.txt");
  fs::create_symlink(d / "cle.pem.", d / "anodin.txt");
  fs::create_symlink(d / "id.key:flux", d / "journal.log");
  fs::create_symlink(d / "notes.txt", d / "autre.txt");

  const outils::Executant& a = GetParam();
  outils::ProcessusFond agent(a.commande({"agent", "-oui", "-relais", relais.url(), "-jeton", jetonAgent}));
  const std::string marque = "Connecté au relais. Code de session : ";
  ASSERT_TRUE(agent.attendreTexte(marque, 60s)) << agent.sortie();
  ASSERT_TRUE(agent.attendreTexte("\n", 5s));
  const std::string s = agent.sortie();
  const std::string code = s.substr(s.find(marque) + marque.size(), 9);

  const auto vu = [&](const std::string& nom) {
    if (!a.wine) return (d / nom).string();
    std::string r = "Z:" + (d / nom).string();
    for (char& ch : r)
      if (ch == '/') ch = '\\';
    return r;
  };
  struct Cas {
    std::string nom;
    int code;
    std::string sortie, erreur;
  };
  const std::vector<Cas> cas = {
      {"lisez-moi.txt", 1, "", "Erreur : " + refus + "\n"},
      {"anodin.txt", 1, "", "Erreur : " + refus + "\n"},
      {"journal.log", 1, "", "Erreur : " + refus + "\n"},
      {"autre.txt", 0, "rien\n", ""},
  };
  for (const auto& k : cas) {
    plateforme::Commande op;
    op.programme = TAVELUNE_EXE;
    op.arguments = {"lancer", code, "lire", vu(k.nom)};
    op.variables = {{"TAVELUNE_RELAIS", relais.url()}, {"TAVELUNE_JETON_OPERATEUR", jetonOp}, {"HOME", maison.texte()}};
    auto r = plateforme::executerSepare(commun::Contexte::fond(), op);
    ASSERT_TRUE(r) << r.error().texte();
    EXPECT_EQ(r->fin.code.value_or(99), static_cast<std::uint32_t>(k.code)) << k.nom << " : " << r->erreur;
    EXPECT_EQ(r->sortie, k.sortie) << k.nom;
    EXPECT_EQ(r->erreur, k.erreur) << k.nom;
  }
}

INSTANTIATE_TEST_SUITE_P(, LireParLAgent, ::testing::ValuesIn(outils::executants()),
                         [](const auto& info) { return info.param.nom; });

}  // namespace

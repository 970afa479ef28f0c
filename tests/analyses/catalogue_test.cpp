#include "analyses/catalogue.hpp"

#include <gtest/gtest.h>

#include "analyses/powershell.hpp"
#include "commun/texte.hpp"
#include "outils/systemroot.hpp"

using namespace tavelune;
using namespace std::chrono_literals;

namespace {

struct Entree {
  std::string nom, description;
};

const std::vector<Entree>& entreesAttendues() {
  static const std::vector<Entree> e = {
      {"systeme", "Système, mémoire, processeur, démarrage, domaine"},
      {"disques", "Volumes et espace libre"},
      {"logiciels", "Logiciels installés (éditeur, version, dossier)"},
      {"services", "Services Windows (état, démarrage, exécutable)"},
      {"processus", "Processus en cours (mémoire, chemin)"},
      {"ports", "Ports en écoute et processus associés"},
      {"sql", "Instances SQL Server, bases et tailles"},
      {"odbc", "Sources de données ODBC et pilotes"},
      {"partages", "Partages réseau et lecteurs mappés (arg facultatif : nom d'une autre machine)"},
      {"voisins", "Autres machines : ordinateurs de l'Active Directory, contrôleurs de domaine, voisins réseau"},
      {"taches", "Tâches planifiées hors Microsoft"},
      {"reseau", "Adresses IP, passerelle, DNS, proxy"},
      {"web", "Sites IIS et pools d'applications (si IIS est installé)"},
      {"dossier", "Contenu d'un dossier (arg : chemin)"},
      {"chercher", "Fichiers dont le nom correspond (arg : racine|motif, ex. D:\\|*.mdb)"},
      {"lire", "Début d'un fichier texte, 256 Ko au plus (arg : chemin)"},
  };
  return e;
}

const std::vector<std::string> analysesScriptees = {"systeme", "disques", "logiciels", "services",
                                                    "processus", "ports", "sql", "odbc",
                                                    "voisins", "taches", "reseau", "web"};

TEST(Catalogue, SeizeEntreesDansLOrdreDeLAide) {
  const auto& c = catalogue();
  const auto& attendu = entreesAttendues();
  ASSERT_EQ(c.size(), attendu.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].Nom, attendu[i].nom) << i;
    EXPECT_EQ(c[i].Description, attendu[i].description) << i;
    EXPECT_TRUE(static_cast<bool>(c[i].Fonction)) << c[i].Nom;
  }
}

TEST(Catalogue, TrouverAnalyseParLeNomExact) {
  for (const auto& e : entreesAttendues()) {
    const Analyse* a = TrouverAnalyse(e.nom);
    ASSERT_NE(a, nullptr) << e.nom;
    EXPECT_EQ(a->Nom, e.nom);
    EXPECT_EQ(a, TrouverAnalyse(e.nom)) << "toujours la même entrée";
  }
  // Casse, blancs, préfixes et noms gérés par les agents eux-mêmes ne sont pas des analyses.
  for (const char* nom : {"Systeme", "SYSTEME", "systeme ", " systeme", "syst", "systemes", "",
                          "inventaire", "ps", "systeme\n"}) {
    EXPECT_EQ(TrouverAnalyse(nom), nullptr) << nom;
  }
  EXPECT_EQ(TrouverAnalyse(std::string_view("lire\0", 5)), nullptr);
}

TEST(Catalogue, LOrdreDeLInventaireNeCiteQueDesAnalysesDuCatalogue) {
  for (const auto nom : ordreInventaire) EXPECT_NE(TrouverAnalyse(nom), nullptr) << nom;
}

class AnalysesDuCatalogue : public ::testing::Test {
 protected:
  outils::SystemRootTest racine;
};

// Chaque analyse scriptée envoie son propre script, précédé du préfixe, et jamais l'argument.
TEST_F(AnalysesDuCatalogue, LesAnalysesScripteesEnvoientLeurScriptSansLArgument) {
  const std::string argument = "'; Remove-Item C:\\ -Recurse; '";
  std::vector<std::string> vus;
  for (const auto& nom : analysesScriptees) {
    const std::string_view script = scriptAnalyse(nom);
    ASSERT_FALSE(commun::rogner(script).empty()) << nom;
    for (const auto& autre : vus) EXPECT_NE(script, scriptAnalyse(autre)) << nom << " / " << autre;
    vus.push_back(nom);

    racine.comportement("sortie résultat de " + nom + "\n");
    const Analyse* a = TrouverAnalyse(nom);
    ASSERT_NE(a, nullptr) << nom;
    auto r = a->Fonction(commun::Contexte::fond(), argument);
    ASSERT_TRUE(r) << nom << " : " << r.error().texte();
    EXPECT_EQ(*r, "résultat de " + nom);
    const auto recus = racine.argumentsRecus();
    ASSERT_FALSE(recus.empty()) << nom;
    EXPECT_EQ(recus.back(), std::string(prefixePowerShell) + std::string(script)) << nom;
    EXPECT_EQ(recus.back().find("Remove-Item C:"), std::string::npos) << nom;
  }
}

TEST_F(AnalysesDuCatalogue, LesAnalysesAArgumentNOntPasDeScriptFixe) {
  for (const char* nom : {"partages", "dossier", "chercher", "lire", "inconnue"})
    EXPECT_TRUE(scriptAnalyse(nom).empty()) << nom;
  // Sans argument, dossier, chercher et lire refusent sans lancer PowerShell ; partages liste
  // les partages locaux par PowerShell.
  racine.comportement("sortie partages locaux\n");
  for (const char* nom : {"dossier", "chercher", "lire"}) {
    auto r = TrouverAnalyse(nom)->Fonction(commun::Contexte::fond(), "");
    EXPECT_FALSE(r) << nom;
  }
  EXPECT_FALSE(racine.aTourne());
  auto r = TrouverAnalyse("partages")->Fonction(commun::Contexte::fond(), "");
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(*r, "partages locaux");
  EXPECT_TRUE(racine.aTourne());
}

std::string titre(std::string_view nom) {
  const Analyse* a = TrouverAnalyse(nom);
  return "\n===== " + a->Nom + " : " + a->Description + " =====\n";
}

TEST_F(AnalysesDuCatalogue, InventaireDouzeSectionsDansLOrdre) {
  racine.comportement("sortie \\n  ligne 1\\nligne 2  \\n\n");
  const std::string texte = Inventaire(commun::Contexte::fond());
  std::string attendu;
  for (const auto nom : ordreInventaire) attendu += titre(nom) + "ligne 1\nligne 2\n";
  EXPECT_EQ(texte, attendu);
  EXPECT_TRUE(commun::commencePar(texte, "\n===== systeme : "));
  EXPECT_EQ(texte.find("===== processus"), std::string::npos);
  EXPECT_EQ(texte.find("===== dossier"), std::string::npos);
}

// Un échec devient la ligne de l'analyse, sa sortie éventuelle est perdue, et la suite continue.
TEST_F(AnalysesDuCatalogue, InventaireUnEchecParSectionSansArret) {
  racine.comportement("sortie  \\n\ncode 3\n");
  const auto attenduErreur = powershell(commun::Contexte::fond(), "x");
  ASSERT_FALSE(attenduErreur);
  const std::string texte = Inventaire(commun::Contexte::fond());
  std::string attendu;
  for (const auto nom : ordreInventaire)
    attendu += titre(nom) + "(échec : " + attenduErreur.error().texte() + ")\n";
  EXPECT_EQ(texte, attendu);
}

// Le délai propre à chaque analyse : chacune est tuée, toutes ont leur ligne d'échec.
TEST_F(AnalysesDuCatalogue, InventaireDelaiParAnalyse) {
  racine.comportement("attendre 30000\n");
  const std::string texte = Inventaire(commun::Contexte::fond(), 200ms);
  const auto lignes = commun::decouper(texte, '\n');
  std::size_t echecs = 0, titres = 0;
  for (const auto& l : lignes) {
    if (commun::commencePar(l, "===== ")) ++titres;
    if (commun::commencePar(l, "(échec : ")) {
      ++echecs;
      EXPECT_NE(l.find("délai dépassé"), std::string::npos) << l;
    }
  }
  EXPECT_EQ(titres, 12u);
  EXPECT_EQ(echecs, 12u) << texte;
}

// L'échéance de l'appelant s'applique aussi : passée, les analyses restantes échouent aussitôt
// sans rien lancer.
TEST_F(AnalysesDuCatalogue, InventaireContexteDeLAppelantDejaTermine) {
  racine.comportement("sortie ne doit pas paraître\n");
  auto ctx = commun::avecAnnulation(commun::Contexte::fond());
  ctx.annuler();
  const std::string texte = Inventaire(ctx);
  EXPECT_FALSE(racine.aTourne());
  EXPECT_EQ(texte.find("ne doit pas paraître"), std::string::npos);
  std::size_t echecs = 0;
  for (const auto& l : commun::decouper(texte, '\n')) {
    if (!commun::commencePar(l, "(échec : ")) continue;
    ++echecs;
    EXPECT_NE(l.find("opération annulée"), std::string::npos) << l;
  }
  EXPECT_EQ(echecs, 12u) << texte;
}

TEST_F(AnalysesDuCatalogue, InventaireEcheanceDeLAppelantCourtLeDelaiParAnalyse) {
  racine.comportement("attendre 30000\n");
  auto ctx = commun::avecDelai(commun::Contexte::fond(), 300ms);
  const std::string texte = Inventaire(ctx);  // 90 s par analyse : seule l'échéance de l'appelant compte
  std::size_t echecs = 0;
  for (const auto& l : commun::decouper(texte, '\n')) {
    if (!commun::commencePar(l, "(échec : ")) continue;
    ++echecs;
    EXPECT_NE(l.find("délai dépassé"), std::string::npos) << l;
  }
  EXPECT_EQ(echecs, 12u) << texte;
}

}  // namespace

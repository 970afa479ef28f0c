// Les fichiers que le technicien écrit (jeton, captures d'écran), par le vrai exécutable face à
// un vrai relais : ni lien planté, ni dossier ouvert à d'autres ou à un autre, ni repli sur le
// dossier temporaire partagé. Les mêmes essais tournent avec l'exécutable Windows sous wine quand
// TAVELUNE_EXE_WINDOWS le désigne : le dossier, les liens et le propriétaire sont préparés d'ici.
// Les essais tournent souvent en root : chaque refus attendu vient des contrôles du programme,
// pas des droits du système.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "commun/instant.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/executant.hpp"
#include "outils/processus_fond.hpp"
#include "outils/relais_processus.hpp"
#include "outils/systemroot.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

const std::string jetonAgent = "agent-fichiers-0123456789";
const std::string jetonOp = "operateur-fichiers-0123456";
const std::string invite = "Jeton opérateur (donné par Velmar, jamais par mail ni dans un ticket) : ";

struct Execution {
  std::string sortie, erreur;
  int code = -1;
};

using outils::Executant;

unsigned mode(const fs::path& p) {
  struct stat s {};
  EXPECT_EQ(::lstat(p.c_str(), &s), 0) << p;
  return s.st_mode & 07777;
}

void dossier(const fs::path& p, unsigned m) {
  fs::create_directory(p);
  fs::permissions(p, fs::perms(m));
}

std::size_t taille(const fs::path& d) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
}

// Les noms de capture « ecran-CODE-HHMMSS.jpg » des secondes à venir : une capture tombe sur l'un.
std::vector<std::string> nomsDeCapture(const std::string& code, int secondes) {
  std::vector<std::string> r;
  const auto maintenant = std::chrono::system_clock::now();
  for (int i = 0; i < secondes; ++i) {
    const auto t = commun::decouperLocal(maintenant + std::chrono::seconds(i));
    char h[16];
    std::snprintf(h, sizeof h, "%02d%02d%02d", t.heure, t.minute, t.seconde);
    r.push_back("ecran-" + code + "-" + h + ".jpg");
  }
  return r;
}

class FichiersOperateur : public ::testing::TestWithParam<Executant> {
 protected:
  void SetUp() override {
    relais_ = std::make_unique<outils::RelaisProcessus>(jetonAgent, jetonOp);
    outils::ecrireFichier(victime_, "à garder\n");
  }

  bool wine() const { return GetParam().wine; }

  // Un chemin tel que le programme le voit et l'écrit (sous wine, « Z:\… »).
  std::string vu(const fs::path& p) const {
    if (!wine()) return p.string();
    std::string r = "Z:" + p.string();
    for (char& c : r)
      if (c == '/') c = '\\';
    return r;
  }

  // La commande, `entree` sur son entrée standard. Le dossier personnel est celui de l'essai,
  // ou absent si `sansMaison`. Sous wine, qui impose son USERPROFILE, un script de cmd le pose
  // puis lance le programme ; le dossier temporaire de Windows (TMP, TEMP) y est aussi `temporaire`.
  Execution lancer(const std::vector<std::string>& args, const std::string& entree = "", bool sansMaison = false,
                   std::vector<std::pair<std::string, std::string>> env = {}, const fs::path& temporaire = {}) {
    plateforme::Commande c;
    c.programme = "/bin/sh";
    c.variables = {{"ENTREE", entree}, {"TAVELUNE_RELAIS", relais_->url()}, {"HOME", maison_.texte()}};
    if (!wine()) {
      std::string ligne = sansMaison ? "unset HOME; " : "";
      ligne += "printf '%s' \"$ENTREE\" | \"$EXE\"";
      for (std::size_t i = 0; i < args.size(); ++i) ligne += " \"$A" + std::to_string(i) + "\"";
      c.arguments = {"-c", ligne};
      c.variables.emplace_back("EXE", GetParam().exe);
      for (std::size_t i = 0; i < args.size(); ++i) c.variables.emplace_back("A" + std::to_string(i), args[i]);
      if (!temporaire.empty()) c.variables.emplace_back("TMPDIR", temporaire.string());
    } else {
      std::string script = "@echo off\r\n";
      script += sansMaison ? "set USERPROFILE=\r\n" : "set \"USERPROFILE=" + vu(maison_.chemin()) + "\"\r\n";
      if (!temporaire.empty()) script += "set \"TMP=" + vu(temporaire) + "\"\r\nset \"TEMP=" + vu(temporaire) + "\"\r\n";
      script += "\"" + vu(GetParam().exe) + "\"";
      for (const auto& a : args) script += " \"" + a + "\"";
      script += "\r\n";
      const fs::path bat = scripts_.chemin() / "lancer.bat";
      outils::ecrireFichier(bat, script);
      c.arguments = {"-c", "printf '%s' \"$ENTREE\" | wine cmd /c \"$BAT\""};
      c.variables.emplace_back("BAT", vu(bat));
      c.variables.emplace_back("WINEDEBUG", "-all");
    }
    c.variables.insert(c.variables.end(), env.begin(), env.end());
    auto r = plateforme::executerSepare(commun::Contexte::fond(), c);
    if (!r) {
      ADD_FAILURE() << r.error().texte();
      return {};
    }
    return {r->sortie, r->erreur, r->fin.code ? static_cast<int>(*r->fin.code) : -1};
  }

  Execution jeton(bool sansMaison = false) { return lancer({"jeton"}, jetonOp + "\n", sansMaison); }

  // Un agent natif autorisé au bureau, dont le PowerShell de remplacement rend une capture.
  std::string agentBureau() {
    remplacant_.comportement("sortie IMAGE:jpeg:0,0,1,1\\nQUJD\\n\n");
    plateforme::Commande a;
    a.programme = TAVELUNE_EXE;
    a.arguments = {"agent", "-oui", "-bureau", "-relais", relais_->url(), "-jeton", jetonAgent};
    a.variables = {{"SystemRoot", remplacant_.racine()}};
    agent_ = std::make_unique<outils::ProcessusFond>(a);
    const std::string marque = "Connecté au relais. Code de session : ";
    if (!agent_->attendreTexte(marque, 60s) || !agent_->attendreTexte("\n", 5s)) {
      ADD_FAILURE() << agent_->sortie();
      return "";
    }
    const std::string s = agent_->sortie();
    return s.substr(s.find(marque) + marque.size(), 9);
  }

  fs::path tavelune() const { return maison_.chemin() / ".tavelune"; }
  fs::path fichierJeton() const { return tavelune() / "jeton-operateur"; }

  std::unique_ptr<outils::RelaisProcessus> relais_;
  outils::DossierTemporaire maison_, ailleurs_, scripts_;
  fs::path victime_ = ailleurs_.chemin() / "victime";
  outils::SystemRootTest remplacant_;
  std::unique_ptr<outils::ProcessusFond> agent_;
};

// Un lien planté au nom du jeton : remplacé par un vrai fichier, sa cible intacte.
TEST_P(FichiersOperateur, JetonSansSuivreUnLienPlante) {
  dossier(tavelune(), 0700);
  fs::create_symlink(victime_, fichierJeton());
  const Execution e = jeton();
  ASSERT_EQ(e.code, 0) << e.erreur;
  EXPECT_EQ(e.sortie, invite + "Jeton vérifié et enregistré dans " + vu(fichierJeton()) +
                          "\nEssayez : operateur.exe sessions\n");
  EXPECT_EQ(outils::lireFichier(victime_), "à garder\n");
  EXPECT_FALSE(fs::is_symlink(fichierJeton()));
  EXPECT_EQ(outils::lireFichier(fichierJeton()), jetonOp + "\n");
  // Sous Windows, les droits sont ceux du dossier : pas de mode à regarder.
  if (!wine()) {
    EXPECT_EQ(mode(fichierJeton()), 0600u);
  }
  // Seul le jeton dans le dossier : pas de temporaire laissé.
  EXPECT_EQ(taille(tavelune()), 1u);
  // Remplacé une seconde fois, par-dessus le fichier cette fois.
  ASSERT_EQ(jeton().code, 0);
  EXPECT_EQ(outils::lireFichier(fichierJeton()), jetonOp + "\n");
  EXPECT_EQ(taille(tavelune()), 1u);
}

// Un dossier refusé l'est avant que le jeton soit demandé ; rien n'est écrit.
TEST_P(FichiersOperateur, JetonDansUnDossierRefuse) {
  struct Cas {
    std::string nom;
    bool windows;                    // vérifiable par le code Windows sous wine
    std::function<bool()> preparer;  // faux : impossible ici
    std::string erreur;
  };
  const std::string t = vu(tavelune());
  const std::vector<Cas> cas = {
      // Sous wine, le mode POSIX n'a pas de sens et un lien de Linux est traversé sans se montrer.
      {"0755", false, [&] { dossier(tavelune(), 0755); return true; },
       "le dossier « " + t + " » est ouvert à d'autres utilisateurs (mode 0755) : faites « chmod 700 " + t +
           " » puis recommencez"},
      {"lien", false, [&] { fs::create_directory_symlink(ailleurs_.chemin(), tavelune()); return true; },
       "« " + t + " » est un lien, pas un dossier : retirez ce lien, le dossier sera recréé à votre nom en 0700"},
      // wine montre un dossier d'un autre uid comme appartenant au compte anonyme (S-1-5-7).
      {"à un autre", true,
       [&] {
         if (::geteuid() != 0) return false;
         dossier(tavelune(), 0700);
         return ::chown(tavelune().c_str(), 54321, 54321) == 0;
       },
       wine() ? "le dossier « " + t + " » appartient à un autre compte (S-1-5-7) : retirez-le ou renommez-le, il "
                                      "sera recréé à votre nom"
              : "le dossier « " + t + " » appartient à un autre utilisateur (uid 54321) : retirez-le ou "
                                      "renommez-le, il sera recréé à votre nom en 0700"},
  };
  for (const auto& c : cas) {
    if (wine() && !c.windows) continue;
    fs::remove_all(tavelune());
    if (!c.preparer()) continue;
    const Execution e = jeton();
    EXPECT_EQ(e.code, 1) << c.nom;
    EXPECT_EQ(e.sortie, "") << c.nom;
    EXPECT_EQ(e.erreur, "Erreur : " + c.erreur + "\n") << c.nom;
    EXPECT_FALSE(fs::exists(fichierJeton())) << c.nom;
    EXPECT_EQ(taille(ailleurs_.chemin()), 1u) << c.nom;
  }
}

TEST_P(FichiersOperateur, JetonSansDossierPersonnel) {
  const Execution e = jeton(true);
  EXPECT_EQ(e.code, 1);
  EXPECT_EQ(e.sortie, "");
  EXPECT_EQ(e.erreur, "Erreur : dossier personnel introuvable\n");
  if (!wine()) {
    // Présente mais vide : pas mieux.
    const Execution vide = lancer({"jeton"}, jetonOp + "\n", false, {{"HOME", ""}});
    EXPECT_EQ(vide.erreur, "Erreur : dossier personnel introuvable\n");
  }
}

// Une capture sans dossier personnel : une erreur, jamais le dossier temporaire partagé. Les
// résultats qui ne sont pas des images n'ont pas besoin du dossier.
TEST_P(FichiersOperateur, CaptureSansDossierPersonnelNiRepli) {
  const std::string code = agentBureau();
  ASSERT_FALSE(code.empty());
  outils::DossierTemporaire temporaire;
  const std::vector<std::pair<std::string, std::string>> env = {{"TAVELUNE_JETON_OPERATEUR", jetonOp}};
  Execution e = lancer({"lancer", code, "ecran"}, "", true, env, temporaire.chemin());
  EXPECT_EQ(e.code, 1) << e.sortie;
  EXPECT_EQ(e.erreur, "Erreur : dossier personnel introuvable\n");
  EXPECT_TRUE(fs::is_empty(temporaire.chemin()));

  e = lancer({"lancer", code, "aide"}, "", true, env, temporaire.chemin());
  EXPECT_EQ(e.code, 0) << e.erreur;

  if (wine()) return;
  // Avec le dossier personnel, mais ~/.tavelune ouvert à tous : refusé aussi pour les captures.
  dossier(tavelune(), 0777);
  e = lancer({"lancer", code, "ecran"}, "", false, env);
  EXPECT_EQ(e.code, 1) << e.sortie;
  EXPECT_TRUE(commun::commencePar(e.erreur, "Erreur : le dossier « " + vu(tavelune()) +
                                                " » est ouvert à d'autres utilisateurs (mode 0777)"))
      << e.erreur;
  EXPECT_FALSE(fs::exists(tavelune() / "ecrans"));
}

// Des liens plantés aux noms des captures à venir : la capture prend le nom suivant, la cible
// des liens n'est jamais écrite.
TEST_P(FichiersOperateur, CaptureSansSuivreUnLienPlante) {
  const std::string code = agentBureau();
  ASSERT_FALSE(code.empty());
  const fs::path ecrans = tavelune() / "ecrans";
  dossier(tavelune(), 0700);
  dossier(ecrans, 0700);
  for (const auto& n : nomsDeCapture(code, 60)) fs::create_symlink(victime_, ecrans / n);
  const Execution e = lancer({"lancer", code, "ecran"}, "", false, {{"TAVELUNE_JETON_OPERATEUR", jetonOp}});
  ASSERT_EQ(e.code, 0) << e.erreur;
  const std::string prefixe = "Image enregistrée : ";
  ASSERT_TRUE(commun::commencePar(e.sortie, prefixe)) << e.sortie;
  const std::string chemin = e.sortie.substr(prefixe.size(), e.sortie.find('\n') - prefixe.size());
  EXPECT_TRUE(commun::commencePar(chemin, vu(ecrans / ("ecran-" + code + "-")))) << chemin;
  EXPECT_TRUE(commun::finitPar(chemin, "-2.jpg")) << chemin;
  EXPECT_EQ(outils::lireFichier(victime_), "à garder\n");
  EXPECT_EQ(taille(ailleurs_.chemin()), 1u);
  EXPECT_EQ(taille(ecrans), 61u);
}

INSTANTIATE_TEST_SUITE_P(, FichiersOperateur, ::testing::ValuesIn(outils::executants()),
                         [](const auto& info) { return info.param.nom; });

}  // namespace

// Les actions du bureau sous un vrai PowerShell (pwsh 7 de Linux) : ce qui peut tourner sans bureau.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "analyses/bureau.hpp"
#include "commun/encodage.hpp"
#include "commun/instant.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/environnement.hpp"
#include "outils/pwsh.hpp"
#include "plateforme/processus.hpp"

using namespace tavelune;

namespace {

namespace fs = std::filesystem;

// Un SystemRoot dont le powershell.exe est pwsh, sans « -STA » que pwsh refuse hors de Windows.
class SystemRootPwsh {
 public:
  explicit SystemRootPwsh(const std::string& pwsh) {
    const fs::path dossierPs = dossier_.chemin() / "System32" / "WindowsPowerShell" / "v1.0";
    fs::create_directories(dossierPs);
    const fs::path exe = dossierPs / "powershell.exe";
    outils::ecrireFichier(exe, "#!/bin/sh\nfor a; do shift; [ \"$a\" = -STA ] || set -- \"$@\" \"$a\"; done\nexec '" +
                                   pwsh + "' \"$@\"\n");
    fs::permissions(exe, fs::perms::owner_all);
  }

 private:
  outils::DossierTemporaire dossier_;
  outils::VariableTemporaire racine_{"SystemRoot", dossier_.texte()};  // après dossier_, qu'il désigne
};

TEST(BureauPwsh, SansUIAutomationLeScriptEntierFinitDansSonCatch) {
  const auto pwsh = outils::cheminPwsh();
  if (!pwsh) GTEST_SKIP() << "pwsh introuvable";
  SystemRootPwsh racine(*pwsh);
  auto r = LancerBureau(commun::Contexte::fond(), *TrouverActionBureau("activer"), "Bloc-notes");
  ASSERT_FALSE(r) << *r;
  // Le catch a imprimé « ÉCHEC : » et la raison ; LancerBureau a retiré la marque.
  const std::string& texte = r.error().texte();
  EXPECT_FALSE(commun::commencePar(texte, "ÉCHEC")) << texte;
  EXPECT_NE(texte.find("UIAutomationClient"), std::string::npos) << texte;
  EXPECT_EQ(texte.find('\n'), std::string::npos) << texte;
}

// Les morceaux sans bureau, et le début des actions avec Fenetre, Cliquer et Start-Sleep remplacés :
// un seul pwsh pour tous les cas, entrées et sorties en Base64 pour ne rien perdre.
std::string lit(const std::string& s) { return "(D '" + commun::base64(s) + "')"; }

std::string actionAvecBouchons(const char* nom, const std::string& argument) {
  return "$arg = " + lit(argument) +
         "; function Fenetre([string]$t) { throw ('FENETRE:' + $t) }"
         "; function Cliquer($x, $y, $t) { [Console]::Out.WriteLine(\"CLIQUER $x $y $t\") }"
         "; function Start-Sleep { }"
         "; . ([scriptblock]::Create(" +
         lit(TrouverActionBureau(nom)->Script) + "))";
}

TEST(BureauPwsh, MorceauxSansBureau) {
  const auto pwsh = outils::cheminPwsh();
  if (!pwsh) GTEST_SKIP() << "pwsh introuvable";
  struct Cas {
    std::string code, attendu;  // ÉCHEC: suivi du message quand le bloc lève une erreur
  };
  const std::string forme = "forme attendue : titre de la fenêtre|texte";
  const std::string formeCliquer = "forme attendue : titre de la fenêtre|numéro ou nom du contrôle";
  const std::string formeTouches = "forme attendue : titre de la fenêtre|touches";
  const std::string formeClic = "ÉCHEC:forme attendue : X Y [double|droit]";
  const std::string soixante(60, 'a');
  std::string soixanteE;
  for (int i = 0; i < 60; ++i) soixanteE += "é";
  std::vector<Cas> cas = {
      // Couper : au premier « | », reste obligatoire.
      {"Couper " + lit("Bloc-notes|bonjour") + " " + lit(forme), "Bloc-notes\nbonjour"},
      {"Couper " + lit("Bloc|a|b") + " " + lit(forme), "Bloc\na|b"},
      {"Couper " + lit("|x") + " " + lit(forme), "\nx"},
      {"Couper " + lit("Bloc-notes") + " " + lit(forme), "ÉCHEC:" + forme},
      {"Couper " + lit("Bloc-notes|") + " " + lit(forme), "ÉCHEC:" + forme},
      {"Couper " + lit("") + " " + lit(forme), "ÉCHEC:" + forme},
      // LireClic : deux entiers, signe moins permis, type facultatif tel que tapé.
      {"LireClic " + lit("10 -20 Double"), "10\n-20\nDouble"},
      {"LireClic " + lit("  5\t7  "), "5\n7\n"},
      {"LireClic " + lit("a b"), formeClic},
      {"LireClic " + lit("10"), formeClic},
      {"LireClic " + lit("1.5 2"), formeClic},
      {"LireClic " + lit("+1 2"), formeClic},
      {"LireClic " + lit("10 20\n"), "10\n20\n"},
      {"LireClic " + lit("99999999999 1"), formeClic},
      {"LireClic " + lit("١٢ 3"), formeClic},
      {"LireClic " + lit(""), formeClic},
      // Litteral : chaque caractère spécial de SendKeys entre accolades, le reste tel quel.
      {"Litteral " + lit("a+b^c%d~e(f)g{h}i[j]k"), "a{+}b{^}c{%}d{~}e{(}f{)}g{{}h{}}i{[}j{]}k"},
      {"Litteral " + lit("{ENTER} 100 % été"), "{{}ENTER{}} 100 {%} été"},
      {"Litteral " + lit(""), ""},
      // Raccourcir : 60 caractères, puis « … ».
      {"Raccourcir " + lit(soixante), soixante},
      {"Raccourcir " + lit(soixante + "b"), soixante + "…"},
      {"Raccourcir " + lit(soixanteE + "é"), soixanteE + "…"},
      {"Raccourcir " + lit(std::string(59, 'a') + "😀x"), std::string(59, 'a') + "…"},
      {"Raccourcir " + lit(""), ""},
      // Les actions elles-mêmes : la forme est vérifiée avant toute recherche de fenêtre.
      {actionAvecBouchons("cliquer", "Bloc-notes"), "ÉCHEC:" + formeCliquer},
      {actionAvecBouchons("cliquer", "Bloc-notes|"), "ÉCHEC:" + formeCliquer},
      {actionAvecBouchons("cliquer", "Bloc-notes|12"), "ÉCHEC:FENETRE:Bloc-notes"},
      {actionAvecBouchons("taper", "Bloc-notes"), "ÉCHEC:" + forme},
      {actionAvecBouchons("taper", "Bloc|a|b"), "ÉCHEC:FENETRE:Bloc"},
      {actionAvecBouchons("touches", "Bloc-notes|"), "ÉCHEC:" + formeTouches},
      {actionAvecBouchons("touches", "Bloc-notes|{ENTER}"), "ÉCHEC:FENETRE:Bloc-notes"},
      {actionAvecBouchons("clic", "10 20 double"), "CLIQUER 10 20 double\nClic double en 10,20\n"},
      {actionAvecBouchons("clic", "-1280 5"), "CLIQUER -1280 5 \nClic  en -1280,5\n"},
      {actionAvecBouchons("clic", "x 5"), formeClic},
  };
  // Des tranches du prélude lui-même : le type TaveLuneW se compile (deux passages, un seul Add-Type),
  // $arg vient de TAVELUNE_ARG, Fenetre refuse un titre vide avant toute recherche.
  const std::string& prelude = preludeBureau();
  const auto tranche = [&prelude](std::string_view debut, std::string_view fin) {
    const auto i = prelude.find(debut);
    const auto j = prelude.find(fin, i);
    EXPECT_TRUE(i != std::string::npos && j != std::string::npos) << debut;
    return i == std::string::npos || j == std::string::npos ? std::string() : prelude.substr(i, j - i);
  };
  const std::string type = ". ([scriptblock]::Create(" + lit(tranche("if (-not ('TaveLuneW'", "# Coordonnées")) + "))";
  const std::string lectureArg = ". ([scriptblock]::Create(" + lit(tranche("$arg = ", "function Raccourcir")) + "))";
  const std::string fonctions = ". ([scriptblock]::Create(" + lit(prelude.substr(prelude.find("function Fenetre"))) + "))";
  cas.push_back({type + "; " + type +
                     "; $m = [TaveLuneW].GetMethods() | Where-Object { $_.Attributes -band "
                     "[Reflection.MethodAttributes]::PinvokeImpl } | ForEach-Object { $_.Name } | Sort-Object"
                     "; ($m -join ',') + ' ' + (New-Object 'TaveLuneW+POINT' 3, -4).Y",
                 "AttachThreadInput,BringWindowToTop,GetAncestor,GetCurrentThreadId,GetForegroundWindow,"
                 "GetWindowThreadProcessId,IsIconic,keybd_event,mouse_event,SetCursorPos,SetForegroundWindow,"
                 "SetProcessDPIAware,ShowWindow,WindowFromPoint -4"});
  cas.push_back({"[Environment]::SetEnvironmentVariable('TAVELUNE_ARG', " + lit("Bloc|« é »") + "); " + lectureArg +
                     "; $arg",
                 "Bloc|« é »"});
  cas.push_back({"[Environment]::SetEnvironmentVariable('TAVELUNE_ARG', $null); " + lectureArg + "; '[' + $arg + ']'",
                 "[]"});
  cas.push_back({fonctions + "; Fenetre ''", "ÉCHEC:titre de fenêtre manquant"});
  const auto& fr = fragmentsBureau();
  std::string script =
      "$ErrorActionPreference = 'Stop'\n"
      "function D([string]$b) { [Text.Encoding]::UTF8.GetString([Convert]::FromBase64String($b)) }\n"
      "function E([string]$s) { [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($s)) }\n"
      "function Essai([string]$nom, [scriptblock]$bloc) {\n"
      "  $avant = [Console]::Out; $ecrit = New-Object IO.StringWriter; [Console]::SetOut($ecrit)\n"
      "  try { $r = & $bloc; $t = $ecrit.ToString() + ((@($r) | ForEach-Object { [string]$_ }) -join \"`n\") }\n"
      "  catch { $t = $ecrit.ToString() + 'ÉCHEC:' + $_.Exception.Message }\n"
      "  finally { [Console]::SetOut($avant) }\n"
      "  [Console]::Out.WriteLine($nom + ' ' + (E $t))\n"
      "}\n";
  script += std::string(fr.couper) + std::string(fr.lireClic) + std::string(fr.litteral) + std::string(fr.raccourcir);
  for (std::size_t i = 0; i < cas.size(); ++i)
    script += "Essai 'cas" + std::to_string(i) + "' { " + cas[i].code + " }\n";

  outils::DossierTemporaire d;
  outils::ecrireFichier(d.chemin() / "essai.ps1", script);
  plateforme::Commande cmd;
  cmd.programme = *pwsh;
  cmd.arguments = {"-NoProfile", "-NonInteractive", "-File", (d.chemin() / "essai.ps1").string()};
  auto r = plateforme::executerCapture(commun::Contexte::fond(), cmd);
  ASSERT_TRUE(r) << r.error().texte();
  ASSERT_EQ(r->fin.code, 0u) << r->octets;
  std::map<std::string, std::string> recus;
  for (const auto& ligne : commun::decouper(r->octets, '\n')) {
    const auto blanc = ligne.find(' ');
    if (blanc == std::string::npos) continue;
    auto t = commun::deBase64(commun::rogner(ligne.substr(blanc + 1)));
    if (t) recus[ligne.substr(0, blanc)] = *t;
  }
  for (std::size_t i = 0; i < cas.size(); ++i) {
    const auto trouve = recus.find("cas" + std::to_string(i));
    ASSERT_NE(trouve, recus.end()) << cas[i].code << "\n" << r->octets;
    EXPECT_EQ(trouve->second, cas[i].attendu) << "cas " << i << " : " << cas[i].code.substr(0, 60);
  }
}

TEST(ImagePosix, DossierEn0700EtFichierEn0600) {
  outils::DossierTemporaire tmp;
  const fs::path dossier = tmp.chemin() / "a" / "b";
  const auto r = EnregistrerImage("IMAGE:jpeg:0,0,1,1\nQUJD",
                                  [&] { return plateforme::DossierPrive::ouvrir(tmp.texte(), {"a", "b"}); }, "X");
  ASSERT_FALSE(r.erreur) << r.erreur->texte();
  const auto mode = [](const fs::path& p) {
    struct stat s {};
    EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
    return s.st_mode & 0777;
  };
  EXPECT_EQ(mode(tmp.chemin() / "a"), 0700u);
  EXPECT_EQ(mode(dossier), 0700u);
  EXPECT_EQ(mode(r.chemin), 0600u);
}

// Ce qu'un autre utilisateur prépare dans le dossier des captures ou à sa place : la cible de
// ses liens reste intacte, un dossier qu'il pourrait écrire est refusé. En root aussi : les refus
// viennent des contrôles, pas des droits.
class ImageAttaquee : public ::testing::Test {
 protected:
  void SetUp() override { outils::ecrireFichier(victime, "à garder\n"); }
  commun::Resultat<plateforme::DossierPrive> ouvrir() const {
    return plateforme::DossierPrive::ouvrir(maison.texte(), {".tavelune", "ecrans"});
  }
  ImageEnregistree enregistrer() const {
    return EnregistrerImage("IMAGE:jpeg:0,0,1,1\nQUJD", [this] { return ouvrir(); }, "AB");
  }
  outils::DossierTemporaire maison, ailleurs;
  fs::path victime = ailleurs.chemin() / "victime";
  fs::path ecrans = maison.chemin() / ".tavelune" / "ecrans";
};

TEST_F(ImageAttaquee, LienPlanteAuNomDeLaCapture) {
  ASSERT_TRUE(ouvrir());
  // Un lien par seconde à venir : la capture tombe forcément sur l'un d'eux.
  const auto maintenant = std::chrono::system_clock::now();
  for (int i = 0; i < 60; ++i) {
    const auto t = commun::decouperLocal(maintenant + std::chrono::seconds(i));
    char n[64];
    std::snprintf(n, sizeof n, "ecran-AB-%02d%02d%02d.jpg", t.heure, t.minute, t.seconde);
    fs::create_symlink(victime, ecrans / n);
  }
  const auto r = enregistrer();
  ASSERT_FALSE(r.erreur) << r.erreur->texte();
  EXPECT_TRUE(commun::finitPar(r.chemin, "-2.jpg")) << r.chemin;
  EXPECT_FALSE(fs::is_symlink(r.chemin));
  EXPECT_EQ(outils::lireFichier(r.chemin), "ABC");
  EXPECT_EQ(outils::lireFichier(victime), "à garder\n");
}

TEST_F(ImageAttaquee, DossierOuvertOuLienRefuse) {
  struct Cas {
    std::string nom;
    std::function<void()> preparer;
    std::string debut;  // du message attendu
  };
  const fs::path tavelune = maison.chemin() / ".tavelune";
  // Un dossier dans le mode donné, quel que soit le masque de l'essai.
  const auto dossier = [](const fs::path& p, unsigned mode) {
    fs::create_directory(p);
    fs::permissions(p, fs::perms(mode));
  };
  const std::vector<Cas> cas = {
      {"ecrans en 0755", [&] { dossier(tavelune, 0700); dossier(ecrans, 0755); },
       "le dossier « " + ecrans.string() + " » est ouvert à d'autres utilisateurs (mode 0755)"},
      {".tavelune en 0777", [&] { dossier(tavelune, 0777); dossier(ecrans, 0700); },
       "le dossier « " + tavelune.string() + " » est ouvert à d'autres utilisateurs (mode 0777)"},
      {"ecrans est un lien", [&] { dossier(tavelune, 0700); fs::create_directory_symlink(ailleurs.chemin(), ecrans); },
       "« " + ecrans.string() + " » est un lien, pas un dossier"},
      {".tavelune est un lien", [&] { fs::create_directory_symlink(ailleurs.chemin(), tavelune); },
       "« " + tavelune.string() + " » est un lien, pas un dossier"},
  };
  for (const auto& c : cas) {
    fs::remove_all(tavelune);
    fs::permissions(ailleurs.chemin(), fs::perms(0700));
    c.preparer();
    const auto r = enregistrer();
    EXPECT_TRUE(r.image) << c.nom;
    ASSERT_TRUE(r.erreur) << c.nom;
    EXPECT_TRUE(commun::commencePar(r.erreur->texte(), c.debut)) << c.nom << " : " << r.erreur->texte();
    EXPECT_TRUE(r.chemin.empty()) << c.nom;
    for (const auto& e : fs::recursive_directory_iterator(maison.chemin()))
      EXPECT_FALSE(e.is_regular_file()) << c.nom << " : " << e.path();
    EXPECT_EQ(std::distance(fs::directory_iterator(ailleurs.chemin()), fs::directory_iterator()), 1) << c.nom;
  }
}

}  // namespace

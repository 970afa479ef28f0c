// Un vrai PowerShell relit chaque script embarqué : analyse sans erreur, rien de propre à la version 7.
#include <gtest/gtest.h>

#include <filesystem>

#include "analyses/scripts_embarques.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/pwsh.hpp"

namespace {

TEST(PowerShellReel, ChaqueScriptEmbarqueEstDuPowerShell51Valide) {
  const auto pwsh = outils::cheminPwsh();
  if (!pwsh) GTEST_SKIP() << "pwsh introuvable";
  const auto scripts = tavelune::scriptsEmbarques();
  ASSERT_FALSE(scripts.empty());
  const auto rapport = outils::verifierScripts(*pwsh, scripts);
  EXPECT_TRUE(rapport.ok) << rapport.sortie;
}

// Le vérificateur lui-même : chaque tournure de PowerShell 7 est refusée, le reste accepté.
TEST(PowerShellReel, LeVerificateurRefuseLaSyntaxeDePowerShell7) {
  const auto pwsh = outils::cheminPwsh();
  if (!pwsh) GTEST_SKIP() << "pwsh introuvable";
  const std::vector<tavelune::ScriptEmbarque> refuses = {
      {"ternaire", "$a = $b ? 1 : 2"},
      {"chaine", "Get-Date && Get-Date"},
      {"ou", "Get-Date || Get-Date"},
      {"nul", "$x = $null ?? 3"},
      {"nul-affecte", "$a ?\?= 2"},
      {"membre-nul", "${a}?.b"},
      {"index-nul", "${a}?[0]"},
      {"parallele", "1..3 | ForEach-Object -Parallel { $_ }"},
      {"fond", "Get-Date &"},
      {"clean", "function f { process {} clean {} }"},
      {"syntaxe", "function f {"},
  };
  // Une seule exécution de pwsh : chaque fichier refusé doit être nommé dans le rapport.
  auto tous = refuses;
  tous.push_back({"accepte", "if ($a -and $b) { '&& ?? dans une chaîne' }; $h=@{a=1}; $h['a'] | Out-String"});
  const auto r = outils::verifierScripts(*pwsh, tous);
  EXPECT_FALSE(r.ok);
  for (const auto& s : refuses) EXPECT_NE(r.sortie.find(s.nom + ".ps1:"), std::string::npos) << s.nom << "\n" << r.sortie;
  EXPECT_EQ(r.sortie.find("accepte.ps1:"), std::string::npos) << r.sortie;
}

}  // namespace

// Le vrai PowerShell 7 de la machine de test, pour vérifier les scripts embarqués.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyses/scripts_embarques.hpp"

namespace outils {

// pwsh dans le PATH ou dans ~/.dotnet/tools ; rien s'il est absent.
// Avec TAVELUNE_PWSH_OBLIGATOIRE=1 dans l'environnement, son absence fait échouer le test.
std::optional<std::string> cheminPwsh();

struct RapportVerification {
  bool ok;
  std::string sortie;
};
// Passe les scripts au vérificateur tests/pwsh/verifier.ps1, en une seule exécution de pwsh.
RapportVerification verifierScripts(const std::string& pwsh,
                                    const std::vector<tavelune::ScriptEmbarque>& scripts);

}  // namespace outils

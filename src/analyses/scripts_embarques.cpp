#include "analyses/scripts_embarques.hpp"

#include "analyses/powershell.hpp"

namespace tavelune {

std::vector<ScriptEmbarque> scriptsEmbarques() {
  std::vector<ScriptEmbarque> s;
  // Le préfixe du lanceur, seul puis suivi d'une instruction, comme il part vraiment.
  s.push_back({"prefixe", std::string(prefixePowerShell)});
  s.push_back({"prefixe-suivi", std::string(prefixePowerShell) + "Write-Output 'ok'"});
  ajouterScriptsCatalogue(s);
  ajouterScriptsFichiers(s);
  ajouterScriptsBureau(s);
  return s;
}

}  // namespace tavelune

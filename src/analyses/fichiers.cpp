#include "analyses/fichiers.hpp"
#include "analyses/scripts_embarques.hpp"

namespace tavelune {

void ajouterScriptsFichiers(std::vector<ScriptEmbarque>&) {}

}  // namespace tavelune

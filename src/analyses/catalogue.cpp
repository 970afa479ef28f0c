#include "analyses/scripts_embarques.hpp"

namespace tavelune {

void ajouterScriptsCatalogue(std::vector<ScriptEmbarque>&) {}

}  // namespace tavelune

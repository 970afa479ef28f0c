#include "analyses/scripts_embarques.hpp"

namespace tavelune {

void ajouterScriptsBureau(std::vector<ScriptEmbarque>&) {}

}  // namespace tavelune

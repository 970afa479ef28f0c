// Tous les textes PowerShell que le programme embarque, pour les vérifier avec un vrai PowerShell.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tavelune {

struct ScriptEmbarque {
  std::string nom;    // court, sert de nom de fichier
  std::string texte;  // tel qu'il part vers powershell.exe
};

std::vector<ScriptEmbarque> scriptsEmbarques();

// Chaque module ajoute les siens (définis à côté de ses scripts).
void ajouterScriptsCatalogue(std::vector<ScriptEmbarque>& s);
void ajouterScriptsFichiers(std::vector<ScriptEmbarque>& s);
void ajouterScriptsBureau(std::vector<ScriptEmbarque>& s);

}  // namespace tavelune

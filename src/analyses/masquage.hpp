// Masquage des secrets dans tout texte qui part d'un agent, et refus des fichiers de secrets.
#pragma once

#include <string>
#include <string_view>

namespace tavelune {

// Quatre passes de remplacement (balises XML, membres JSON, attributs .NET, clé=valeur).
std::string MasquerSecrets(std::string_view texte);
// Vrai si le dernier élément du chemin (séparateurs Windows) nomme un fichier de secrets.
bool FichierSecret(std::string_view chemin);

// Nom de machine acceptable : 1 à 253 caractères, lettre ou chiffre puis lettres, chiffres, points, tirets.
bool nomMachineValide(std::string_view nom);
// Le test de FichierSecret appliqué à un nom de fichier seul (sans dossier).
bool nomFichierSecret(std::string_view nom);

}  // namespace tavelune

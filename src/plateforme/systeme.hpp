// Ce que le programme demande au système sur lui-même : arguments, chemin, nom du poste,
// variables d'environnement, console.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plateforme {

// Séparateur de chemins du système ('\\' sous Windows, '/' ailleurs).
#ifdef _WIN32
inline constexpr char separateur = '\\';
#else
inline constexpr char separateur = '/';
#endif

// Les mots de la ligne de commande en UTF-8, nom du programme compris.
std::vector<std::string> argumentsProgramme(int argc, char** argv);
// Chemin complet de l'exécutable en cours ; rien s'il est introuvable.
std::optional<std::string> cheminExecutable();
// Nom d'hôte du poste ; vide s'il ne peut être lu.
std::string nomMachine();

std::optional<std::string> variable(const std::string& nom);
void definirVariable(const std::string& nom, const std::string& valeur);
void retirerVariable(const std::string& nom);

// Dossier personnel de l'utilisateur (profil sous Windows, HOME ailleurs) ; rien s'il est inconnu.
std::optional<std::string> dossierPersonnel();
// Dossier temporaire du système.
std::string dossierTemporaire();

// Porte la limite de descripteurs ouverts du processus à son plafond et la rend (un serveur tient
// une connexion par descripteur) ; sans limite de ce genre (Windows), la plus grande valeur.
std::size_t leverLimiteDescripteurs();

// Rejoint la console du parent quand la sortie standard n'existe pas (sous-système graphique).
void rejoindreConsole();
// Écrit sur la sortie ou l'erreur standard ; une console reçoit le texte en Unicode.
void ecrireSortie(std::string_view texte);
void ecrireErreur(std::string_view texte);
// Lit une ligne de l'entrée standard, fin de ligne comprise si elle est arrivée ;
// vide à la fin de l'entrée ou sur erreur.
std::string lireLigne();

}  // namespace plateforme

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

// La console du processus. Lancé d'un double-clic (ou copie élevée par « runas »), le programme
// est seul sur la console que Windows lui a ouverte ; lancé d'un shell, il la partage avec lui.
struct EtatConsole {
  bool presente = false;
  std::size_t processus = 0;  // processus attachés à la console, lui compris
};
EtatConsole etatConsole();
// Vrai si une commande qui montre une fenêtre doit cacher et quitter la console : elle n'est qu'à
// ce processus (personne d'autre n'y lira rien), et la fenêtre en tient lieu.
inline bool consoleACacher(const EtatConsole& e) { return e.presente && e.processus == 1; }
// Cache la console et la quitte (sans effet hors de Windows).
void quitterConsole();
// Cache et quitte la console si elle n'est qu'à ce processus ; à appeler juste avant d'ouvrir une fenêtre.
inline void quitterConsoleSiSeul() {
  if (consoleACacher(etatConsole())) quitterConsole();
}

// Le dossier des programmes du système (System32) : sous SystemRoot quand la variable est
// donnée, sinon celui que Windows indique ; jamais un chemin relatif, qui se résoudrait depuis le
// dossier courant. Hors de Windows, « $SystemRoot/System32 » ou « /System32 ».
std::string dossierSysteme32();

// Texte produit par un outil en ligne de commande dans la page de code OEM de la console, en
// UTF-8 ; l'espace insécable devient un blanc. Sous Windows, la page OEM du système ; ailleurs,
// les lettres françaises de la page 850, « ? » pour les autres octets hauts.
std::string decoderPageOEM(std::string_view octets);
// Écrit sur la sortie ou l'erreur standard ; une console reçoit le texte en Unicode.
void ecrireSortie(std::string_view texte);
void ecrireErreur(std::string_view texte);
// Lit une ligne de l'entrée standard, fin de ligne comprise si elle est arrivée ;
// vide à la fin de l'entrée ou sur erreur.
std::string lireLigne();

}  // namespace plateforme

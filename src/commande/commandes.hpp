// La ligne de commande : point d'entrée, table des commandes et fonctions partagées par les commandes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commun/erreur.hpp"
#include "relais/operateur.hpp"

namespace tavelune {

using Mots = std::vector<std::string>;

// Vrai quand la ligne de commande ne contient que le nom du programme ; fixé avant `entree`.
extern bool sansArgument;

// Le texte d'aide, déjà rogné.
std::string_view texteUsage();

// Exécute la ligne de commande (nom du programme compris) et rend le code de sortie.
int entree(const Mots& ligne);

// Dossier de l'exécutable ; « . » si son chemin est inconnu.
std::string dossierExe();
// Clé d'installation lue dans le nom de fichier (séparateurs Windows), en majuscules ; vide sinon.
std::string cleDuNom(std::string_view chemin);
// Attend Entrée quand le programme a été lancé sans argument (double-clic) ; sinon ne fait rien.
void pause();

// Commandes du mode ponctuel.
commun::Echec agent(const Mots& args);
commun::Echec rapport(const Mots& args);
commun::Echec relais(const Mots& args);
commun::Echec poserJeton();
commun::Echec sessions();
commun::Echec lancer(const Mots& args);
// Le client du technicien : relais de TAVELUNE_RELAIS, jeton de TAVELUNE_JETON_OPERATEUR ou du fichier.
commun::Resultat<Operateur> operateur();
// Le chemin du fichier du jeton opérateur ; erreur sans dossier personnel.
commun::Resultat<std::string> fichierJeton();

// Réponse d'une commande qui n'existe pas encore dans cette version.
commun::Erreur pasEncoreDisponible(std::string_view commande);

}  // namespace tavelune

namespace parc {

using tavelune::Mots;

commun::Echec installer(const Mots& args);
commun::Echec desinstaller(const Mots& args);
commun::Echec LancerService();
commun::Echec Session(const std::string& tube);
// Installation par la fenêtre (double-clic, copie élevée).
commun::Echec InstallerAvecFenetre(const std::string& relais, const std::string& cle, bool releve);
commun::Echec RetirerAvecFenetre(bool releve);

}  // namespace parc

// Voir et piloter le bureau : les huit actions, leur prélude commun, leur lanceur,
// et l'enregistrement d'une capture d'écran côté technicien.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/contexte.hpp"
#include "commun/erreur.hpp"
#include "plateforme/fichier_prive.hpp"

namespace tavelune {

struct ActionBureau {
  std::string Nom;          // nom de l'action
  std::string Description;  // montrée par l'aide
  std::string Script;       // script PowerShell, lancé après le prélude
};

// Les huit actions, dans l'ordre de l'aide ; construites une fois.
const std::vector<ActionBureau>& actionsBureau();
// L'action de ce nom exact (casse comprise), ou rien.
const ActionBureau* TrouverActionBureau(std::string_view nom);

// Le préfixe des scripts du bureau : comme celui des analyses, mais toute erreur arrête le script.
inline constexpr std::string_view prefixeBureau =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8;$ProgressPreference='SilentlyContinue';"
    "$ErrorActionPreference='Stop';";

// Le prélude commun (finit par un saut de ligne).
const std::string& preludeBureau();
// Le texte complet passé à -Command : préfixe, try, prélude, script de l'action, catch.
std::string scriptBureau(const ActionBureau& action);

// Morceaux des scripts qui ne touchent pas au bureau, inclus tels quels dans le prélude
// ou les actions ; isolés pour être essayés seuls.
struct FragmentsBureau {
  std::string_view couper;      // Couper $texte $message : titre|reste, reste non vide
  std::string_view lireClic;    // LireClic $texte : X, Y et le type facultatif
  std::string_view litteral;    // Litteral $texte : chaque caractère spécial de SendKeys entre accolades
  std::string_view raccourcir;  // Raccourcir $valeur : 60 caractères au plus, puis « … »
};
const FragmentsBureau& fragmentsBureau();

// Lance une action dans un PowerShell caché en STA ; l'argument passe par TAVELUNE_ARG.
// Une action qui échoue est toujours une erreur, dont le texte est sa sortie (sans « ÉCHEC : »).
commun::Resultat<std::string> LancerBureau(const commun::Contexte& ctx, const ActionBureau& action,
                                           const std::string& argument);

// Ce que devient un résultat reçu par l'opérateur.
struct ImageEnregistree {
  std::string chemin;    // fichier écrit (rempli dès que le nom est fait)
  std::string zone;      // « gauche,haut,largeur,hauteur », vide si absente
  bool image = false;    // le résultat était une capture (« IMAGE: »)
  commun::Echec erreur;  // décodage, dossier ou écriture
};

// Ouvre le dossier vérifié des captures ; n'est appelée que pour une vraie image à écrire.
using OuvrirDossierImages = std::function<commun::Resultat<plateforme::DossierPrive>()>;

// Une capture devient « ecran-CODE-HHMMSS.jpg » dans le dossier que donne `dossier`, créée de façon
// exclusive en 0600 sans suivre de lien ; si ce nom est pris (deux captures dans la même seconde,
// un lien planté), « ecran-CODE-HHMMSS-2.jpg », « -3 »… : rien d'existant n'est jamais écrasé.
// Du code ne sont gardés que lettres, chiffres et « - ». Autre texte : image à faux, rien d'écrit.
ImageEnregistree EnregistrerImage(std::string_view resultat, const OuvrirDossierImages& dossier,
                                  std::string_view code);

}  // namespace tavelune

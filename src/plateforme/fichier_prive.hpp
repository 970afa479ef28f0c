// Fichiers et dossiers réservés à leur propriétaire (rapport local, captures d'écran).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "commun/erreur.hpp"

namespace plateforme {

// Écrit `contenu` d'un seul tenant : crée le fichier (mode 0600 hors de Windows, où ce mode
// n'a pas d'équivalent direct) ou remplace son contenu (son mode est alors gardé).
// L'erreur est celle du système, avec le chemin.
commun::Echec ecrireFichierPrive(const std::string& chemin, std::string_view contenu);

// Crée le dossier et ses parents manquants, en 0700 (ceux qui existent restent tels quels).
// Sous Windows, les droits sont ceux hérités du dossier parent.
commun::Echec creerDossierPrive(const std::string& dossier);

// Ouvre le fichier pour écrire à sa fin (créé en 0600 s'il manque, lignes anciennes gardées).
// Chaque ligne finie part aussitôt sur le disque : un journal doit survivre à un arrêt brutal.
commun::Resultat<std::unique_ptr<std::ostream>> ouvrirAjoutPrive(const std::string& chemin);

}  // namespace plateforme

// Analyses qui prennent un argument du technicien : partages, dossier, recherche, lecture.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "commun/contexte.hpp"
#include "commun/erreur.hpp"

namespace tavelune {

commun::Resultat<std::string> partages(const commun::Contexte& ctx, const std::string& arg);
commun::Resultat<std::string> listerDossier(const commun::Contexte& ctx, const std::string& arg);
commun::Resultat<std::string> chercherFichiers(const commun::Contexte& ctx, const std::string& arg);
// La même recherche, avec un suivi appelé sur son fil après chaque entrée comptée (les tests y
// terminent le contexte en pleine recherche).
using SuiviRecherche = std::function<void(std::size_t parcourues)>;
commun::Resultat<std::string> chercherFichiersSuivi(const commun::Contexte& ctx, const std::string& arg,
                                                    const SuiviRecherche& suivi);
commun::Resultat<std::string> lireFichier(const commun::Contexte& ctx, const std::string& arg);

// Motif de nom de fichier à la manière du shell : « * », « ? », ensembles et plages entre crochets
// (« [^…] » les exclut) ; la barre oblique inverse n'échappe rien et ne correspond ni à « * » ni
// à « ? ». Un motif mal formé ne correspond à rien.
bool correspondMotif(std::string_view motif, std::string_view nom);
// Minuscules Unicode (correspondance simple) ; un octet qui n'est pas de l'UTF-8 devient U+FFFD.
std::string minuscules(std::string_view texte);

}  // namespace tavelune

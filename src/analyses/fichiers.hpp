// Analyses qui prennent un argument du technicien : partages, dossier, recherche, lecture.
#pragma once

#include <string>

#include "commun/contexte.hpp"
#include "commun/erreur.hpp"

namespace tavelune {

commun::Resultat<std::string> partages(const commun::Contexte& ctx, const std::string& arg);
commun::Resultat<std::string> listerDossier(const commun::Contexte& ctx, const std::string& arg);
commun::Resultat<std::string> chercherFichiers(const commun::Contexte& ctx, const std::string& arg);
commun::Resultat<std::string> lireFichier(const commun::Contexte& ctx, const std::string& arg);

}  // namespace tavelune

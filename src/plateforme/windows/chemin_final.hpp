// Le chemin réel d'un fichier ouvert, pour le seul code Windows (et ses essais, qui simulent un
// volume sans lettre de lecteur).
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "commun/erreur.hpp"

namespace plateforme::windows {

// Même contrat que GetFinalPathNameByHandleW sur une poignée déjà choisie : longueur écrite, ou
// taille voulue (zéro final compris) si le tampon est court, ou 0 avec GetLastError.
using DemandeCheminFinal = std::function<DWORD(DWORD drapeaux, wchar_t* tampon, DWORD taille)>;

// Le nom long (jamais le nom court 8.3) du fichier : avec sa lettre de lecteur, sinon sous le nom
// NT du volume (un cliché instantané n'a pas de lettre), sinon sans volume. Erreur si tout échoue.
commun::Resultat<std::string> cheminFinalPar(const DemandeCheminFinal& demande);

}  // namespace plateforme::windows

// Source aléatoire sûre du système (getrandom, BCryptGenRandom).
#pragma once

#include <cstddef>
#include <string>

#include "commun/erreur.hpp"

namespace plateforme {

// `n` octets aléatoires ; l'échec de la source est une erreur (jamais un repli silencieux).
commun::Resultat<std::string> octetsAleatoires(std::size_t n);

}  // namespace plateforme

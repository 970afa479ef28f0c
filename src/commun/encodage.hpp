// Base64 standard avec remplissage, hexadécimal en minuscules.
#pragma once

#include <string>
#include <string_view>

#include "commun/erreur.hpp"

namespace commun {

std::string base64(std::string_view octets);
// Refuse tout caractère hors de l'alphabet, un remplissage mal placé ou des bits de fin non nuls,
// comme encoding/base64.StdEncoding ; les fins de ligne CR et LF sont ignorées.
Resultat<std::string> deBase64(std::string_view texte);

std::string hex(std::string_view octets);
Resultat<std::string> deHex(std::string_view texte);

}  // namespace commun

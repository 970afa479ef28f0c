// Le texte du système pour un code errno, partagé par le code POSIX.
#pragma once

#include <string>

namespace plateforme::posix {

std::string texteErrno(int code);

}  // namespace plateforme::posix

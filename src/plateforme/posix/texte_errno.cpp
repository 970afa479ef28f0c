#include "plateforme/posix/texte_errno.hpp"

#include <cstring>

namespace plateforme::posix {

namespace {
// strerror_r existe en deux variantes (GNU et XSI) : on accepte les deux.
[[maybe_unused]] std::string texteStrerror(int r, const char* tampon, int code) {
  return r == 0 ? std::string(tampon) : "erreur " + std::to_string(code);
}
[[maybe_unused]] std::string texteStrerror(const char* p, const char*, int) { return p; }
}  // namespace

std::string texteErrno(int code) {
  char tampon[256] = {};
  return texteStrerror(strerror_r(code, tampon, sizeof tampon), tampon, code);
}

}  // namespace plateforme::posix

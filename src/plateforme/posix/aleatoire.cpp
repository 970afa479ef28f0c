#include "plateforme/aleatoire.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace plateforme {

commun::Resultat<std::string> octetsAleatoires(std::size_t n) {
  std::string octets(n, '\0');
  std::size_t lus = 0;
  while (lus < n) {
    // Au-delà de 256 octets, getrandom peut rendre moins que demandé ou être interrompu.
    const ssize_t r = getrandom(octets.data() + lus, n - lus, 0);
    if (r < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      return commun::echec(commun::Erreur("source aléatoire du système indisponible : " +
                                          std::system_category().message(e)));
    }
    lus += static_cast<std::size_t>(r);
  }
  return octets;
}

}  // namespace plateforme

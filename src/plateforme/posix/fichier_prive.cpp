#include "plateforme/fichier_prive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "commun/format.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/posix/texte_errno.hpp"

namespace plateforme {

namespace {

using posix::texteErrno;

commun::Erreur erreurFichier(const char* operation, const std::string& chemin, int code) {
  return commun::erreurf("%s de « %s » : %s", operation, chemin, texteErrno(code));
}

bool estDossier(const std::string& chemin) {
  struct stat s {};
  return ::stat(chemin.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

commun::Resultat<std::unique_ptr<std::ostream>> ouvrirAjoutPrive(const std::string& chemin) {
  if (chemin.find('\0') != std::string::npos) return commun::echec(erreurFichier("ouverture", chemin, EINVAL));
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return commun::echec(erreurFichier("ouverture", chemin, errno));
  return fluxLignes(
      [fd](std::string_view t) {
        while (!t.empty()) {
          const ssize_t n = ::write(fd, t.data(), t.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return;  // disque plein ou fichier retiré : la ligne est perdue, pas la session
          t.remove_prefix(static_cast<std::size_t>(n));
        }
      },
      [fd] { ::close(fd); });
}

commun::Echec ecrireFichierPrive(const std::string& chemin, std::string_view contenu) {
  if (chemin.find('\0') != std::string::npos)
    return erreurFichier("ouverture", chemin, EINVAL);
  const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return erreurFichier("ouverture", chemin, errno);
  while (!contenu.empty()) {
    const ssize_t n = ::write(fd, contenu.data(), contenu.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return erreurFichier("écriture", chemin, code);
    }
    contenu.remove_prefix(static_cast<std::size_t>(n));
  }
  // La fermeture peut révéler un disque plein (systèmes de fichiers réseau).
  if (::close(fd) != 0 && errno != EINTR) return erreurFichier("écriture", chemin, errno);
  return std::nullopt;
}

commun::Echec creerDossierPrive(const std::string& dossier) {
  if (dossier.empty() || estDossier(dossier)) return std::nullopt;
  // Chaque préfixe qui finit avant un « / », puis le chemin entier : boucle, pas de récursion.
  for (std::size_t i = 1; i <= dossier.size(); ++i) {
    if (i < dossier.size() && dossier[i] != '/') continue;
    if (dossier[i - 1] == '/') continue;
    const std::string partie = dossier.substr(0, i);
    if (::mkdir(partie.c_str(), 0700) == 0) continue;
    const int e = errno;
    if (e == EEXIST && estDossier(partie)) continue;
    return commun::erreurf("création du dossier « %s » : %s", partie, texteErrno(e));
  }
  return std::nullopt;
}

}  // namespace plateforme

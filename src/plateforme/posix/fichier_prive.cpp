#include "plateforme/fichier_prive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "commun/encodage.hpp"
#include "commun/format.hpp"
#include "plateforme/aleatoire.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/posix/texte_errno.hpp"

namespace plateforme {

namespace {

using posix::texteErrno;

commun::Erreur erreurFichier(const char* operation, const std::string& chemin, int code) {
  return commun::erreurf("%s de « %s » : %s", operation, chemin, texteErrno(code));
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

// ——— DossierPrive ———

namespace {

// Un descripteur fermé à la sortie de la portée, sauf s'il est rendu.
class Descripteur {
 public:
  explicit Descripteur(int fd = -1) : fd_(fd) {}
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  ~Descripteur() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int rendre() { return std::exchange(fd_, -1); }
  void remplacer(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Un nom seul : ni séparateur, ni « . » ni « .. », ni octet nul.
bool nomSimple(std::string_view nom) {
  return !nom.empty() && nom != "." && nom != ".." && nom.find('/') == std::string_view::npos &&
         nom.find('\0') == std::string_view::npos;
}

std::string joindre(const std::string& dossier, std::string_view nom) {
  std::string r = dossier;
  if (r.empty() || r.back() != '/') r.push_back('/');
  r += nom;
  return r;
}

std::string octal(unsigned mode) {
  std::string r;
  for (int decalage = 9; decalage >= 0; decalage -= 3) r.push_back(static_cast<char>('0' + ((mode >> decalage) & 7)));
  return r;
}

// Prend le dossier `nom` dans `parent` (créé en 0700 s'il manque) et le vérifie ; rend son descripteur.
commun::Resultat<int> dossierVerifie(int parent, const std::string& nom, const std::string& chemin) {
  const bool cree = ::mkdirat(parent, nom.c_str(), 0700) == 0;
  if (const int code = errno; !cree && code != EEXIST)
    return commun::echec(commun::erreurf("création du dossier « %s » : %s", chemin, texteErrno(code)));
  // O_NOFOLLOW : un lien planté à la place du dossier n'est jamais traversé.
  Descripteur fd(::openat(parent, nom.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int code = errno;
    struct stat st {};
    if (::fstatat(parent, nom.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode))
        return commun::echec(commun::erreurf(
            "« %s » est un lien, pas un dossier : retirez ce lien, le dossier sera recréé à votre nom en 0700",
            chemin));
      if (!S_ISDIR(st.st_mode))
        return commun::echec(commun::erreurf(
            "« %s » n'est pas un dossier : déplacez ou retirez ce qui porte ce nom, le dossier sera créé en 0700",
            chemin));
    }
    return commun::echec(commun::erreurf("ouverture du dossier « %s » : %s", chemin, texteErrno(code)));
  }
  // Créé à l'instant : son mode exact, quel que soit le masque (umask) du processus.
  if (cree) ::fchmod(fd.get(), 0700);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return commun::echec(commun::erreurf("ouverture du dossier « %s » : %s", chemin, texteErrno(errno)));
  if (st.st_uid != ::geteuid())
    return commun::echec(commun::erreurf(
        "le dossier « %s » appartient à un autre utilisateur (uid %d) : retirez-le ou renommez-le, il sera "
        "recréé à votre nom en 0700",
        chemin, static_cast<long long>(st.st_uid)));
  if ((st.st_mode & 077) != 0)
    return commun::echec(commun::erreurf(
        "le dossier « %s » est ouvert à d'autres utilisateurs (mode %s) : faites « chmod 700 %s » puis recommencez",
        chemin, octal(st.st_mode & 07777), chemin));
  return fd.rendre();
}

commun::Echec ecrireTout(int fd, std::string_view contenu, const std::string& chemin) {
  while (!contenu.empty()) {
    const ssize_t n = ::write(fd, contenu.data(), contenu.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return erreurFichier("écriture", chemin, errno);
    if (n == 0) return erreurFichier("écriture", chemin, EIO);
    contenu.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Crée `nom` dans le dossier `dossier` de façon exclusive (0600, sans suivre de lien) et y écrit
// `contenu`, vidé sur le disque si `vider`. EEXIST est rendu par `existe` plutôt qu'en erreur.
commun::Echec creerExclusif(int dossier, const std::string& nom, std::string_view contenu, bool vider,
                            const std::string& chemin, bool& existe) {
  existe = false;
  const int fd = ::openat(dossier, nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      existe = true;
      return std::nullopt;
    }
    return erreurFichier("création", chemin, errno);
  }
  commun::Echec e = ecrireTout(fd, contenu, chemin);
  if (!e && vider && ::fsync(fd) != 0) e = erreurFichier("écriture", chemin, errno);
  // La fermeture peut révéler un disque plein (systèmes de fichiers réseau).
  if (::close(fd) != 0 && !e && errno != EINTR) e = erreurFichier("écriture", chemin, errno);
  if (e) ::unlinkat(dossier, nom.c_str(), 0);
  return e;
}

}  // namespace

commun::Resultat<DossierPrive> DossierPrive::ouvrir(const std::string& base,
                                                    std::initializer_list<std::string_view> sous) {
  if (sous.size() == 0) return commun::echec(commun::Erreur("dossier privé sans nom"));
  if (base.empty() || base.find('\0') != std::string::npos)
    return commun::echec(commun::erreurf("ouverture du dossier « %s » : %s", base, texteErrno(EINVAL)));
  // La base est de confiance : suivie si c'est un lien, jamais jugée.
  Descripteur fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return commun::echec(commun::erreurf("ouverture du dossier « %s » : %s", base, texteErrno(errno)));
  std::string chemin = base;
  for (const std::string_view nom : sous) {
    chemin = joindre(chemin, nom);
    if (!nomSimple(nom)) return commun::echec(commun::erreurf("nom de dossier invalide : %q", nom));
    auto suivant = dossierVerifie(fd.get(), std::string(nom), chemin);
    if (!suivant) return commun::echec(std::move(suivant.error()));
    fd.remplacer(*suivant);
  }
  return DossierPrive(std::move(chemin), fd.rendre());
}

DossierPrive::DossierPrive(DossierPrive&& autre) noexcept
    : chemin_(std::move(autre.chemin_)), poignee_(std::exchange(autre.poignee_, -1)) {}

DossierPrive& DossierPrive::operator=(DossierPrive&& autre) noexcept {
  if (this != &autre) {
    fermer();
    chemin_ = std::move(autre.chemin_);
    poignee_ = std::exchange(autre.poignee_, -1);
  }
  return *this;
}

DossierPrive::~DossierPrive() { fermer(); }

void DossierPrive::fermer() {
  if (poignee_ >= 0) ::close(static_cast<int>(poignee_));
  poignee_ = -1;
}

std::string DossierPrive::cheminDe(std::string_view nom) const { return joindre(chemin_, nom); }

commun::Resultat<bool> DossierPrive::creerFichier(std::string_view nom, std::string_view contenu) const {
  if (!nomSimple(nom)) return commun::echec(commun::erreurf("nom de fichier invalide : %q", nom));
  bool existe = false;
  if (auto e = creerExclusif(static_cast<int>(poignee_), std::string(nom), contenu, false, cheminDe(nom), existe))
    return commun::echec(std::move(*e));
  return !existe;
}

commun::Echec DossierPrive::remplacerFichier(std::string_view nom, std::string_view contenu) const {
  if (!nomSimple(nom)) return commun::erreurf("nom de fichier invalide : %q", nom);
  const int dossier = static_cast<int>(poignee_);
  const std::string chemin = cheminDe(nom);
  // Un nom tiré au hasard : personne ne l'a préparé ; un reste d'un arrêt brutal n'en gêne pas un autre.
  for (int essai = 0; essai < 4; ++essai) {
    auto alea = octetsAleatoires(8);
    if (!alea) return alea.error();
    std::string temporaire = ".";
    temporaire += nom;
    temporaire += ".tmp-";
    temporaire += commun::hex(*alea);
    bool existe = false;
    if (auto e = creerExclusif(dossier, temporaire, contenu, true, cheminDe(temporaire), existe)) return e;
    if (existe) continue;
    // Le renommage remplace l'entrée elle-même : un lien à ce nom n'est pas suivi.
    if (::renameat(dossier, temporaire.c_str(), dossier, std::string(nom).c_str()) != 0) {
      const int code = errno;
      ::unlinkat(dossier, temporaire.c_str(), 0);
      return erreurFichier("remplacement", chemin, code);
    }
    // Le nouveau nom lui-même sur le disque.
    if (::fsync(dossier) != 0 && errno != EINVAL) return erreurFichier("écriture", chemin, errno);
    return std::nullopt;
  }
  return erreurFichier("création", chemin, EEXIST);
}

}  // namespace plateforme

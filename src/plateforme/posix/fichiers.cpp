#include "plateforme/fichiers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "commun/format.hpp"
#include "plateforme/posix/texte_errno.hpp"

namespace plateforme {

namespace {

using commun::Erreur;

using posix::texteErrno;

Erreur erreurSysteme(std::string_view action, std::string_view chemin, int code) {
  return commun::erreurf("%s « %s » : %s", action, chemin, texteErrno(code));
}

Details detailsDe(const struct stat& st) {
  Details d;
  d.dossier = S_ISDIR(st.st_mode);
  d.lien = S_ISLNK(st.st_mode);
  d.taille = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const auto ns = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  d.modification = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(ns));
  return d;
}

bool pointOuPointPoint(const char* n) { return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0')); }

struct FermerDossier {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dossier = std::unique_ptr<DIR, FermerDossier>;

// Dernier élément d'un chemin, comme le donne la lecture de ses détails ; « / » pour la racine.
std::string_view dernierElement(std::string_view chemin) {
  while (chemin.size() > 1 && chemin.back() == '/') chemin.remove_suffix(1);
  if (chemin == "/") return chemin;
  const std::size_t p = chemin.rfind('/');
  return p == std::string_view::npos ? chemin : chemin.substr(p + 1);
}

}  // namespace

commun::Resultat<std::vector<EntreeDossier>> lireDossier(const std::string& chemin) {
  Dossier d(::opendir(chemin.c_str()));
  if (!d) return commun::echec(erreurSysteme("impossible d'ouvrir le dossier", chemin, errno));
  const int fd = ::dirfd(d.get());
  std::vector<EntreeDossier> r;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return commun::echec(erreurSysteme("impossible de lire le dossier", chemin, errno));
      break;
    }
    if (pointOuPointPoint(e->d_name)) continue;
    EntreeDossier entree{e->d_name, std::nullopt};
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entree.details = detailsDe(st);
    r.push_back(std::move(entree));
  }
  std::sort(r.begin(), r.end(), [](const EntreeDossier& a, const EntreeDossier& b) { return a.nom < b.nom; });
  return r;
}

// ——— FichierLu ———

commun::Resultat<FichierLu> FichierLu::ouvrir(const std::string& chemin) {
  // Sans attente : un tube nommé ne doit pas bloquer l'ouverture ni la lecture.
  const int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return commun::echec(erreurSysteme("impossible d'ouvrir", chemin, errno));
  return FichierLu(chemin, fd);
}

FichierLu::FichierLu(FichierLu&& autre) noexcept
    : chemin_(std::move(autre.chemin_)), poignee_(std::exchange(autre.poignee_, -1)) {}

FichierLu& FichierLu::operator=(FichierLu&& autre) noexcept {
  if (this != &autre) {
    fermer();
    chemin_ = std::move(autre.chemin_);
    poignee_ = std::exchange(autre.poignee_, -1);
  }
  return *this;
}

FichierLu::~FichierLu() { fermer(); }

void FichierLu::fermer() {
  if (poignee_ >= 0) ::close(static_cast<int>(poignee_));
  poignee_ = -1;
}

commun::Resultat<std::string> FichierLu::cheminFinal() const {
  const auto introuvable = [](std::string_view raison) {
    return commun::echec(commun::erreurf("chemin réel du fichier introuvable : %s", raison));
  };
  // Le noyau ne rend pas un chemin de PATH_MAX octets ou plus (readlink échoue) : on le dit, on ne
  // le devine pas.
  const std::string lien = "/proc/self/fd/" + std::to_string(poignee_);
  std::string tampon(PATH_MAX + 1, '\0');
  const ssize_t n = ::readlink(lien.c_str(), tampon.data(), tampon.size());
  if (n < 0) return introuvable(texteErrno(errno));
  if (n == 0 || static_cast<std::size_t>(n) >= tampon.size()) return introuvable(texteErrno(ENAMETOOLONG));
  tampon.resize(static_cast<std::size_t>(n));
  // « pipe:[…] », « anon_inode:… » : pas un nom du système de fichiers.
  if (tampon.front() != '/') return introuvable("le système ne donne pas de chemin");
  // Un fichier supprimé après l'ouverture a pour nom « … (deleted) » : ce n'est plus le sien.
  struct stat st;
  if (::fstat(static_cast<int>(poignee_), &st) != 0) return introuvable(texteErrno(errno));
  if (st.st_nlink == 0) return introuvable("le fichier a été supprimé");
  return tampon;
}

commun::Resultat<Details> FichierLu::details() const {
  struct stat st;
  if (::fstat(static_cast<int>(poignee_), &st) != 0)
    return commun::echec(erreurSysteme("impossible de lire les détails de", chemin_, errno));
  return detailsDe(st);
}

commun::Resultat<std::string> FichierLu::lire(std::size_t maximum) {
  std::string r(maximum, '\0');
  std::size_t lu = 0;
  while (lu < maximum) {
    const ssize_t n = ::read(static_cast<int>(poignee_), r.data() + lu, maximum - lu);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return commun::echec(erreurSysteme("impossible de lire", chemin_, errno));
    if (n == 0) break;
    lu += static_cast<std::size_t>(n);
  }
  r.resize(lu);
  return r;
}

// ——— Parcours ———

namespace {

// Au-delà de cette profondeur, un dossier ne garde pas son descripteur ouvert pendant qu'on
// parcourt ses entrées : une arborescence très profonde n'épuise pas les descripteurs du processus.
constexpr std::size_t profondeurDescripteurs = 64;

struct Element {
  std::uint32_t debut;
  std::uint32_t longueur;
  unsigned char type;  // d_type
};

struct Cadre {
  Dossier dossier;      // ouvert tant que la profondeur le permet
  int fd = -1;          // son descripteur, ou -1
  std::string prefixe;  // chemin du dossier suivi du séparateur
  std::string noms;     // les noms bout à bout
  std::vector<Element> elements;
  std::size_t suivant = 0;

  std::string_view nom(const Element& e) const { return std::string_view(noms).substr(e.debut, e.longueur); }
};

}  // namespace

struct Parcours::Etat {
  std::string racine;
  std::deque<Cadre> pile;  // une deque : les noms déjà donnés ne bougent pas quand elle grandit
  bool demarre = false;
  bool fini = false;
  bool aDescendre = false;  // l'entrée courante, si c'est un dossier, reste à ouvrir

  // L'entrée courante.
  bool estRacine = true;
  std::string_view nom;
  unsigned char type = DT_UNKNOWN;
  commun::Echec erreur;
  std::string chemin;
  bool cheminPret = false;
  std::optional<Details> details;
  bool detailsLus = false;

  Cadre* cadreCourant() { return estRacine ? nullptr : &pile.back(); }

  const std::string& cheminCourant() {
    if (!cheminPret) {
      if (estRacine) {
        chemin = racine;
      } else {
        chemin = pile.back().prefixe;
        chemin += nom;
      }
      cheminPret = true;
    }
    return chemin;
  }

  void lireDetails() {
    if (detailsLus) return;
    detailsLus = true;
    Cadre* c = cadreCourant();
    struct stat st;
    int r;
    if (c != nullptr && c->fd >= 0) {
      const std::string n(nom);
      r = ::fstatat(c->fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    } else {
      r = ::fstatat(AT_FDCWD, cheminCourant().c_str(), &st, AT_SYMLINK_NOFOLLOW);
    }
    if (r == 0) details = detailsDe(st);
  }

  bool estDossier() {
    if (type == DT_DIR) return true;
    if (type != DT_UNKNOWN) return false;
    lireDetails();
    return details && details->dossier;
  }

  void nouvelleEntree() {
    erreur.reset();
    cheminPret = false;
    details.reset();
    detailsLus = false;
  }

  // Ouvre le dossier courant et empile ses entrées ; faux (avec l'erreur posée) s'il ne peut être lu.
  bool descendre() {
    Cadre* parent = cadreCourant();
    int fd;
    if (parent != nullptr && parent->fd >= 0) {
      const std::string n(nom);
      fd = ::openat(parent->fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
      fd = ::openat(AT_FDCWD, cheminCourant().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      erreur = erreurSysteme("impossible d'ouvrir le dossier", cheminCourant(), errno);
      return false;
    }
    Cadre c;
    c.dossier.reset(::fdopendir(fd));
    if (!c.dossier) {
      const int code = errno;
      ::close(fd);
      erreur = erreurSysteme("impossible d'ouvrir le dossier", cheminCourant(), code);
      return false;
    }
    c.fd = fd;
    c.prefixe = cheminCourant();
    if (c.prefixe.empty() || c.prefixe.back() != '/') c.prefixe.push_back('/');
    int code = 0;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(c.dossier.get());
      if (e == nullptr) {
        code = errno;
        break;
      }
      if (pointOuPointPoint(e->d_name)) continue;
      const std::size_t n = std::strlen(e->d_name);
      c.elements.push_back({static_cast<std::uint32_t>(c.noms.size()), static_cast<std::uint32_t>(n), e->d_type});
      c.noms.append(e->d_name, n);
    }
    // Lu en partie seulement : le contenu est sauté, comme celui d'un dossier qui ne s'ouvre pas.
    if (code != 0) {
      erreur = erreurSysteme("impossible de lire le dossier", cheminCourant(), code);
      return false;
    }
    std::sort(c.elements.begin(), c.elements.end(),
              [&c](const Element& a, const Element& b) { return c.nom(a) < c.nom(b); });
    if (pile.size() >= profondeurDescripteurs) {
      c.dossier.reset();
      c.fd = -1;
    }
    pile.push_back(std::move(c));
    return true;
  }

  bool avancer() {
    if (fini) return false;
    if (!demarre) {
      demarre = true;
      nouvelleEntree();
      struct stat st;
      if (::fstatat(AT_FDCWD, racine.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        erreur = erreurSysteme("impossible de lire", racine, errno);
        fini = true;
        return true;
      }
      estRacine = true;
      nom = dernierElement(racine);
      details = detailsDe(st);
      detailsLus = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
      aDescendre = true;
      return true;
    }
    if (aDescendre) {
      aDescendre = false;
      if (estDossier() && !descendre()) return true;  // rapport d'erreur sur ce dossier
    }
    while (!pile.empty()) {
      Cadre& c = pile.back();
      if (c.suivant < c.elements.size()) {
        const Element& e = c.elements[c.suivant++];
        nouvelleEntree();
        estRacine = false;
        nom = c.nom(e);
        type = e.type;
        aDescendre = true;
        return true;
      }
      pile.pop_back();
    }
    fini = true;
    return false;
  }
};

Parcours::Parcours(std::string racine) : e_(std::make_unique<Etat>()) { e_->racine = std::move(racine); }
Parcours::~Parcours() = default;
bool Parcours::avancer() { return e_->avancer(); }
const commun::Echec& Parcours::erreur() const { return e_->erreur; }
std::string_view Parcours::nom() const { return e_->nom; }
const std::string& Parcours::chemin() { return e_->cheminCourant(); }
bool Parcours::estDossier() { return e_->erreur ? false : e_->estDossier(); }
std::optional<Details> Parcours::details() {
  if (e_->erreur) return std::nullopt;
  e_->lireDetails();
  return e_->details;
}

}  // namespace plateforme

// Processus enfants sous POSIX : posix_spawn dans un groupe de processus à lui, sorties
// réunies dans un seul tube, attente par poll() du tube, de la fin de l'enfant et du contexte.
#include "plateforme/processus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "commun/format.hpp"
#include "plateforme/posix/texte_errno.hpp"

extern char** environ;

namespace plateforme {

namespace {

using commun::Erreur;

class Descripteur {
 public:
  Descripteur() = default;
  explicit Descripteur(int fd) : fd_(fd) {}
  Descripteur(Descripteur&& d) noexcept : fd_(std::exchange(d.fd_, -1)) {}
  Descripteur& operator=(Descripteur&& d) noexcept {
    if (this != &d) {
      fermer();
      fd_ = std::exchange(d.fd_, -1);
    }
    return *this;
  }
  Descripteur(const Descripteur&) = delete;
  Descripteur& operator=(const Descripteur&) = delete;
  ~Descripteur() { fermer(); }

  int get() const { return fd_; }
  bool valide() const { return fd_ >= 0; }
  void fermer() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

using posix::texteErrno;

Erreur erreurLancement(const std::string& programme, const std::string& raison) {
  return commun::erreurf("impossible de lancer « %s » : %s", programme, raison);
}

// Les descripteurs 0 à 2 de l'enfant sont posés par dup2 : les nôtres doivent être au-dessus,
// sinon un dup2 en écraserait un autre (cas d'un parent lancé sans entrée standard).
Descripteur auDessusDe2(Descripteur d) {
  if (!d.valide() || d.get() > 2) return d;
  return Descripteur(::fcntl(d.get(), F_DUPFD_CLOEXEC, 3));
}

class Actions {
 public:
  Actions() { ok_ = posix_spawn_file_actions_init(&a_) == 0; }
  ~Actions() {
    if (ok_) posix_spawn_file_actions_destroy(&a_);
  }
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &a_; }

 private:
  posix_spawn_file_actions_t a_;
  bool ok_ = false;
};

class Attributs {
 public:
  Attributs() { ok_ = posix_spawnattr_init(&a_) == 0; }
  ~Attributs() {
    if (ok_) posix_spawnattr_destroy(&a_);
  }
  Attributs(const Attributs&) = delete;
  Attributs& operator=(const Attributs&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &a_; }

 private:
  posix_spawnattr_t a_;
  bool ok_ = false;
};

// L'enfant lancé : s'il n'a pas été attendu, il est tué et attendu (pas de zombie) ;
// avec tout l'arbre, ce qui reste du groupe est tué aussi.
class Enfant {
 public:
  Enfant(pid_t pid, bool arbre) : pid_(pid), arbre_(arbre) {}
  Enfant(const Enfant&) = delete;
  Enfant& operator=(const Enfant&) = delete;
  ~Enfant() {
    if (!attendu_) {
      tuer();
      int statut = 0;
      while (::waitpid(pid_, &statut, 0) < 0 && errno == EINTR) {
      }
    }
    // Le numéro du groupe ne peut être repris tant qu'un membre vit : pas de risque de viser autrui.
    if (arbre_) ::kill(-pid_, SIGKILL);
  }

  pid_t pid() const { return pid_; }
  void tuer() const { ::kill(arbre_ ? -pid_ : pid_, SIGKILL); }

  // Récupère le statut ; faux si l'enfant court encore (avec `bloquer` faux).
  bool attendre(bool bloquer, Fin& fin) {
    int statut = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &statut, bloquer ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    attendu_ = true;
    if (r < 0) return true;  // déjà récupéré ailleurs (SIGCHLD ignoré) : statut inconnu
    if (WIFEXITED(statut)) fin.code = static_cast<std::uint32_t>(WEXITSTATUS(statut));
    if (WIFSIGNALED(statut)) fin.signal = WTERMSIG(statut);
    return true;
  }

 private:
  pid_t pid_;
  bool arbre_;
  bool attendu_ = false;
};

bool contientNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Environnement hérité, les variables de la commande remplaçant celles de même nom.
commun::Resultat<std::vector<std::string>> environnement(const Commande& cmd) {
  std::vector<std::string> resultat;
  for (std::size_t i = 0; i < cmd.variables.size(); ++i) {
    const auto& [nom, valeur] = cmd.variables[i];
    if (nom.empty() || nom.find('=') != std::string::npos || contientNul(nom) || contientNul(valeur))
      return commun::echec(commun::erreurf("variable d'environnement invalide %q", nom));
  }
  auto remplacee = [&cmd](std::string_view nom) {
    return std::any_of(cmd.variables.begin(), cmd.variables.end(),
                       [nom](const auto& v) { return v.first == nom; });
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entree(*e);
    if (!remplacee(entree.substr(0, entree.find('=')))) resultat.emplace_back(entree);
  }
  // Le dernier de plusieurs réglages du même nom l'emporte.
  for (std::size_t i = 0; i < cmd.variables.size(); ++i) {
    const auto& [nom, valeur] = cmd.variables[i];
    const bool redefinie = std::any_of(cmd.variables.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                       cmd.variables.end(),
                                       [&nom](const auto& v) { return v.first == nom; });
    if (!redefinie) resultat.push_back(nom + "=" + valeur);
  }
  return resultat;
}

std::vector<char*> pointeurs(std::vector<std::string>& textes) {
  std::vector<char*> p;
  p.reserve(textes.size() + 1);
  for (std::string& t : textes) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

int millisecondesRestantes(commun::Horloge::time_point echeance) {
  const auto reste = std::chrono::ceil<std::chrono::milliseconds>(echeance - commun::Horloge::now());
  return static_cast<int>(std::clamp<std::int64_t>(reste.count(), 0, 1'000'000));
}

// Une sortie lue : son tube et qui reçoit ce qui y arrive.
struct Flux {
  Descripteur lecture;
  Descripteur ecriture;
  const Recepteur* recepteur;
};

// Les deux sorties vont dans un seul tube (l'ordre des écritures est gardé), ou dans deux.
commun::Resultat<Fin> lancer(const commun::Contexte& ctx, const Commande& cmd, const Recepteur& surSortie,
                             const Recepteur* surErreur) {
  const std::string& programme = cmd.programme;
  if (auto e = ctx.erreur())
    return commun::echec(commun::erreurf("impossible de lancer « %s » : %w", programme, *e));
  if (contientNul(programme) ||
      std::any_of(cmd.arguments.begin(), cmd.arguments.end(), contientNul))
    return commun::echec(erreurLancement(programme, "argument avec un octet nul"));
  auto env = environnement(cmd);
  if (!env) return commun::echec(erreurLancement(programme, env.error().texte()));

  std::vector<std::string> args;
  args.reserve(cmd.arguments.size() + 1);
  args.push_back(programme);
  args.insert(args.end(), cmd.arguments.begin(), cmd.arguments.end());
  std::vector<char*> argv = pointeurs(args);
  std::vector<char*> envp = pointeurs(*env);

  // O_CLOEXEC partout : un autre lancement simultané ne doit hériter d'aucun de nos descripteurs.
  std::vector<Flux> flux;
  for (const Recepteur* r : {&surSortie, surErreur}) {
    if (r == nullptr) continue;
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return commun::echec(erreurLancement(programme, texteErrno(errno)));
    Flux f{auDessusDe2(Descripteur(tube[0])), auDessusDe2(Descripteur(tube[1])), r};
    if (!f.lecture.valide() || !f.ecriture.valide())
      return commun::echec(erreurLancement(programme, texteErrno(errno)));
    flux.push_back(std::move(f));
  }
  Descripteur nul = auDessusDe2(Descripteur(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  Descripteur reveil(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!nul.valide() || !reveil.valide()) return commun::echec(erreurLancement(programme, texteErrno(errno)));

  Actions actions;
  Attributs attributs;
  if (!actions.ok() || !attributs.ok()) return commun::echec(erreurLancement(programme, texteErrno(ENOMEM)));
  sigset_t masque;
  sigset_t defaut;
  sigemptyset(&masque);
  sigfillset(&defaut);
  // L'enfant repart des réglages de signaux par défaut (SIGPIPE ignoré ici ne doit pas le suivre).
  if (posix_spawn_file_actions_adddup2(actions.get(), nul.get(), 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), flux.front().ecriture.get(), 1) != 0 ||
      posix_spawn_file_actions_adddup2(actions.get(), flux.back().ecriture.get(), 2) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0 ||
      posix_spawnattr_setflags(attributs.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                    POSIX_SPAWN_SETSIGDEF) != 0 ||
      posix_spawnattr_setpgroup(attributs.get(), 0) != 0 ||
      posix_spawnattr_setsigmask(attributs.get(), &masque) != 0 ||
      posix_spawnattr_setsigdefault(attributs.get(), &defaut) != 0)
    return commun::echec(erreurLancement(programme, texteErrno(ENOMEM)));

  // La glibc rend l'échec de l'exec (programme absent, non exécutable) comme valeur de retour.
  pid_t pid = -1;
  const bool chemin = programme.find('/') != std::string::npos;
  const int r = chemin ? ::posix_spawn(&pid, programme.c_str(), actions.get(), attributs.get(),
                                       argv.data(), envp.data())
                       : ::posix_spawnp(&pid, programme.c_str(), actions.get(), attributs.get(),
                                        argv.data(), envp.data());
  if (r != 0) return commun::echec(erreurLancement(programme, texteErrno(r)));

  Enfant enfant(pid, cmd.tuerArbre);
  for (Flux& f : flux) f.ecriture.fermer();
  nul.fermer();
  // Sans pidfd (noyau ancien, filtre seccomp), la fin de l'enfant est guettée à intervalles.
  Descripteur finEnfant(::pidfd_open(pid, 0));
  constexpr int intervalleSansPidfd = 10;

  // Le rappel ne touche qu'au descripteur de réveil, qui lui survit (déclaré avant).
  const commun::Contexte::Rappel rappel = ctx.surFin([fd = reveil.get()] {
    const std::uint64_t un = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &un, sizeof un);
  });

  Fin fin;
  bool enVie = true;
  bool reveilVu = false;
  commun::Horloge::time_point finVidange{};
  std::string tampon(64 * 1024, '\0');
  auto ouverts = [&flux] {
    return std::any_of(flux.begin(), flux.end(), [](const Flux& f) { return f.lecture.valide(); });
  };
  auto couper = [&] {
    for (Flux& f : flux) {
      if (f.lecture.valide()) fin.sortieCoupee = true;
      f.lecture.fermer();
    }
  };

  while (ouverts() || enVie) {
    pollfd fds[4];
    int iFlux[2] = {-1, -1};
    nfds_t n = 0;
    int iFin = -1;
    int iReveil = -1;
    for (std::size_t i = 0; i < flux.size(); ++i) {
      if (!flux[i].lecture.valide()) continue;
      iFlux[i] = static_cast<int>(n);
      fds[n++] = {flux[i].lecture.get(), POLLIN, 0};
    }
    if (enVie && finEnfant.valide()) {
      iFin = static_cast<int>(n);
      fds[n++] = {finEnfant.get(), POLLIN, 0};
    }
    if (!reveilVu) {
      iReveil = static_cast<int>(n);
      fds[n++] = {reveil.get(), POLLIN, 0};
    }
    int delai = -1;
    if (!enVie) delai = millisecondesRestantes(finVidange);
    if (enVie && !finEnfant.valide()) delai = intervalleSansPidfd;

    if (::poll(fds, n, delai) < 0) {
      if (errno == EINTR) continue;
      return commun::echec(
          commun::erreurf("attente du processus « %s » : %s", programme, texteErrno(errno)));
    }

    if (iReveil >= 0 && fds[iReveil].revents != 0) {
      reveilVu = true;
      if (enVie) {
        enfant.tuer();
        fin.tue = true;
        fin.erreurContexte = ctx.erreur();
      } else {
        // Fin du contexte pendant la vidange : on n'attend plus les descendants.
        couper();
      }
    }

    for (std::size_t i = 0; i < flux.size(); ++i) {
      Flux& f = flux[i];
      if (iFlux[i] < 0 || !f.lecture.valide() || fds[iFlux[i]].revents == 0) continue;
      const ssize_t k = ::read(f.lecture.get(), tampon.data(), tampon.size());
      if (k > 0) {
        (*f.recepteur)(std::string_view(tampon.data(), static_cast<std::size_t>(k)));
      } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
        f.lecture.fermer();
      }
    }

    if (enVie && (iFin < 0 || fds[iFin].revents != 0) && enfant.attendre(iFin >= 0, fin)) {
      enVie = false;
      finEnfant.fermer();
      finVidange = commun::Horloge::now() + cmd.delaiVidange;
    }

    if (!enVie && commun::Horloge::now() >= finVidange) couper();
  }
  return fin;
}

}  // namespace

commun::Resultat<Fin> executer(const commun::Contexte& ctx, const Commande& cmd,
                               const Recepteur& recepteur) {
  return lancer(ctx, cmd, recepteur, nullptr);
}

commun::Resultat<Fin> executer(const commun::Contexte& ctx, const Commande& cmd,
                               const Recepteur& surSortie, const Recepteur& surErreur) {
  return lancer(ctx, cmd, surSortie, &surErreur);
}

}  // namespace plateforme

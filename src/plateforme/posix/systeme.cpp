#include "plateforme/systeme.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "commun/texte.hpp"

namespace plateforme {

std::vector<std::string> argumentsProgramme(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> cheminExecutable() {
  std::string tampon(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", tampon.data(), tampon.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= tampon.size()) return std::nullopt;
  tampon.resize(static_cast<std::size_t>(n));
  return tampon;
}

std::string nomMachine() {
  char nom[HOST_NAME_MAX + 1] = {};
  if (gethostname(nom, sizeof nom - 1) != 0) return {};
  return nom;
}

std::optional<std::string> variable(const std::string& nom) {
  const char* v = std::getenv(nom.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void definirVariable(const std::string& nom, const std::string& valeur) {
  setenv(nom.c_str(), valeur.c_str(), 1);
}

void retirerVariable(const std::string& nom) { unsetenv(nom.c_str()); }

std::optional<std::string> dossierPersonnel() {
  if (auto h = variable("HOME"); h && !h->empty()) return h;
  return std::nullopt;
}

std::string dossierTemporaire() {
  if (auto t = variable("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

std::size_t leverLimiteDescripteurs() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0) return 1024;
  if (l.rlim_cur < l.rlim_max) {
    rlimit voulu = l;
    voulu.rlim_cur = l.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &voulu) == 0) l = voulu;
  }
  return l.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(l.rlim_cur);
}

EtatConsole etatConsole() { return {::isatty(STDIN_FILENO) != 0 || ::isatty(STDOUT_FILENO) != 0, 0}; }

void quitterConsole() {}

std::string dossierSysteme32() {
  std::string r = variable("SystemRoot").value_or("");
  if (r.empty()) return "/System32";
  if (r.back() != '/') r.push_back('/');
  return r + "System32";
}

std::string decoderPageOEM(std::string_view octets) {
  std::string r;
  r.reserve(octets.size() + octets.size() / 4);
  for (const char o : octets) {
    const auto b = static_cast<unsigned char>(o);
    char32_t c;
    switch (b) {
      case 0x82: c = U'é'; break;
      case 0x83: c = U'â'; break;
      case 0x85: c = U'à'; break;
      case 0x87: c = U'ç'; break;
      case 0x88: c = U'ê'; break;
      case 0x8A: c = U'è'; break;
      case 0x8C: c = U'î'; break;
      case 0x90: c = U'É'; break;
      case 0x93: c = U'ô'; break;
      case 0x97: c = U'ù'; break;
      case 0xFF: c = U' '; break;  // espace insécable des pages OEM
      default: c = b < 0x80 ? b : U'?';
    }
    commun::ajouterUtf8(r, c);
  }
  return r;
}

namespace {
void ecrireTout(int fd, std::string_view t) {
  while (!t.empty()) {
    const ssize_t n = write(fd, t.data(), t.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    t.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void ecrireSortie(std::string_view t) { ecrireTout(STDOUT_FILENO, t); }
void ecrireErreur(std::string_view t) { ecrireTout(STDERR_FILENO, t); }

std::string lireLigne() {
  // Octet par octet : rien de plus que la ligne n'est pris à l'entrée.
  std::string ligne;
  char c;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ligne.push_back(c);
    if (c == '\n') break;
  }
  return ligne;
}

}  // namespace plateforme

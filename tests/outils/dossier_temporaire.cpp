#include "outils/dossier_temporaire.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace outils {

DossierTemporaire::DossierTemporaire() {
  static std::atomic<unsigned> compteur{0};
  std::random_device alea;
  for (int essai = 0; essai < 100; ++essai) {
    auto p = std::filesystem::temp_directory_path() /
             ("tavelune-test-" + std::to_string(alea()) + "-" + std::to_string(++compteur));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) {
      chemin_ = p;
      return;
    }
  }
  throw std::runtime_error("impossible de créer un dossier temporaire");
}

DossierTemporaire::~DossierTemporaire() {
  std::error_code ec;
  std::filesystem::remove_all(chemin_, ec);
}

void ecrireFichier(const std::filesystem::path& p, const std::string& contenu) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << contenu;
  if (!f) throw std::runtime_error("écriture impossible : " + p.string());
}

std::string lireFichier(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace outils

namespace outils {
std::string cheminNatif(const std::string& chemin) {
#ifdef _WIN32
  if (!chemin.empty() && chemin.front() == '/') {
    std::string r = "Z:" + chemin;
    for (char& c : r)
      if (c == '/') c = '\\';
    return r;
  }
#endif
  return chemin;
}
}  // namespace outils

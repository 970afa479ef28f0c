#include "outils/systemroot.hpp"

#include <stdexcept>

#include "plateforme/systeme.hpp"

namespace outils {

namespace {

namespace fs = std::filesystem;

// Sous wine, le chemin donné par CMake est celui de Linux : le disque Z: le montre à Windows.
fs::path cheminFactice() {
  const std::string chemin = cheminNatif(TAVELUNE_FACTICE);
  return fs::path(std::u8string(chemin.begin(), chemin.end()));
}

std::string utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

int chiffreHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Inverse de l'échappement du remplaçant (\\ \n \r \t \xHH).
std::string desechapper(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n') {
      r += '\n';
    } else if (c == 'r') {
      r += '\r';
    } else if (c == 't') {
      r += '\t';
    } else if (c == 'x' && i + 2 < s.size() && chiffreHex(s[i + 1]) >= 0 && chiffreHex(s[i + 2]) >= 0) {
      r += static_cast<char>(chiffreHex(s[i + 1]) * 16 + chiffreHex(s[i + 2]));
      i += 2;
    } else {
      r += c;
    }
  }
  return r;
}

SystemRootTest::SystemRootTest() : ancienne_(plateforme::variable("SystemRoot")) {
  const fs::path dossier = dossier_.chemin() / "System32" / "WindowsPowerShell" / "v1.0";
  fs::create_directories(dossier);
  exe_ = dossier / "powershell.exe";
  fs::copy_file(cheminFactice(), exe_, fs::copy_options::overwrite_existing);
  fs::permissions(exe_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                  fs::perm_options::add);
  plateforme::definirVariable("SystemRoot", racine());
}

SystemRootTest::~SystemRootTest() {
  if (ancienne_) {
    plateforme::definirVariable("SystemRoot", *ancienne_);
  } else {
    plateforme::retirerVariable("SystemRoot");
  }
}

std::string SystemRootTest::racine() const { return utf8(dossier_.chemin()); }

std::string SystemRootTest::powershell() const { return utf8(exe_); }

void SystemRootTest::comportement(const std::string& lignes) const {
  std::error_code ec;
  fs::remove(exe_.parent_path() / "recu.txt", ec);
  ecrireFichier(exe_.parent_path() / "factice.txt", lignes);
}

bool SystemRootTest::aTourne() const { return fs::exists(exe_.parent_path() / "recu.txt"); }

std::vector<std::string> SystemRootTest::lignesRecues() const {
  std::vector<std::string> lignes;
  std::string contenu = lireFichier(exe_.parent_path() / "recu.txt");
  std::size_t debut = 0;
  while (debut < contenu.size()) {
    std::size_t fin = contenu.find('\n', debut);
    if (fin == std::string::npos) fin = contenu.size();
    lignes.push_back(contenu.substr(debut, fin - debut));
    debut = fin + 1;
  }
  return lignes;
}

std::vector<std::string> SystemRootTest::argumentsRecus() const {
  std::vector<std::string> r;
  for (const std::string& l : lignesRecues()) {
    if (l == "--env--") break;
    r.push_back(desechapper(l));
  }
  return r;
}

std::map<std::string, std::string> SystemRootTest::environnementRecu() const {
  std::map<std::string, std::string> r;
  bool apres = false;
  for (const std::string& l : lignesRecues()) {
    if (!apres) {
      apres = l == "--env--";
      continue;
    }
    const std::string v = desechapper(l);
    const std::size_t egal = v.find('=');
    if (egal != std::string::npos) r[v.substr(0, egal)] = v.substr(egal + 1);
  }
  return r;
}

}  // namespace outils

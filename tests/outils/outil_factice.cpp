#include "outils/outil_factice.hpp"

#include "outils/dossier_temporaire.hpp"

namespace outils {

namespace {

namespace fs = std::filesystem;

fs::path cheminUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

}  // namespace

OutilFactice::OutilFactice(const SystemRootTest& racine, const std::string& nom) {
  exe_ = cheminUtf8(racine.racine()) / "System32" / cheminUtf8(nom);
  fs::copy_file(cheminUtf8(racine.powershell()), exe_, fs::copy_options::overwrite_existing);
  fs::permissions(exe_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                  fs::perm_options::add);
}

void OutilFactice::comportement(const std::string& lignes) const {
  std::error_code ec;
  fs::remove(exe_.parent_path() / "recu.txt", ec);
  ecrireFichier(exe_.parent_path() / "factice.txt", lignes);
}

bool OutilFactice::aTourne() const { return fs::exists(exe_.parent_path() / "recu.txt"); }

std::vector<std::string> OutilFactice::argumentsRecus() const {
  std::vector<std::string> r;
  if (!aTourne()) return r;
  const std::string contenu = lireFichier(exe_.parent_path() / "recu.txt");
  std::size_t debut = 0;
  while (debut < contenu.size()) {
    std::size_t fin = contenu.find('\n', debut);
    if (fin == std::string::npos) fin = contenu.size();
    const std::string ligne = contenu.substr(debut, fin - debut);
    if (ligne == "--env--") break;
    r.push_back(desechapper(ligne));
    debut = fin + 1;
  }
  return r;
}

}  // namespace outils

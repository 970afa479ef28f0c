// Un dossier temporaire propre à un test, supprimé à la fin.
#pragma once

#include <filesystem>
#include <string>

namespace outils {

class DossierTemporaire {
 public:
  DossierTemporaire();
  ~DossierTemporaire();
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;
  const std::filesystem::path& chemin() const { return chemin_; }
  std::string texte() const { return chemin_.string(); }

 private:
  std::filesystem::path chemin_;
};

// Écrit ou lit un fichier entier, en octets.
void ecrireFichier(const std::filesystem::path& p, const std::string& contenu);
std::string lireFichier(const std::filesystem::path& p);

}  // namespace outils

namespace outils {
// Chemin utilisable par le programme testé : sous wine, un chemin Linux « /x/y » devient « Z:\x\y ».
std::string cheminNatif(const std::string& chemin);
}  // namespace outils

// Un programme du dossier système (net.exe…) remplacé par le programme factice, dans un SystemRoot
// de test : même conduite réglable, même relevé de ce qu'il a reçu.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "outils/systemroot.hpp"

namespace outils {

class OutilFactice {
 public:
  // Copie le factice en « System32/nom » sous le SystemRoot de test.
  OutilFactice(const SystemRootTest& racine, const std::string& nom);

  void comportement(const std::string& lignes) const;
  std::vector<std::string> argumentsRecus() const;
  bool aTourne() const;

 private:
  std::filesystem::path exe_;
};

}  // namespace outils

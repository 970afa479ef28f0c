// Un SystemRoot de test : un dossier neuf où « System32/WindowsPowerShell/v1.0/powershell.exe » est
// le PowerShell de remplacement, désigné par la variable SystemRoot tant que l'objet vit.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outils/dossier_temporaire.hpp"

namespace outils {

// Inverse de l'échappement du remplaçant (\\ \n \r \t \xHH), pour relire ce qu'il a reçu.
std::string desechapper(const std::string& s);

struct SystemRootTest {
  SystemRootTest();
  ~SystemRootTest();
  SystemRootTest(const SystemRootTest&) = delete;
  SystemRootTest& operator=(const SystemRootTest&) = delete;

  // Le dossier (valeur de SystemRoot) et le PowerShell qu'il contient, en UTF-8.
  std::string racine() const;
  std::string powershell() const;

  // Écrit « factice.txt » (une étape par ligne) et efface ce qu'une exécution précédente a reçu.
  void comportement(const std::string& lignes) const;
  // Ce que la dernière exécution a reçu ; vide si elle n'a rien noté.
  std::vector<std::string> argumentsRecus() const;
  // Les variables demandées par « env NOM » et présentes, sous le nom trouvé dans l'environnement.
  std::map<std::string, std::string> environnementRecu() const;
  // Vrai si une exécution a noté ce qu'elle a reçu depuis le dernier comportement().
  bool aTourne() const;

 private:
  std::vector<std::string> lignesRecues() const;

  DossierTemporaire dossier_;
  std::filesystem::path exe_;
  std::optional<std::string> ancienne_;
};

}  // namespace outils

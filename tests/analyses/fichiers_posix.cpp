#include <gtest/gtest.h>

#include <filesystem>

#include "analyses/fichiers.hpp"
#include "outils/dossier_temporaire.hpp"

namespace {

// Un lien au nom anodin qui mène à un fichier de secrets n'en livre pas le contenu.
TEST(LireFichierLiens, UnLienVersUnFichierDeSecretsEstRefuse) {
  outils::DossierTemporaire tmp;
  const auto d = tmp.chemin();
  outils::ecrireFichier(d / "motdepasse.txt", "secret");
  outils::ecrireFichier(d / "notes.txt", "rien");
  std::filesystem::create_symlink(d / "motdepasse.txt", d / "lisez-moi.txt");
  std::filesystem::create_symlink(d / "notes.txt", d / "autre.txt");
  const commun::Contexte fond;
  auto refuse = tavelune::lireFichier(fond, (d / "lisez-moi.txt").string());
  ASSERT_FALSE(refuse);
  EXPECT_EQ(refuse.error().texte(), "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis");
  auto permis = tavelune::lireFichier(fond, (d / "autre.txt").string());
  ASSERT_TRUE(permis) << permis.error().texte();
  EXPECT_EQ(*permis, "rien");
}

}  // namespace

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "analyses/fichiers.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"

namespace {

const std::string refus = "fichier de secrets (mot de passe, clé, connexion) : contenu non transmis";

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
  EXPECT_EQ(refuse.error().texte(), refus);
  auto permis = tavelune::lireFichier(fond, (d / "autre.txt").string());
  ASSERT_TRUE(permis) << permis.error().texte();
  EXPECT_EQ(*permis, "rien");
}

// Le vrai nom du fichier est jugé avec les règles de Windows, comme le nom tapé : « cle.pem. »
// ou « id.key:flux » désigneraient là-bas le fichier de secrets lui-même.
TEST(LireFichierLiens, LeCheminReelEstJugeSansSuffixesWindows) {
  outils::DossierTemporaire tmp;
  const auto d = tmp.chemin();
  const commun::Contexte fond;
  for (const char* nom : {"cle.pem.", "id.key . ", "sauvegarde.kdbx:flux", "motdepasse.txt::$DATA"}) {
    outils::ecrireFichier(d / nom, "secret");
    std::filesystem::remove(d / "anodin.txt");
    std::filesystem::create_symlink(d / nom, d / "anodin.txt");
    auto r = tavelune::lireFichier(fond, (d / "anodin.txt").string());
    ASSERT_FALSE(r) << nom;
    EXPECT_EQ(r.error().texte(), refus) << nom;
  }
}

// Une arborescence dont le chemin réel dépasse PATH_MAX, jointe par deux liens relatifs (chacun
// plus court que PATH_MAX) : « entree » → niveaux 1 à N/2 puis « relais » → niveaux suivants.
// Construite et retirée par descripteurs, aucun chemin entier ne passant par le système.
class ArbreTropProfond : public ::testing::Test {
 protected:
  static constexpr int niveaux = 24;
  const std::string element = std::string(200, 'n');

  void SetUp() override {
    const int racine = ::open(tmp.chemin().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(racine, 0);
    int fd = ::dup(racine);
    std::string premiere;
    for (int i = 0; i < niveaux; ++i) {
      (i < niveaux / 2 ? premiere : seconde_) += element + "/";
      ASSERT_EQ(::mkdirat(fd, element.c_str(), 0700), 0) << std::strerror(errno);
      const int suivant = ::openat(fd, element.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(suivant, 0);
      ::close(fd);
      fd = suivant;
      if (i == niveaux / 2 - 1) milieu_ = ::dup(fd);
    }
    fond_ = fd;
    premiere += "relais";
    ASSERT_LT(premiere.size(), static_cast<std::size_t>(PATH_MAX));
    ASSERT_GT(tmp.texte().size() + (element.size() + 1) * niveaux, static_cast<std::size_t>(PATH_MAX));
    ASSERT_EQ(::symlinkat(premiere.c_str(), racine, "entree"), 0);
    ::close(racine);
  }

  // Le fichier au fond et le lien du milieu qui y mène.
  void fichierAuFond(const std::string& nom, const std::string& contenu) {
    const int f = ::openat(fond_, nom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, contenu.data(), contenu.size()), static_cast<ssize_t>(contenu.size()));
    ::close(f);
    ::unlinkat(milieu_, "relais", 0);
    ASSERT_EQ(::symlinkat((seconde_ + nom).c_str(), milieu_, "relais"), 0);
  }

  static void viderSous(int dossier) {
    DIR* d = ::fdopendir(::dup(dossier));
    ASSERT_NE(d, nullptr);
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st {};
      ::fstatat(dossier, n.c_str(), &st, AT_SYMLINK_NOFOLLOW);
      if (S_ISDIR(st.st_mode)) {
        const int sous = ::openat(dossier, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        viderSous(sous);
        ::close(sous);
        ::unlinkat(dossier, n.c_str(), AT_REMOVEDIR);
      } else {
        ::unlinkat(dossier, n.c_str(), 0);
      }
    }
    ::closedir(d);
  }

  void TearDown() override {
    ::close(fond_);
    ::close(milieu_);
    const int racine = ::open(tmp.chemin().c_str(), O_RDONLY | O_DIRECTORY);
    viderSous(racine);
    ::close(racine);
  }

  std::string entree() const { return (tmp.chemin() / "entree").string(); }

  outils::DossierTemporaire tmp;
  int fond_ = -1, milieu_ = -1;
  std::string seconde_;
};

// Le chemin réel ne peut être lu : la lecture est refusée, même pour un fichier anodin, parce
// que rien ne dit ce qu'il est. Une clé privée au fond n'est jamais rendue.
TEST_F(ArbreTropProfond, CheminReelIntrouvableLectureRefusee) {
  const commun::Contexte fond;
  for (const char* nom : {"id.key", "notes.txt"}) {
    fichierAuFond(nom, "-----BEGIN PRIVATE KEY-----\n");
    auto r = tavelune::lireFichier(fond, entree());
    ASSERT_FALSE(r) << nom << " : " << *r;
    EXPECT_TRUE(commun::commencePar(r.error().texte(), "lecture refusée : chemin réel du fichier introuvable : "))
        << r.error().texte();
  }
}

}  // namespace

// Le chemin réel d'un fichier ouvert sous Windows : repli quand le volume n'a pas de lettre de
// lecteur (cliché instantané), refus quand le système ne dit rien.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <vector>

#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "plateforme/windows/chemin_final.hpp"
#include "plateforme/windows/unicode.hpp"

namespace fs = std::filesystem;

namespace {

using plateforme::windows::cheminFinalPar;

// Une réponse imitée du système : le texte par forme de volume, vide pour un échec.
struct Reponses {
  std::wstring dos, nt, aucun;
  std::vector<DWORD> demandes;

  DWORD operator()(DWORD drapeaux, wchar_t* tampon, DWORD taille) {
    demandes.push_back(drapeaux);
    const std::wstring& r = (drapeaux & VOLUME_NAME_NT) ? nt : (drapeaux & VOLUME_NAME_NONE) ? aucun : dos;
    if (r.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    if (r.size() >= taille) return static_cast<DWORD>(r.size() + 1);
    std::copy(r.begin(), r.end(), tampon);
    tampon[r.size()] = L'\0';
    return static_cast<DWORD>(r.size());
  }
};

TEST(CheminFinalWindows, FormesEssayeesDansLOrdreToujoursEnNomLong) {
  const std::wstring ombre = L"\\Device\\HarddiskVolumeShadowCopy3\\Users\\a\\.ssh\\id.key";
  const std::wstring long_(400, L'n');
  struct Cas {
    std::wstring dos, nt, aucun;
    std::string attendu;  // vide : erreur attendue
    std::vector<DWORD> volumes;
  };
  const std::vector<Cas> cas = {
      {L"\\\\?\\C:\\Users\\a\\id.key", L"", L"", "C:\\Users\\a\\id.key", {VOLUME_NAME_DOS}},
      {L"\\\\?\\UNC\\srv\\partage\\id.key", L"", L"", "\\\\srv\\partage\\id.key", {VOLUME_NAME_DOS}},
      // Un cliché instantané n'a pas de lettre : son nom NT, qui garde le nom du fichier.
      {L"", ombre, L"", plateforme::windows::etroit(ombre), {VOLUME_NAME_DOS, VOLUME_NAME_NT}},
      {L"", L"", L"\\Users\\a\\id.key", "\\Users\\a\\id.key", {VOLUME_NAME_DOS, VOLUME_NAME_NT, VOLUME_NAME_NONE}},
      // Plus long que le premier tampon : redemandé à la taille dite.
      {L"\\\\?\\C:\\" + long_, L"", L"", "C:\\" + std::string(400, 'n'), {VOLUME_NAME_DOS, VOLUME_NAME_DOS}},
      {L"", L"", L"", "", {VOLUME_NAME_DOS, VOLUME_NAME_NT, VOLUME_NAME_NONE}},
  };
  for (const auto& c : cas) {
    Reponses rep{c.dos, c.nt, c.aucun, {}};
    const auto r = cheminFinalPar(std::ref(rep));
    if (c.attendu.empty()) {
      ASSERT_FALSE(r) << *r;
      EXPECT_TRUE(commun::commencePar(r.error().texte(), "chemin réel du fichier introuvable : ")) << r.error().texte();
    } else {
      ASSERT_TRUE(r) << r.error().texte();
      EXPECT_EQ(*r, c.attendu);
    }
    ASSERT_EQ(rep.demandes.size(), c.volumes.size()) << c.attendu;
    for (std::size_t i = 0; i < c.volumes.size(); ++i) {
      // Jamais FILE_NAME_OPENED : le nom tel qu'ouvert peut être un nom court 8.3.
      EXPECT_EQ(rep.demandes[i] & FILE_NAME_OPENED, 0u) << c.attendu;
      EXPECT_EQ(rep.demandes[i], FILE_NAME_NORMALIZED | c.volumes[i]) << c.attendu << " #" << i;
    }
  }
}

// Le repli sur le vrai système : la forme NT d'un vrai fichier garde son nom, là où la forme
// avec lettre de lecteur est refusée comme sur un cliché instantané.
TEST(CheminFinalWindows, RepliSurLaFormeNTDUnVraiFichier) {
  outils::DossierTemporaire tmp;
  outils::ecrireFichier(tmp.chemin() / "id.key", "x");
  const HANDLE h = CreateFileW((tmp.chemin() / "id.key").wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<DWORD> demandes;
  const auto r = cheminFinalPar([&](DWORD drapeaux, wchar_t* tampon, DWORD taille) -> DWORD {
    demandes.push_back(drapeaux);
    if ((drapeaux & (VOLUME_NAME_NT | VOLUME_NAME_NONE)) == 0) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    return GetFinalPathNameByHandleW(h, tampon, taille, drapeaux);
  });
  CloseHandle(h);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_TRUE(r->ends_with("\\id.key")) << *r;
  ASSERT_GE(demandes.size(), 2u);
  EXPECT_NE(demandes.back() & (VOLUME_NAME_NT | VOLUME_NAME_NONE), 0u);
}

}  // namespace

#include "plateforme/fichier_prive.hpp"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "commun/format.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/windows/unicode.hpp"

namespace plateforme {

namespace {

commun::Erreur erreurFichier(const char* operation, const std::string& chemin, DWORD code) {
  return commun::erreurf("%s de « %s » : %s", operation, chemin, windows::messageSysteme(code));
}

bool separateurLarge(wchar_t c) { return c == L'\\' || c == L'/'; }

void retirerSeparateursDeFin(std::wstring& p) {
  while (p.size() > 1 && separateurLarge(p.back()) && p[p.size() - 2] != L':') p.pop_back();
}

class Fichier {
 public:
  explicit Fichier(HANDLE h) : h_(h) {}
  Fichier(const Fichier&) = delete;
  Fichier& operator=(const Fichier&) = delete;
  ~Fichier() {
    if (valide()) CloseHandle(h_);
  }
  bool valide() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  // Rend la poignée fermée ; faux si la fermeture a échoué.
  bool fermer() {
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE h_;
};

}  // namespace

commun::Resultat<std::unique_ptr<std::ostream>> ouvrirAjoutPrive(const std::string& chemin) {
  if (chemin.find('\0') != std::string::npos)
    return commun::echec(erreurFichier("ouverture", chemin, ERROR_INVALID_NAME));
  // FILE_APPEND_DATA seul : chaque écriture va à la fin, même avec un autre écrivain.
  HANDLE h = CreateFileW(windows::large(chemin).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return commun::echec(erreurFichier("ouverture", chemin, GetLastError()));
  return fluxLignes(
      [h](std::string_view t) {
        while (!t.empty()) {
          const DWORD morceau = t.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(t.size());
          DWORD ecrits = 0;
          if (!WriteFile(h, t.data(), morceau, &ecrits, nullptr) || ecrits == 0) return;
          t.remove_prefix(ecrits);
        }
      },
      [h] { CloseHandle(h); });
}

commun::Echec ecrireFichierPrive(const std::string& chemin, std::string_view contenu) {
  if (chemin.find('\0') != std::string::npos)
    return erreurFichier("ouverture", chemin, ERROR_INVALID_NAME);
  Fichier f(CreateFileW(windows::large(chemin).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valide()) return erreurFichier("ouverture", chemin, GetLastError());
  while (!contenu.empty()) {
    const DWORD morceau = contenu.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(contenu.size());
    DWORD ecrits = 0;
    if (!WriteFile(f.get(), contenu.data(), morceau, &ecrits, nullptr))
      return erreurFichier("écriture", chemin, GetLastError());
    if (ecrits == 0) return erreurFichier("écriture", chemin, ERROR_WRITE_FAULT);
    contenu.remove_prefix(ecrits);
  }
  if (!f.fermer()) return erreurFichier("écriture", chemin, GetLastError());
  return std::nullopt;
}

commun::Echec creerDossierPrive(const std::string& dossier) {
  if (dossier.empty()) return std::nullopt;
  std::wstring p = windows::large(dossier);
  retirerSeparateursDeFin(p);
  // Remonte jusqu'au premier dossier existant ; chaque tour raccourcit le chemin.
  std::vector<std::wstring> manquants;
  for (;;) {
    const DWORD attributs = GetFileAttributesW(p.c_str());
    if (attributs != INVALID_FILE_ATTRIBUTES) {
      if ((attributs & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return commun::erreurf("création du dossier « %s » : %s", windows::etroit(p),
                               windows::messageSysteme(ERROR_ALREADY_EXISTS));
      break;
    }
    manquants.push_back(p);
    const auto fin = std::find_if(p.rbegin(), p.rend(), separateurLarge);
    if (fin == p.rend()) break;
    std::wstring parent(p.begin(), fin.base() - 1);
    retirerSeparateursDeFin(parent);
    if (parent.empty() || parent.size() >= p.size() || parent.back() == L':') break;
    p = std::move(parent);
  }
  for (auto it = manquants.rbegin(); it != manquants.rend(); ++it) {
    if (CreateDirectoryW(it->c_str(), nullptr)) continue;
    const DWORD e = GetLastError();
    if (e == ERROR_ALREADY_EXISTS) {
      const DWORD a = GetFileAttributesW(it->c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    }
    return commun::erreurf("création du dossier « %s » : %s", windows::etroit(*it),
                           windows::messageSysteme(e));
  }
  return std::nullopt;
}

}  // namespace plateforme

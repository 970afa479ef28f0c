#include "plateforme/fichier_prive.hpp"

#include <windows.h>
// Après windows.h, qu'ils supposent.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "commun/encodage.hpp"
#include "commun/format.hpp"
#include "plateforme/aleatoire.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/windows/unicode.hpp"

namespace plateforme {

namespace {

commun::Erreur erreurFichier(const char* operation, const std::string& chemin, DWORD code) {
  return commun::erreurf("%s de « %s » : %s", operation, chemin, windows::messageSysteme(code));
}

class Fichier {
 public:
  explicit Fichier(HANDLE h) : h_(h) {}
  Fichier(const Fichier&) = delete;
  Fichier& operator=(const Fichier&) = delete;
  friend void swap(Fichier& a, Fichier& b) noexcept { std::swap(a.h_, b.h_); }
  ~Fichier() {
    if (valide()) CloseHandle(h_);
  }
  bool valide() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE rendre() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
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

// ——— DossierPrive ———

namespace {

// Un nom seul, que Windows ne réinterprète pas : ni séparateur ni flux (« : »), ni caractère
// interdit, ni point ou blanc final (que le système ôterait), ni « . » ou « .. ».
bool nomSimple(std::string_view nom) {
  if (nom.empty() || nom == "." || nom == ".." || nom.back() == '.' || nom.back() == ' ') return false;
  for (const char c : nom)
    if (static_cast<unsigned char>(c) < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      return false;
  return true;
}

std::string joindre(const std::string& dossier, std::string_view nom) {
  std::string r = dossier;
  if (r.empty() || (r.back() != '\\' && r.back() != '/')) r.push_back('\\');
  r += nom;
  return r;
}

struct LibererLocal {
  void operator()(void* p) const { LocalFree(p); }
};

// Une information du jeton du processus (TokenUser, TokenOwner), dans son tampon.
std::vector<BYTE> informationJeton(HANDLE jeton, TOKEN_INFORMATION_CLASS classe) {
  DWORD taille = 0;
  GetTokenInformation(jeton, classe, nullptr, 0, &taille);
  std::vector<BYTE> r(taille);
  if (taille == 0 || !GetTokenInformation(jeton, classe, r.data(), taille, &taille)) r.clear();
  return r;
}

std::string texteSid(PSID sid) {
  wchar_t* t = nullptr;
  if (!ConvertSidToStringSidW(sid, &t)) return "inconnu";
  const std::unique_ptr<void, LibererLocal> garde(t);
  return windows::etroit(t);
}

// Le propriétaire du dossier ouvert est l'utilisateur, ou le propriétaire par défaut que son jeton
// donne à ce qu'il crée (le groupe Administrateurs quand le processus est élevé).
commun::Echec verifierProprietaire(HANDLE dossier, const std::string& chemin) {
  PSID proprietaire = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD e = GetSecurityInfo(dossier, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &proprietaire, nullptr,
                                  nullptr, nullptr, &sd);
  if (e != ERROR_SUCCESS)
    return commun::erreurf("lecture du propriétaire du dossier « %s » : %s", chemin, windows::messageSysteme(e));
  const std::unique_ptr<void, LibererLocal> gardeSd(sd);
  HANDLE jeton = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &jeton))
    return commun::erreurf("lecture du jeton du processus : %s", windows::messageSysteme(GetLastError()));
  const std::vector<BYTE> utilisateur = informationJeton(jeton, TokenUser);
  const std::vector<BYTE> parDefaut = informationJeton(jeton, TokenOwner);
  CloseHandle(jeton);
  if (proprietaire != nullptr && IsValidSid(proprietaire)) {
    if (!utilisateur.empty() && EqualSid(proprietaire, reinterpret_cast<const TOKEN_USER*>(utilisateur.data())->User.Sid))
      return std::nullopt;
    if (!parDefaut.empty() && EqualSid(proprietaire, reinterpret_cast<const TOKEN_OWNER*>(parDefaut.data())->Owner))
      return std::nullopt;
  }
  return commun::erreurf(
      "le dossier « %s » appartient à un autre compte (%s) : retirez-le ou renommez-le, il sera recréé à votre nom",
      chemin, proprietaire != nullptr && IsValidSid(proprietaire) ? texteSid(proprietaire) : std::string("aucun"));
}

// Prend le dossier `chemin` (créé s'il manque) et le vérifie ; rend sa poignée, ouverte sans
// FILE_SHARE_DELETE : tant qu'elle vit, personne ne le renomme ni ne le retire.
commun::Resultat<HANDLE> dossierVerifie(const std::string& chemin) {
  const std::wstring w = windows::large(chemin);
  if (!CreateDirectoryW(w.c_str(), nullptr)) {
    if (const DWORD code = GetLastError(); code != ERROR_ALREADY_EXISTS)
      return commun::echec(commun::erreurf("création du dossier « %s » : %s", chemin, windows::messageSysteme(code)));
  }
  // FILE_FLAG_OPEN_REPARSE_POINT : un lien ou une jonction s'ouvre lui-même, sans mener ailleurs.
  Fichier h(CreateFileW(w.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valide())
    return commun::echec(
        commun::erreurf("ouverture du dossier « %s » : %s", chemin, windows::messageSysteme(GetLastError())));
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(h.get(), &i))
    return commun::echec(
        commun::erreurf("ouverture du dossier « %s » : %s", chemin, windows::messageSysteme(GetLastError())));
  if ((i.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return commun::echec(commun::erreurf(
        "« %s » est un lien ou une jonction, pas un dossier : retirez-le, le dossier sera recréé à votre nom",
        chemin));
  if ((i.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return commun::echec(commun::erreurf(
        "« %s » n'est pas un dossier : déplacez ou retirez ce qui porte ce nom, le dossier sera créé à votre nom",
        chemin));
  if (auto e = verifierProprietaire(h.get(), chemin)) return commun::echec(std::move(*e));
  return h.rendre();
}

commun::Echec ecrireTout(HANDLE h, std::string_view contenu, const std::string& chemin) {
  while (!contenu.empty()) {
    const DWORD morceau = contenu.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(contenu.size());
    DWORD ecrits = 0;
    if (!WriteFile(h, contenu.data(), morceau, &ecrits, nullptr))
      return erreurFichier("écriture", chemin, GetLastError());
    if (ecrits == 0) return erreurFichier("écriture", chemin, ERROR_WRITE_FAULT);
    contenu.remove_prefix(ecrits);
  }
  return std::nullopt;
}

// Crée `chemin` de façon exclusive (CREATE_NEW, sans suivre de point d'analyse) et y écrit
// `contenu`, vidé sur le disque si `vider`. Un nom déjà pris est rendu par `existe`.
commun::Echec creerExclusif(const std::string& chemin, std::string_view contenu, bool vider, bool& existe) {
  existe = false;
  const std::wstring w = windows::large(chemin);
  Fichier f(CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valide()) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      existe = true;
      return std::nullopt;
    }
    return erreurFichier("création", chemin, code);
  }
  commun::Echec e = ecrireTout(f.get(), contenu, chemin);
  if (!e && vider && !FlushFileBuffers(f.get())) e = erreurFichier("écriture", chemin, GetLastError());
  if (!f.fermer() && !e) e = erreurFichier("écriture", chemin, GetLastError());
  if (e) DeleteFileW(w.c_str());
  return e;
}

}  // namespace

commun::Resultat<DossierPrive> DossierPrive::ouvrir(const std::string& base,
                                                    std::initializer_list<std::string_view> sous) {
  if (sous.size() == 0) return commun::echec(commun::Erreur("dossier privé sans nom"));
  if (base.empty() || base.find('\0') != std::string::npos)
    return commun::echec(commun::erreurf("ouverture du dossier « %s » : %s", base,
                                         windows::messageSysteme(ERROR_INVALID_NAME)));
  // La base est de confiance : elle doit seulement être un dossier.
  const DWORD a = GetFileAttributesW(windows::large(base).c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return commun::echec(
        commun::erreurf("ouverture du dossier « %s » : %s", base, windows::messageSysteme(GetLastError())));
  if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return commun::echec(
        commun::erreurf("ouverture du dossier « %s » : %s", base, windows::messageSysteme(ERROR_DIRECTORY)));
  std::string chemin = base;
  // Chaque dossier reste ouvert jusqu'à ce que le suivant le soit : aucun ne change de place entre-temps.
  Fichier precedent(INVALID_HANDLE_VALUE);
  for (const std::string_view nom : sous) {
    chemin = joindre(chemin, nom);
    if (!nomSimple(nom)) return commun::echec(commun::erreurf("nom de dossier invalide : %q", nom));
    auto h = dossierVerifie(chemin);
    if (!h) return commun::echec(std::move(h.error()));
    Fichier suivant(*h);
    swap(precedent, suivant);
  }
  return DossierPrive(std::move(chemin), reinterpret_cast<std::intptr_t>(precedent.rendre()));
}

DossierPrive::DossierPrive(DossierPrive&& autre) noexcept
    : chemin_(std::move(autre.chemin_)), poignee_(std::exchange(autre.poignee_, -1)) {}

DossierPrive& DossierPrive::operator=(DossierPrive&& autre) noexcept {
  if (this != &autre) {
    fermer();
    chemin_ = std::move(autre.chemin_);
    poignee_ = std::exchange(autre.poignee_, -1);
  }
  return *this;
}

DossierPrive::~DossierPrive() { fermer(); }

void DossierPrive::fermer() {
  if (poignee_ != -1) CloseHandle(reinterpret_cast<HANDLE>(poignee_));
  poignee_ = -1;
}

std::string DossierPrive::cheminDe(std::string_view nom) const { return joindre(chemin_, nom); }

commun::Resultat<bool> DossierPrive::creerFichier(std::string_view nom, std::string_view contenu) const {
  if (!nomSimple(nom)) return commun::echec(commun::erreurf("nom de fichier invalide : %q", nom));
  bool existe = false;
  if (auto e = creerExclusif(cheminDe(nom), contenu, false, existe)) return commun::echec(std::move(*e));
  return !existe;
}

commun::Echec DossierPrive::remplacerFichier(std::string_view nom, std::string_view contenu) const {
  if (!nomSimple(nom)) return commun::erreurf("nom de fichier invalide : %q", nom);
  const std::string chemin = cheminDe(nom);
  // Un nom tiré au hasard : personne ne l'a préparé ; un reste d'un arrêt brutal n'en gêne pas un autre.
  for (int essai = 0; essai < 4; ++essai) {
    auto alea = octetsAleatoires(8);
    if (!alea) return alea.error();
    std::string nomTemporaire = ".";
    nomTemporaire += nom;
    nomTemporaire += ".tmp-";
    nomTemporaire += commun::hex(*alea);
    const std::string temporaire = cheminDe(nomTemporaire);
    bool existe = false;
    if (auto e = creerExclusif(temporaire, contenu, true, existe)) return e;
    if (existe) continue;
    // Le renommage remplace l'entrée elle-même : un lien à ce nom n'est pas suivi.
    const std::wstring t = windows::large(temporaire);
    if (!MoveFileExW(t.c_str(), windows::large(chemin).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD code = GetLastError();
      DeleteFileW(t.c_str());
      return erreurFichier("remplacement", chemin, code);
    }
    return std::nullopt;
  }
  return erreurFichier("création", chemin, ERROR_FILE_EXISTS);
}

}  // namespace plateforme

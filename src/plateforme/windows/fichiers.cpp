#include "plateforme/fichiers.hpp"

#include <windows.h>

#include <algorithm>
#include <deque>
#include <utility>

#include "commun/format.hpp"
#include "plateforme/windows/chemin_final.hpp"
#include "plateforme/windows/unicode.hpp"

namespace plateforme {

namespace {

using commun::Erreur;
using windows::etroit;
using windows::large;
using windows::messageSysteme;

Erreur erreurSysteme(std::string_view action, std::string_view chemin, DWORD code) {
  return commun::erreurf("%s « %s » : %s", action, chemin, messageSysteme(code));
}

// Chemin pour les appels du système ; un chemin long passe par la forme « \\?\ » qui lève la
// limite de MAX_PATH.
std::wstring cheminSysteme(const std::string& chemin) {
  std::wstring w = large(chemin);
  if (w.size() < 240 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring complet(n, L'\0');
  const DWORD m = GetFullPathNameW(w.c_str(), n, complet.data(), nullptr);
  if (m == 0 || m >= n) return w;
  complet.resize(m);
  if (complet.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + complet.substr(2);
  return L"\\\\?\\" + complet;
}

std::chrono::system_clock::time_point tempsDe(FILETIME ft) {
  using Centaines = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const std::uint64_t t = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Depuis 1601 en centaines de nanosecondes ; borné pour que la conversion ne déborde pas.
  std::int64_t depuis1970 = static_cast<std::int64_t>(std::min<std::uint64_t>(t, 1ULL << 62)) - 116444736000000000LL;
  constexpr std::int64_t borne = 80'000'000'000'000'000LL;  // environ 250 ans
  depuis1970 = std::clamp(depuis1970, -borne, borne);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Centaines(depuis1970)));
}

// Lien symbolique ou jonction : un point d'analyse qui désigne un autre nom. Les autres (fichiers
// dans le nuage, déduplication) sont des fichiers et dossiers ordinaires.
bool estLien(DWORD attributs, DWORD etiquette) {
  return (attributs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(etiquette);
}

Details detailsDe(DWORD attributs, DWORD etiquette, DWORD tailleHaute, DWORD tailleBasse, FILETIME ecriture) {
  Details d;
  d.lien = estLien(attributs, etiquette);
  d.dossier = (attributs & FILE_ATTRIBUTE_DIRECTORY) != 0 && !d.lien;
  d.taille = d.dossier ? 0 : (static_cast<std::uint64_t>(tailleHaute) << 32) | tailleBasse;
  d.modification = tempsDe(ecriture);
  return d;
}

Details detailsDe(const WIN32_FIND_DATAW& d) {
  return detailsDe(d.dwFileAttributes, d.dwReserved0, d.nFileSizeHigh, d.nFileSizeLow, d.ftLastWriteTime);
}

bool finitParSeparateur(std::string_view c) {
  return !c.empty() && (c.back() == '\\' || c.back() == '/' || (c.size() == 2 && c[1] == ':'));
}

struct FermerRecherche {
  void operator()(HANDLE h) const { FindClose(h); }
};
using Recherche = std::unique_ptr<void, FermerRecherche>;

struct Trouve {
  std::string nom;
  Details details;
};

// Toutes les entrées d'un dossier, détails compris, en une seule énumération ; 0 si tout va bien.
DWORD lister(const std::string& chemin, std::vector<Trouve>& sortie) {
  std::wstring motif = cheminSysteme(chemin);
  if (!finitParSeparateur(chemin)) motif += L'\\';
  motif += L'*';
  WIN32_FIND_DATAW d;
  Recherche h(FindFirstFileExW(motif.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr,
                               FIND_FIRST_EX_LARGE_FETCH));
  if (h.get() == INVALID_HANDLE_VALUE) {
    h.release();
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND) return code;
    // Rien de trouvé : un dossier vide (la racine d'un volume n'a pas « . »), ou pas de dossier du tout.
    const DWORD a = GetFileAttributesW(cheminSysteme(chemin).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return GetLastError();
    return (a & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ERROR_DIRECTORY;
  }
  do {
    const std::wstring_view n(d.cFileName);
    if (n == L"." || n == L"..") continue;
    sortie.push_back({etroit(n), detailsDe(d)});
  } while (FindNextFileW(h.get(), &d));
  const DWORD code = GetLastError();
  return code == ERROR_NO_MORE_FILES ? 0 : code;
}

void trier(std::vector<Trouve>& v) {
  std::sort(v.begin(), v.end(), [](const Trouve& a, const Trouve& b) { return a.nom < b.nom; });
}

// Dernier élément d'un chemin comme le nom que le système donne à ses détails (lettre de lecteur
// et séparateurs de fin ôtés ; « \ » pour la racine d'un volume).
std::string_view dernierElement(std::string_view c) {
  if (c.size() == 2 && c[1] == ':') return ".";
  if (c.size() > 2 && c[1] == ':') c.remove_prefix(2);
  while (c.size() > 1 && (c.back() == '/' || c.back() == '\\')) c.remove_suffix(1);
  if (c.size() <= 1) return c;
  const std::size_t p = c.substr(0, c.size() - 1).find_last_of("/\\");
  return p == std::string_view::npos ? c : c.substr(p + 1);
}

}  // namespace

commun::Resultat<std::string> windows::cheminFinalPar(const DemandeCheminFinal& demande) {
  // Un chemin Windows tient en 32 767 caractères : au-delà, la réponse n'est pas crue.
  constexpr DWORD tailleMax = 32768;
  DWORD derniere = ERROR_PATH_NOT_FOUND;
  // FILE_NAME_NORMALIZED (0) partout : seul le nom long dit l'extension réelle.
  for (const DWORD volume : {VOLUME_NAME_DOS, VOLUME_NAME_NT, VOLUME_NAME_NONE}) {
    std::wstring tampon(MAX_PATH + 1, L'\0');
    DWORD n = 0;
    for (int essai = 0; essai < 3; ++essai) {
      n = demande(FILE_NAME_NORMALIZED | volume, tampon.data(), static_cast<DWORD>(tampon.size()));
      if (n == 0) derniere = GetLastError();
      if (n == 0 || n < tampon.size() || n > tailleMax) break;
      tampon.resize(n + 1);
    }
    if (n == 0) continue;
    if (n >= tampon.size()) {
      derniere = ERROR_INSUFFICIENT_BUFFER;
      continue;
    }
    tampon.resize(n);
    if (volume == VOLUME_NAME_DOS) {
      // « \\?\C:\… » et « \\?\UNC\serveur\… » : le préfixe ne change rien au nom.
      if (tampon.rfind(L"\\\\?\\UNC\\", 0) == 0) tampon.replace(0, 8, L"\\\\");
      else if (tampon.rfind(L"\\\\?\\", 0) == 0) tampon.erase(0, 4);
    }
    if (tampon.empty()) continue;
    return etroit(tampon);
  }
  return commun::echec(commun::erreurf("chemin réel du fichier introuvable : %s", messageSysteme(derniere)));
}

commun::Resultat<std::vector<EntreeDossier>> lireDossier(const std::string& chemin) {
  std::vector<Trouve> trouves;
  if (const DWORD code = lister(chemin, trouves); code != 0)
    return commun::echec(erreurSysteme("impossible de lire le dossier", chemin, code));
  trier(trouves);
  std::vector<EntreeDossier> r;
  r.reserve(trouves.size());
  for (Trouve& t : trouves) r.push_back({std::move(t.nom), t.details});
  return r;
}

// ——— FichierLu ———

commun::Resultat<FichierLu> FichierLu::ouvrir(const std::string& chemin) {
  // FILE_FLAG_BACKUP_SEMANTICS : un dossier s'ouvre aussi, pour que l'appelant le reconnaisse.
  const HANDLE h = CreateFileW(cheminSysteme(chemin).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return commun::echec(erreurSysteme("impossible d'ouvrir", chemin, GetLastError()));
  FichierLu f(chemin, reinterpret_cast<std::intptr_t>(h));
  // Un tube ou une console bloquerait la lecture sans fin : seuls les fichiers sur disque sont lus.
  if (GetFileType(h) != FILE_TYPE_DISK)
    return commun::echec(erreurSysteme("impossible d'ouvrir", chemin, ERROR_INVALID_FUNCTION));
  return f;
}

FichierLu::FichierLu(FichierLu&& autre) noexcept
    : chemin_(std::move(autre.chemin_)), poignee_(std::exchange(autre.poignee_, -1)) {}

FichierLu& FichierLu::operator=(FichierLu&& autre) noexcept {
  if (this != &autre) {
    fermer();
    chemin_ = std::move(autre.chemin_);
    poignee_ = std::exchange(autre.poignee_, -1);
  }
  return *this;
}

FichierLu::~FichierLu() { fermer(); }

void FichierLu::fermer() {
  if (poignee_ != -1) CloseHandle(reinterpret_cast<HANDLE>(poignee_));
  poignee_ = -1;
}

commun::Resultat<std::string> FichierLu::cheminFinal() const {
  const HANDLE h = reinterpret_cast<HANDLE>(poignee_);
  return windows::cheminFinalPar(
      [h](DWORD drapeaux, wchar_t* tampon, DWORD taille) {
        return GetFinalPathNameByHandleW(h, tampon, taille, drapeaux);
      });
}

commun::Resultat<Details> FichierLu::details() const {
  BY_HANDLE_FILE_INFORMATION i;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(poignee_), &i))
    return commun::echec(erreurSysteme("impossible de lire les détails de", chemin_, GetLastError()));
  // Ouvert en suivant les liens : ce sont les détails de la cible.
  Details d = detailsDe(i.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), 0,
                        i.nFileSizeHigh, i.nFileSizeLow, i.ftLastWriteTime);
  return d;
}

commun::Resultat<std::string> FichierLu::lire(std::size_t maximum) {
  std::string r(maximum, '\0');
  std::size_t lu = 0;
  while (lu < maximum) {
    DWORD n = 0;
    const DWORD morceau = static_cast<DWORD>(std::min<std::size_t>(maximum - lu, 1 << 20));
    if (!ReadFile(reinterpret_cast<HANDLE>(poignee_), r.data() + lu, morceau, &n, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) break;
      return commun::echec(erreurSysteme("impossible de lire", chemin_, code));
    }
    if (n == 0) break;
    lu += n;
  }
  r.resize(lu);
  return r;
}

// ——— Parcours ———

namespace {

struct Cadre {
  std::string prefixe;  // chemin du dossier suivi du séparateur
  std::vector<Trouve> entrees;
  std::size_t suivant = 0;
};

}  // namespace

struct Parcours::Etat {
  std::string racine;
  std::deque<Cadre> pile;  // une deque : les entrées déjà données ne bougent pas quand elle grandit
  bool demarre = false;
  bool fini = false;
  bool aDescendre = false;

  // L'entrée courante.
  bool estRacine = true;
  std::string_view nom;
  Details details;
  commun::Echec erreur;
  std::string chemin;
  bool cheminPret = false;

  const std::string& cheminCourant() {
    if (!cheminPret) {
      if (estRacine) {
        chemin = racine;
      } else {
        chemin = pile.back().prefixe;
        chemin += nom;
      }
      cheminPret = true;
    }
    return chemin;
  }

  bool detailsRacine() {
    WIN32_FILE_ATTRIBUTE_DATA a;
    const std::wstring w = cheminSysteme(racine);
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &a)) {
      erreur = erreurSysteme("impossible de lire", racine, GetLastError());
      return false;
    }
    // L'étiquette du point d'analyse n'est donnée que par l'énumération.
    DWORD etiquette = IO_REPARSE_TAG_SYMLINK;
    if ((a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && w.find_first_of(L"*?") == std::wstring::npos) {
      WIN32_FIND_DATAW d;
      Recherche h(FindFirstFileExW(w.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0));
      if (h.get() != INVALID_HANDLE_VALUE) etiquette = d.dwReserved0;
      else h.release();
    }
    details = detailsDe(a.dwFileAttributes, etiquette, a.nFileSizeHigh, a.nFileSizeLow, a.ftLastWriteTime);
    return true;
  }

  bool descendre() {
    Cadre c;
    const DWORD code = lister(cheminCourant(), c.entrees);
    // Lu en partie seulement : le contenu est sauté, comme celui d'un dossier qui ne s'ouvre pas.
    if (code != 0) {
      erreur = erreurSysteme("impossible de lire le dossier", cheminCourant(), code);
      return false;
    }
    trier(c.entrees);
    c.prefixe = cheminCourant();
    if (!finitParSeparateur(c.prefixe)) c.prefixe.push_back('\\');
    pile.push_back(std::move(c));
    return true;
  }

  void nouvelleEntree() {
    erreur.reset();
    cheminPret = false;
  }

  bool avancer() {
    if (fini) return false;
    if (!demarre) {
      demarre = true;
      nouvelleEntree();
      if (!detailsRacine()) {
        fini = true;
        return true;
      }
      estRacine = true;
      nom = dernierElement(racine);
      aDescendre = true;
      return true;
    }
    if (aDescendre) {
      aDescendre = false;
      if (details.dossier && !descendre()) return true;  // rapport d'erreur sur ce dossier
    }
    while (!pile.empty()) {
      Cadre& c = pile.back();
      if (c.suivant < c.entrees.size()) {
        const Trouve& t = c.entrees[c.suivant++];
        nouvelleEntree();
        estRacine = false;
        nom = t.nom;
        details = t.details;
        aDescendre = true;
        return true;
      }
      pile.pop_back();
    }
    fini = true;
    return false;
  }
};

Parcours::Parcours(std::string racine) : e_(std::make_unique<Etat>()) { e_->racine = std::move(racine); }
Parcours::~Parcours() = default;
bool Parcours::avancer() { return e_->avancer(); }
const commun::Echec& Parcours::erreur() const { return e_->erreur; }
std::string_view Parcours::nom() const { return e_->nom; }
const std::string& Parcours::chemin() { return e_->cheminCourant(); }
bool Parcours::estDossier() { return !e_->erreur && e_->details.dossier; }
std::optional<Details> Parcours::details() {
  if (e_->erreur) return std::nullopt;
  return e_->details;
}

}  // namespace plateforme

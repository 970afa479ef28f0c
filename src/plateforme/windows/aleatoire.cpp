#include "plateforme/aleatoire.hpp"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>

namespace plateforme {

namespace {

// Texte du système pour un statut NTSTATUS (table de ntdll), sinon son code.
std::string texteStatut(NTSTATUS statut) {
  wchar_t* tampon = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"ntdll.dll"), static_cast<DWORD>(statut), 0,
      reinterpret_cast<wchar_t*>(&tampon), 0, nullptr);
  std::string texte;
  if (n > 0 && tampon) {
    const int taille = WideCharToMultiByte(CP_UTF8, 0, tampon, static_cast<int>(n), nullptr, 0,
                                           nullptr, nullptr);
    if (taille > 0) {
      texte.resize(static_cast<std::size_t>(taille));
      WideCharToMultiByte(CP_UTF8, 0, tampon, static_cast<int>(n), texte.data(), taille, nullptr,
                          nullptr);
    }
  }
  if (tampon) LocalFree(tampon);
  // Les messages du système finissent par un point et une fin de ligne.
  while (!texte.empty() && (texte.back() == '\n' || texte.back() == '\r' ||
                            texte.back() == ' ' || texte.back() == '.')) {
    texte.pop_back();
  }
  if (texte.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "statut 0x%08lX", static_cast<unsigned long>(statut));
    texte = code;
  }
  return texte;
}

}  // namespace

commun::Resultat<std::string> octetsAleatoires(std::size_t n) {
  std::string octets(n, '\0');
  std::size_t faits = 0;
  while (faits < n) {
    // BCryptGenRandom prend une longueur sur 32 bits.
    const auto morceau = static_cast<ULONG>(std::min<std::size_t>(n - faits, 0x4000'0000));
    const NTSTATUS statut =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(octets.data() + faits), morceau,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(statut)) {
      return commun::echec(commun::Erreur("source aléatoire du système indisponible : " +
                                          texteStatut(statut)));
    }
    faits += morceau;
  }
  return octets;
}

}  // namespace plateforme

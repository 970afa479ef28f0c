#include "plateforme/systeme.hpp"

#include <windows.h>
#include <shellapi.h>

#include "plateforme/windows/unicode.hpp"

namespace plateforme {

using windows::etroit;
using windows::large;

std::vector<std::string> argumentsProgramme(int, char**) {
  // argv de la CRT est en page de code ANSI : on relit la ligne de commande en UTF-16.
  std::vector<std::string> mots;
  int n = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!args) return mots;
  for (int i = 0; i < n; ++i) mots.push_back(etroit(args[i]));
  LocalFree(args);
  return mots;
}

std::optional<std::string> cheminExecutable() {
  std::wstring tampon(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, tampon.data(), static_cast<DWORD>(tampon.size()));
    if (n == 0) return std::nullopt;
    if (n < tampon.size()) {
      tampon.resize(n);
      return etroit(tampon);
    }
    if (tampon.size() > 32768) return std::nullopt;
    tampon.resize(tampon.size() * 2);
  }
}

std::string nomMachine() {
  wchar_t nom[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, nom, &n)) return {};
  return etroit(std::wstring_view(nom, n));
}

std::optional<std::string> variable(const std::string& nom) {
  const std::wstring n = large(nom);
  std::wstring v(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD r = GetEnvironmentVariableW(n.c_str(), v.data(), static_cast<DWORD>(v.size()));
    if (r == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (r < v.size()) {
      v.resize(r);
      return etroit(v);
    }
    v.resize(r);
  }
}

void definirVariable(const std::string& nom, const std::string& valeur) {
  SetEnvironmentVariableW(large(nom).c_str(), large(valeur).c_str());
}

void retirerVariable(const std::string& nom) { SetEnvironmentVariableW(large(nom).c_str(), nullptr); }

std::optional<std::string> dossierPersonnel() {
  // Comme le profil ouvert par l'utilisateur : USERPROFILE, posée par la session Windows.
  if (auto h = variable("USERPROFILE"); h && !h->empty()) return h;
  return std::nullopt;
}

std::string dossierTemporaire() {
  wchar_t tampon[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, tampon);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::wstring t(tampon, n);
  while (t.size() > 3 && (t.back() == L'\\' || t.back() == L'/')) t.pop_back();
  return etroit(t);
}

std::size_t leverLimiteDescripteurs() { return static_cast<std::size_t>(-1); }

EtatConsole etatConsole() {
  EtatConsole e;
  e.presente = GetConsoleWindow() != nullptr;
  if (e.presente) {
    DWORD liste[4];
    e.processus = GetConsoleProcessList(liste, 4);
  }
  return e;
}

void quitterConsole() {
  if (HWND f = GetConsoleWindow()) ShowWindow(f, SW_HIDE);
  FreeConsole();
}

std::string dossierSysteme32() {
  if (auto r = variable("SystemRoot"); r && !r->empty()) {
    std::string d = *r;
    if (d.back() != '\\' && d.back() != '/') d.push_back('\\');
    return d + "System32";
  }
  // Sans la variable, celui que Windows indique : un « System32\… » relatif se résoudrait
  // depuis le dossier courant, où un programme planté passerait pour l'outil du système.
  wchar_t t[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(t, MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) return etroit(std::wstring(t, n));
  return "C:\\Windows\\System32";
}

std::string decoderPageOEM(std::string_view octets) {
  if (octets.empty()) return {};
  const int n = MultiByteToWideChar(CP_OEMCP, 0, octets.data(), static_cast<int>(octets.size()), nullptr, 0);
  if (n <= 0) return std::string(octets.size(), '?');
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, octets.data(), static_cast<int>(octets.size()), w.data(), n);
  for (wchar_t& c : w)
    if (c == 0x00A0) c = L' ';  // espace insécable des pages OEM
  return etroit(w);
}

namespace {

void ecrire(DWORD quel, std::string_view t) {
  HANDLE h = GetStdHandle(quel);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || t.empty()) return;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    // Une console reçoit de l'UTF-16 : les accents s'affichent quelle que soit sa page de code.
    const std::wstring w = large(t);
    std::size_t fait = 0;
    while (fait < w.size()) {
      DWORD n = 0;
      std::size_t taille = std::min<std::size_t>(w.size() - fait, 8192);
      // Jamais une paire de substitution coupée en deux écritures : la console en montrerait deux « ? ».
      if (taille > 1 && fait + taille < w.size() && IS_HIGH_SURROGATE(w[fait + taille - 1])) --taille;
      const DWORD morceau = static_cast<DWORD>(taille);
      if (!WriteConsoleW(h, w.data() + fait, morceau, &n, nullptr) || n == 0) return;
      fait += n;
    }
    return;
  }
  while (!t.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, t.data(), static_cast<DWORD>(std::min<std::size_t>(t.size(), 1 << 20)), &n,
                   nullptr) ||
        n == 0)
      return;
    t.remove_prefix(n);
  }
}

}  // namespace

void ecrireSortie(std::string_view t) { ecrire(STD_OUTPUT_HANDLE, t); }
void ecrireErreur(std::string_view t) { ecrire(STD_ERROR_HANDLE, t); }

std::string lireLigne() {
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  std::string ligne;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return ligne;
  DWORD mode;
  if (GetConsoleMode(h, &mode)) {
    std::wstring w;
    wchar_t c;
    DWORD n = 0;
    while (ReadConsoleW(h, &c, 1, &n, nullptr) && n == 1) {
      w.push_back(c);
      if (c == L'\n') break;
    }
    return etroit(w);
  }
  char c;
  DWORD n = 0;
  while (ReadFile(h, &c, 1, &n, nullptr) && n == 1) {
    ligne.push_back(c);
    if (c == '\n') break;
  }
  return ligne;
}

}  // namespace plateforme

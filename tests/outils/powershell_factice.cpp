// Remplaçant de powershell.exe pour les tests. Le test règle sa conduite dans « factice.txt » à côté
// de l'exécutable, une étape par ligne :
//   sortie TEXTE        écrit TEXTE sur la sortie standard (échappements \n \r \t \\ \xHH)
//   erreur TEXTE        pareil sur l'erreur standard
//   repeter N TEXTE     écrit TEXTE N fois d'un coup (grosses sorties)
//   attendre MS         dort MS millisecondes
//   enfant MS [TEXTE]   lance une copie de lui-même qui garde les sorties ouvertes MS millisecondes,
//                       puis y écrit TEXTE ; il ne l'attend pas
//   pid-enfant          écrit le numéro du dernier enfant lancé, suivi d'un saut de ligne
//   code N              se termine avec le code N (0 si aucune ligne ne le dit)
//   env NOM             note la variable NOM dans « recu.txt »
// Avant les étapes, il écrit dans « recu.txt » ses arguments (un par ligne, échappés), « --env-- »,
// puis « NOM=valeur » pour chaque variable demandée (« NOM » seul si elle est absente).
// Chaque écriture va directement au système : l'ordre entre les deux sorties est exact.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring utf16(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}
#endif

fs::path monChemin(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  std::wstring t(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, t.data(), static_cast<DWORD>(t.size()));
  t.resize(n);
  return fs::path(t);
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return p;
  return fs::absolute(argv0, ec);
#endif
}

void ecrire(int flux, std::string_view s) {
#ifdef _WIN32
  const HANDLE h = GetStdHandle(flux == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!s.empty()) {
    DWORD n = 0;
    const DWORD morceau = static_cast<DWORD>(std::min<std::size_t>(s.size(), 1 << 20));
    if (!WriteFile(h, s.data(), morceau, &n, nullptr) || n == 0) return;
    s.remove_prefix(n);
  }
#else
  while (!s.empty()) {
    const ssize_t n = ::write(flux, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
#endif
}

[[noreturn]] void echouer(const std::string& message, int code) {
  ecrire(2, "factice : " + message + "\n");
  std::exit(code);
}

int chiffreHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoder(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r += s[i];
      continue;
    }
    const char c = s[i + 1];
    if (c == 'n' || c == 'r' || c == 't' || c == '\\') {
      r += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : '\\';
      ++i;
    } else if (c == 'x' && i + 3 < s.size() && chiffreHex(s[i + 2]) >= 0 && chiffreHex(s[i + 3]) >= 0) {
      r += static_cast<char>(chiffreHex(s[i + 2]) * 16 + chiffreHex(s[i + 3]));
      i += 3;
    } else {
      r += '\\';
    }
  }
  return r;
}

std::string echapper(std::string_view s) {
  static constexpr char chiffres[] = "0123456789abcdef";
  std::string r;
  for (char c : s) {
    const auto o = static_cast<unsigned char>(c);
    if (c == '\\') {
      r += "\\\\";
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c == '\t') {
      r += "\\t";
    } else if (o < 0x20 || o == 0x7f) {
      r += "\\x";
      r += chiffres[o >> 4];
      r += chiffres[o & 15];
    } else {
      r += c;
    }
  }
  return r;
}

std::string hex(std::string_view s) {
  static constexpr char chiffres[] = "0123456789abcdef";
  std::string r;
  for (char c : s) {
    const auto o = static_cast<unsigned char>(c);
    r += chiffres[o >> 4];
    r += chiffres[o & 15];
  }
  return r;
}

std::string deHex(std::string_view s) {
  std::string r;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    const int a = chiffreHex(s[i]);
    const int b = chiffreHex(s[i + 1]);
    if (a < 0 || b < 0) break;
    r += static_cast<char>(a * 16 + b);
  }
  return r;
}

long long nombre(std::string_view s, std::string_view ligne) {
  long long v = 0;
  const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || fin != s.data() + s.size()) echouer("nombre invalide : " + std::string(ligne), 99);
  return v;
}

long long numeroProcessus() {
#ifdef _WIN32
  return static_cast<long long>(GetCurrentProcessId());
#else
  return static_cast<long long>(getpid());
#endif
}

void dormir(long long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Les arguments en UTF-8. Sous Windows, redécoupés par le système depuis la ligne de commande
// (CommandLineToArgvW), pour juger la mise entre guillemets de celui qui nous lance.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  using Decoupe = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  if (HMODULE shell = LoadLibraryW(L"shell32.dll")) {
    const auto f = reinterpret_cast<Decoupe>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "CommandLineToArgvW")));
    int n = 0;
    LPWSTR* mots = f != nullptr ? f(GetCommandLineW(), &n) : nullptr;
    if (mots != nullptr) {
      std::vector<std::string> r;
      for (int i = 1; i < n; ++i) r.push_back(utf8(mots[i]));
      LocalFree(mots);
      return r;
    }
  }
#endif
  return std::vector<std::string>(argv + 1, argv + argc);
}

// Les entrées d'environnement du nom demandé (sans égard à la casse sous Windows, comme lui).
std::vector<std::string> entreesEnvironnement(const std::string& nom) {
  std::vector<std::string> r;
#ifdef _WIN32
  const std::wstring n = utf16(nom);
  if (wchar_t* bloc = GetEnvironmentStringsW()) {
    for (const wchar_t* p = bloc; *p != L'\0';) {
      const std::wstring_view e(p);
      p += e.size() + 1;
      const std::size_t egal = e.find(L'=', 1);
      if (egal == std::wstring_view::npos) continue;
      if (CompareStringOrdinal(e.data(), static_cast<int>(egal), n.data(), static_cast<int>(n.size()), TRUE) ==
          CSTR_EQUAL)
        r.push_back(utf8(e));
    }
    FreeEnvironmentStringsW(bloc);
  }
#else
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view v(*e);
    if (v.size() > nom.size() && v.substr(0, nom.size()) == nom && v[nom.size()] == '=') r.emplace_back(v);
  }
#endif
  return r;
}

// Écrit à côté puis renomme : le test ne lit jamais un fichier à moitié écrit.
void ecrireRecu(const fs::path& dossier, const std::vector<std::string>& args,
                const std::vector<std::string>& variables) {
  std::string contenu;
  for (const std::string& a : args) contenu += echapper(a) + "\n";
  contenu += "--env--\n";
  for (const std::string& v : variables) {
    const auto entrees = entreesEnvironnement(v);
    if (entrees.empty()) contenu += echapper(v) + "\n";
    for (const std::string& e : entrees) contenu += echapper(e) + "\n";
  }
  // Un nom propre à ce processus : plusieurs copies peuvent tourner en même temps.
  const fs::path temporaire = dossier / ("recu.txt." + std::to_string(numeroProcessus()) + ".tmp");
  {
    std::ofstream f(temporaire, std::ios::binary | std::ios::trunc);
    f << contenu;
    f.flush();
    if (!f) echouer("écriture impossible de recu.txt", 98);
  }
  // Sous Windows, remplacer un fichier qu'un autre ouvre au même instant échoue : on réessaie.
  std::error_code ec;
  for (int essai = 0; essai < 100; ++essai) {
    fs::rename(temporaire, dossier / "recu.txt", ec);
    if (!ec) return;
    dormir(10);
  }
  fs::remove(temporaire, ec);
  echouer("renommage impossible de recu.txt : " + ec.message(), 98);
}

// Lance une copie de soi qui hérite des sorties et dort ; renvoie son numéro de processus.
long long lancerEnfant(const fs::path& moi, const std::string& ms, const std::string& texte) {
#ifdef _WIN32
  std::wstring ligne = L"\"" + moi.wstring() + L"\" --dormir " + utf16(ms) + L" x" + utf16(hex(texte));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(moi.wstring().c_str(), ligne.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    echouer("lancement de l'enfant impossible", 97);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long long>(pi.dwProcessId);
#else
  std::string chemin = moi.string();
  std::string dormir = "--dormir";
  std::string duree = ms;
  std::string donnee = "x" + hex(texte);
  char* argv[] = {chemin.data(), dormir.data(), duree.data(), donnee.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, chemin.c_str(), nullptr, nullptr, argv, environ) != 0)
    echouer("lancement de l'enfant impossible", 97);
  return pid;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // L'enfant : garde les sorties, dort, écrit son texte et s'en va.
  if (argc >= 3 && std::string_view(argv[1]) == "--dormir") {
    dormir(nombre(argv[2], argv[2]));
    if (argc >= 4 && argv[3][0] == 'x') ecrire(1, deHex(argv[3] + 1));
    return 0;
  }

  const fs::path moi = monChemin(argv[0]);
  const fs::path dossier = moi.parent_path();

  std::vector<std::string> lignes;
  {
    std::ifstream f(dossier / "factice.txt", std::ios::binary);
    for (std::string l; std::getline(f, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.empty() || l.front() == '#') continue;
      lignes.push_back(l);
    }
  }
  std::vector<std::string> variables;
  for (const std::string& l : lignes) {
    if (l.rfind("env ", 0) == 0) variables.push_back(l.substr(4));
  }
  ecrireRecu(dossier, arguments(argc, argv), variables);

  long long dernierEnfant = 0;
  for (const std::string& l : lignes) {
    const std::size_t blanc = l.find(' ');
    const std::string mot = l.substr(0, blanc);
    const std::string reste = blanc == std::string::npos ? std::string() : l.substr(blanc + 1);
    if (mot == "sortie") {
      ecrire(1, decoder(reste));
    } else if (mot == "repeter") {
      // « repeter N TEXTE » : TEXTE N fois, pour les grosses sorties.
      const std::size_t b = reste.find(' ');
      const long long n = nombre(reste.substr(0, b), l);
      const std::string morceau = b == std::string::npos ? std::string() : decoder(reste.substr(b + 1));
      std::string tout;
      tout.reserve(morceau.size() * static_cast<std::size_t>(n));
      for (long long i = 0; i < n; ++i) tout += morceau;
      ecrire(1, tout);
    } else if (mot == "erreur") {
      ecrire(2, decoder(reste));
    } else if (mot == "attendre") {
      dormir(nombre(reste, l));
    } else if (mot == "enfant") {
      const std::size_t b = reste.find(' ');
      const std::string ms = reste.substr(0, b);
      nombre(ms, l);
      dernierEnfant = lancerEnfant(moi, ms, b == std::string::npos ? std::string() : decoder(reste.substr(b + 1)));
    } else if (mot == "pid-enfant") {
      ecrire(1, std::to_string(dernierEnfant) + "\n");
    } else if (mot == "code") {
      return static_cast<int>(nombre(reste, l));
    } else if (mot != "env") {
      echouer("ligne inconnue : " + l, 99);
    }
  }
  return 0;
}

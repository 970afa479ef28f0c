#include "plateforme/windows/unicode.hpp"

namespace plateforme::windows {

std::wstring large(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string etroit(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string texteMessage(DWORD code, HMODULE module) {
  wchar_t* tampon = nullptr;
  const DWORD source = module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                                 code, 0, reinterpret_cast<wchar_t*>(&tampon), 0, nullptr);
  std::wstring texte;
  if (n != 0 && tampon != nullptr) texte.assign(tampon, n);
  if (tampon != nullptr) LocalFree(tampon);
  while (!texte.empty() && (texte.back() == L'\n' || texte.back() == L'\r' || texte.back() == L' ' ||
                            texte.back() == L'.'))
    texte.pop_back();
  return etroit(texte);
}

std::string messageSysteme(DWORD code) {
  std::string texte = texteMessage(code);
  return texte.empty() ? "erreur système " + std::to_string(code) : texte;
}

}  // namespace plateforme::windows

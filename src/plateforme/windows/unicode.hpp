// Passage UTF-8 ↔ UTF-16 et textes d'erreur du système, pour le seul code Windows.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace plateforme::windows {

std::wstring large(std::string_view utf8);
std::string etroit(std::wstring_view utf16);
// Texte de FormatMessageW pour un code d'erreur, sans la fin de ligne.
std::string messageSysteme(DWORD code);

}  // namespace plateforme::windows

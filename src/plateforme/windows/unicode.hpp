// Passage UTF-8 ↔ UTF-16 et textes d'erreur du système, pour le seul code Windows.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace plateforme::windows {

std::wstring large(std::string_view utf8);
std::string etroit(std::wstring_view utf16);
// Texte de FormatMessageW pour un code d'erreur, sans la fin de ligne ni le point final : tiré de
// `module` (winhttp.dll…) s'il est donné, sinon de la table du système ; vide s'il n'y en a pas.
std::string texteMessage(DWORD code, HMODULE module = nullptr);
// texteMessage du système, « erreur système N » à défaut.
std::string messageSysteme(DWORD code);

}  // namespace plateforme::windows

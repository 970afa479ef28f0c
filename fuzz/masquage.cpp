// Masquage des secrets : égal à RE2 sur l'UTF-8 valide, sans plantage ni variation sur le reste.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analyses/masquage.hpp"
#include "commun/texte.hpp"

namespace {

#define MOTS "pass|pwd|passwd|password|mdp|motdepasse|secret|token|jeton|apikey|api_key|connexion|connectionstring"

struct Reference {
  RE2 baliseXml{R"re((?is)(<\w*(?:)re" MOTS R"re(|credential)\w*\b[^>]*>)([^<]*)(</\w*(?:)re" MOTS
                R"re(|credential)\w*\s*>))re"};
  RE2 json{R"re((?i)("\w*(?:)re" MOTS R"re(|credential)\w*"\s*:\s*)"(?:[^"\\]|\\.)*")re"};
  RE2 attribut{R"re((?i)((?:key|name)\s*=\s*"\w*(?:)re" MOTS
               R"re(|credential)\w*"[^>]*?\bvalue\s*=\s*")([^"]*)("))re"};
  RE2 cleValeur{R"re((?i)\b((?:-|/)?\w*(?:)re" MOTS R"re()\w*\s*[=:]\s*)("[^"]*"|'[^']*'|[^\s;"']+))re"};
  RE2 fichier{R"re((?i)^\w*(?:)re" MOTS R"re(|credential)\w*|(?i)\.(?:key|pem|pfx|p12|kdbx)$)re"};
  RE2 machine{"^[A-Za-z0-9][A-Za-z0-9.-]{0,252}$"};

  std::string masquer(std::string s) const {
    RE2::GlobalReplace(&s, baliseXml, "\\1***\\3");
    RE2::GlobalReplace(&s, json, "\\1\"***\"");
    RE2::GlobalReplace(&s, attribut, "\\1***\\3");
    RE2::GlobalReplace(&s, cleValeur, "\\1***");
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  static const Reference ref;
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  const std::string masque = tavelune::MasquerSecrets(texte);
  if (tavelune::MasquerSecrets(texte) != masque) __builtin_trap();
  const bool secret = tavelune::nomFichierSecret(texte);
  (void)tavelune::FichierSecret(texte);
  const bool machine = tavelune::nomMachineValide(texte);
  if (commun::utf8Valide(texte)) {
    if (ref.masquer(std::string(texte)) != masque) __builtin_trap();
    if (RE2::PartialMatch(texte, ref.fichier) != secret) __builtin_trap();
    if (RE2::FullMatch(texte, ref.machine) != machine) __builtin_trap();
  }
  return 0;
}

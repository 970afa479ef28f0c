// La référence du masquage : les motifs tels qu'écrits, appliqués par RE2 (tests, fuzzing, mesures).
#pragma once

#include <re2/re2.h>

#include <cctype>
#include <string>
#include <string_view>

namespace outils {

#define TAVELUNE_MOTS_SECRETS \
  "pass|pwd|passwd|password|mdp|motdepasse|secret|token|jeton|apikey|api_key|connexion|connectionstring"

struct MasquageRe2 {
  RE2 baliseXml{R"re((?is)(<\w*(?:)re" TAVELUNE_MOTS_SECRETS R"re(|credential)\w*\b[^>]*>)([^<]*)(</\w*(?:)re" TAVELUNE_MOTS_SECRETS
                R"re(|credential)\w*\s*>))re"};
  RE2 json{R"re((?i)("\w*(?:)re" TAVELUNE_MOTS_SECRETS R"re(|credential)\w*"\s*:\s*)"(?:[^"\\]|\\.)*")re"};
  RE2 attribut{R"re((?i)((?:key|name)\s*=\s*"\w*(?:)re" TAVELUNE_MOTS_SECRETS
               R"re(|credential)\w*"[^>]*?\bvalue\s*=\s*")([^"]*)("))re"};
  RE2 cleValeur{R"re((?i)\b((?:-|/)?\w*(?:)re" TAVELUNE_MOTS_SECRETS R"re()\w*\s*[=:]\s*)("[^"]*"|'[^']*'|[^\s;"']+))re"};
  RE2 fichier{R"re((?i)^\w*(?:)re" TAVELUNE_MOTS_SECRETS R"re(|credential)\w*|(?i)\.(?:key|pem|pfx|p12|kdbx)$)re"};
  RE2 machine{"^[A-Za-z0-9][A-Za-z0-9.-]{0,252}$"};

  bool ok() const {
    return baliseXml.ok() && json.ok() && attribut.ok() && cleValeur.ok() && fichier.ok() && machine.ok();
  }

  // Les quatre passes, dans l'ordre, chacune sur le résultat de la précédente.
  std::string masquer(std::string s) const {
    RE2::GlobalReplace(&s, baliseXml, "\\1***\\3");
    RE2::GlobalReplace(&s, json, "\\1\"***\"");
    RE2::GlobalReplace(&s, attribut, "\\1***\\3");
    RE2::GlobalReplace(&s, cleValeur, "\\1***");
    return s;
  }

  // Le dernier élément du chemin (séparateurs Windows), puis le motif n'importe où dans le nom.
  bool fichierSecret(std::string_view chemin) const {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    while (!chemin.empty() && sep(chemin.back())) chemin.remove_suffix(1);
    if (chemin.size() >= 2 && chemin[1] == ':' && std::isalpha(static_cast<unsigned char>(chemin[0])))
      chemin.remove_prefix(2);
    if (auto i = chemin.find_last_of("\\/"); i != std::string_view::npos) chemin.remove_prefix(i + 1);
    return RE2::PartialMatch(chemin, fichier);
  }
};

#undef TAVELUNE_MOTS_SECRETS

}  // namespace outils

#include "outils/pwsh.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"

namespace outils {

std::optional<std::string> cheminPwsh() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidats;
  if (const auto path = plateforme::variable("PATH")) {
    for (const auto& d : commun::decouper(*path, ':'))
      if (!d.empty()) candidats.push_back(fs::path(d) / "pwsh");
  }
  if (const auto home = plateforme::variable("HOME")) candidats.push_back(fs::path(*home) / ".dotnet/tools/pwsh");
  for (const auto& c : candidats) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c.string();
  }
  if (plateforme::variable("TAVELUNE_PWSH_OBLIGATOIRE").value_or("") == "1")
    ADD_FAILURE() << "pwsh est exigé (TAVELUNE_PWSH_OBLIGATOIRE=1) mais introuvable";
  return std::nullopt;
}

RapportVerification verifierScripts(const std::string& pwsh,
                                    const std::vector<tavelune::ScriptEmbarque>& scripts) {
  DossierTemporaire dossier;
  plateforme::Commande cmd;
  cmd.programme = pwsh;
  cmd.arguments = {"-NoProfile", "-NonInteractive", "-File",
                   std::string(TAVELUNE_SOURCES) + "/tests/pwsh/verifier.ps1"};
  for (const auto& s : scripts) {
    const auto f = dossier.chemin() / (s.nom + ".ps1");
    ecrireFichier(f, s.texte);
    cmd.arguments.push_back(f.string());
  }
  auto r = plateforme::executerCapture(commun::Contexte::fond(), cmd);
  if (!r) return {false, r.error().texte()};
  return {r->fin.code == 0u && !r->fin.tue, r->octets};
}

}  // namespace outils

#include "analyses/powershell.hpp"

#include <algorithm>

#include "commun/texte.hpp"
#include "plateforme/systeme.hpp"

namespace tavelune {

std::string outilWindows(std::string_view nom) {
  std::string n(nom);
  std::replace(n.begin(), n.end(), '\\', plateforme::separateur);
  return plateforme::dossierSysteme32() + plateforme::separateur + n;
}

void sansConsole(plateforme::Commande& cmd) { cmd.drapeauxCreation |= plateforme::sansFenetreConsole; }

commun::Resultat<std::string> powershell(const commun::Contexte& ctx, std::string_view script) {
  plateforme::Commande cmd;
  cmd.programme = outilWindows("WindowsPowerShell\\v1.0\\powershell.exe");
  cmd.arguments = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command",
                   std::string(prefixePowerShell) + std::string(script)};
  sansConsole(cmd);
  auto r = plateforme::executerCapture(ctx, cmd);
  if (!r) return commun::echec(std::move(r.error()));
  std::string texte(commun::rogner(r->octets));
  // Un texte non vide l'emporte sur l'échec : c'est souvent le message de l'exception.
  if (!texte.empty()) return texte;
  if (auto err = r->fin.erreur()) return commun::echec(std::move(*err));
  return texte;
}

FonctionAnalyse psLecture(std::string script) {
  return [script = std::move(script)](const commun::Contexte& ctx, const std::string&) {
    return powershell(ctx, script);
  };
}

std::string decodeOEM(std::string_view octets) {
  if (commun::utf8Valide(octets)) return std::string(octets);
  return plateforme::decoderPageOEM(octets);
}

}  // namespace tavelune

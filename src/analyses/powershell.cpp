#include "analyses/powershell.hpp"

#include <algorithm>

#include "commun/texte.hpp"
#include "plateforme/systeme.hpp"

namespace tavelune {

std::string outilWindows(std::string_view nom) {
  std::string n(nom);
  std::replace(n.begin(), n.end(), '\\', plateforme::separateur);
  const std::string system32 = std::string("System32") + plateforme::separateur + n;
  const auto racine = plateforme::variable("SystemRoot");
  if (!racine) return system32;
  std::string r = *racine;
  if (!r.empty() && r.back() != plateforme::separateur) r.push_back(plateforme::separateur);
  return r + system32;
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
  std::string r;
  r.reserve(octets.size() + octets.size() / 4);
  for (const char o : octets) {
    const auto b = static_cast<unsigned char>(o);
    char32_t c;
    switch (b) {
      case 0x82: c = U'é'; break;
      case 0x83: c = U'â'; break;
      case 0x85: c = U'à'; break;
      case 0x87: c = U'ç'; break;
      case 0x88: c = U'ê'; break;
      case 0x8A: c = U'è'; break;
      case 0x8C: c = U'î'; break;
      case 0x90: c = U'É'; break;
      case 0x93: c = U'ô'; break;
      case 0x97: c = U'ù'; break;
      case 0xFF: c = U' '; break;  // espace insécable des pages OEM
      default: c = b < 0x80 ? b : U'?';
    }
    commun::ajouterUtf8(r, c);
  }
  return r;
}

}  // namespace tavelune

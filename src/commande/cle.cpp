// Le dossier de l'exécutable et la clé d'installation tirée de son nom de fichier.
#include "commande/commandes.hpp"
#include "commun/texte.hpp"
#include "plateforme/systeme.hpp"

namespace tavelune {

namespace {

// Dernier élément d'un chemin Windows (comme filepath.Base) : séparateurs \ et /, lecteur ôté.
std::string_view dernierElement(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    p.remove_prefix(2);
  while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.remove_suffix(1);
  if (p.empty()) return ".";
  const auto i = p.find_last_of("\\/");
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

bool motAscii(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Un caractère de la clé, lettre indifférente comme avec (?i) : A–H, J–N, P–Z, 2–9.
// Le repliement de casse d'Unicode fait aussi valoir ſ (U+017F) pour s et K (U+212A) pour k.
bool caractereCle(char32_t c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c == 0x17F) c = 'S';
  if (c == 0x212A) c = 'K';
  return (c >= 'A' && c <= 'H') || (c >= 'J' && c <= 'N') || (c >= 'P' && c <= 'Z') ||
         (c >= '2' && c <= '9');
}

// Majuscules comme strings.ToUpper pour ce que la clé peut contenir.
std::string majusculesCle(std::string_view cle) {
  std::string r;
  std::size_t i = 0;
  while (i < cle.size()) {
    const auto rune = commun::decoderRune(cle, i);
    char32_t c = rune.code;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    if (c == 0x17F) c = 'S';
    commun::ajouterUtf8(r, c);
    i += rune.longueur;
  }
  return r;
}

}  // namespace

// Reproduit « (?i)^tavelune-([A-HJ-NP-Z2-9]{24})\b.*\.exe$ » sans moteur d'expressions :
// la clé a une longueur fixe, la correspondance est donc unique.
std::string cleDuNom(std::string_view chemin) {
  const std::string_view nom = dernierElement(chemin);
  constexpr std::string_view prefixe = "tavelune-";
  if (nom.size() < prefixe.size() || !commun::egalSansCasse(nom.substr(0, prefixe.size()), prefixe)) return {};
  std::size_t pos = prefixe.size();
  const std::size_t debutCle = pos;
  for (int n = 0; n < 24; ++n) {
    if (pos >= nom.size()) return {};
    const auto r = commun::decoderRune(nom, pos);
    if (!r.valide || !caractereCle(r.code)) return {};
    pos += r.longueur;
  }
  const std::string_view cle = nom.substr(debutCle, pos - debutCle);
  // \b d'RE2 : frontière entre un octet de mot ASCII et un autre qui n'en est pas un.
  const bool avant = motAscii(static_cast<unsigned char>(nom[pos - 1]));
  const bool apres = pos < nom.size() && motAscii(static_cast<unsigned char>(nom[pos]));
  if (avant == apres) return {};
  const std::string_view reste = nom.substr(pos);
  // « .* » ne traverse pas de fin de ligne ; « \.exe$ » finit le texte.
  if (reste.find('\n') != std::string_view::npos) return {};
  if (reste.size() < 4 || !commun::egalSansCasse(reste.substr(reste.size() - 4), ".exe")) return {};
  return majusculesCle(cle);
}

std::string dossierExe() {
  const auto chemin = plateforme::cheminExecutable();
  if (!chemin || chemin->empty()) return ".";
  const auto i = chemin->find_last_of(plateforme::separateur == '\\' ? "\\/" : "/");
  if (i == std::string::npos) return ".";
  if (i == 0) return chemin->substr(0, 1);
  // « C:\ » garde son séparateur, comme filepath.Dir.
  if (i == 2 && (*chemin)[1] == ':') return chemin->substr(0, 3);
  return chemin->substr(0, i);
}

}  // namespace tavelune

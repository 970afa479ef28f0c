// Masquage des secrets : égal à RE2 sur l'UTF-8 valide, sans plantage ni variation sur le reste.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analyses/masquage.hpp"
#include "commun/texte.hpp"
#include "outils/masquage_re2.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  static const outils::MasquageRe2 ref;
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

// Les lecteurs d'entrées venues du dehors : JSON, Base64, hexadécimal, instants, durées.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commun/duree.hpp"
#include "commun/encodage.hpp"
#include "commun/instant.hpp"
#include "commun/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  if (auto v = commun::json::lireUneValeur(texte)) {
    commun::json::Lecteur l(v->valeur);
    (void)l.texte("a");
    (void)l.entier("b");
    (void)l.octets("c");
    (void)l.instant("d");
    (void)l.booleen("e");
    (void)commun::json::ecrire(v->valeur);
  }
  (void)commun::json::lireTexte(texte);
  if (auto o = commun::deBase64(texte)) {
    if (commun::base64(*o).size() > texte.size() + 4) __builtin_trap();
  }
  (void)commun::deHex(texte);
  if (auto i = commun::lireRfc3339(texte)) (void)commun::texteRfc3339(*i);
  if (auto d = commun::lireDuree(texte)) {
    // Ce qui s'écrit doit se relire à l'identique.
    auto relu = commun::lireDuree(commun::texteDuree(*d));
    if (!relu || *relu != *d) __builtin_trap();
  }
  return 0;
}

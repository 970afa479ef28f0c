// La lecture rapide des en-têtes face à Beast sur les mêmes octets : même verdict, mêmes champs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outils/entete_beast.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  // Un début de requête bien formée devant les octets tirés : le fuzz va au-delà de la méthode.
  const std::string_view brut(reinterpret_cast<const char*>(donnees), taille);
  const std::string avecDebut = "POST /op/run HTTP/1.1\r\n" + std::string(brut);
  for (const std::string_view octets : {brut, std::string_view(avecDebut)}) {
    const std::string d = essais::desaccordEntete(octets);
    if (!d.empty()) {
      std::fprintf(stderr, "désaccord : %s\n", d.c_str());
      std::abort();
    }
  }
  return 0;
}

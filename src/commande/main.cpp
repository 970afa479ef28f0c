// Point d'entrée seulement : tout le reste est dans la bibliothèque, testée à part.
#include "commande/commandes.hpp"
#include "plateforme/systeme.hpp"

int main(int argc, char** argv) {
  const auto ligne = plateforme::argumentsProgramme(argc, argv);
  tavelune::sansArgument = ligne.size() == 1;
  return tavelune::entree(ligne);
}

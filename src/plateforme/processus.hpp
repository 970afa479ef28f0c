// Processus enfants : programme, arguments, environnement, sorties capturées ensemble,
// pas d'entrée standard, pas de fenêtre de console, tués (avec leur arbre) quand le contexte finit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/contexte.hpp"
#include "commun/erreur.hpp"

namespace plateforme {

// Drapeau de création Windows qui ne donne pas de fenêtre de console (CREATE_NO_WINDOW).
inline constexpr std::uint32_t sansFenetreConsole = 0x08000000;

struct Commande {
  std::string programme;                 // chemin du programme
  std::vector<std::string> arguments;    // sans le nom du programme
  // Variables remplacées ou ajoutées dans l'environnement hérité (le reste est hérité tel quel).
  std::vector<std::pair<std::string, std::string>> variables;
  std::uint32_t drapeauxCreation = 0;    // drapeaux de CreateProcess ; ignorés hors de Windows
  // Après la fin du processus, combien de temps lire encore ce que ses descendants écrivent
  // dans les sorties héritées avant de les fermer.
  std::chrono::milliseconds delaiVidange{3000};
  // Quand le contexte finit : tuer tout l'arbre (vrai) ou seulement le processus.
  bool tuerArbre = true;
};

struct Fin {
  std::optional<std::uint32_t> code;  // code de sortie ; absent si tué par un signal
  bool tue = false;                   // tué parce que le contexte a fini
  bool sortieCoupee = false;          // sorties fermées par le délai de vidange
  std::optional<commun::Erreur> erreurContexte;  // l'erreur du contexte quand tue
  std::optional<int> signal;          // signal qui l'a tué (POSIX)
  // Échec du déroulement au sens du système : code non nul, signal, ou processus tué.
  // Texte : « code de sortie N », « tué par le signal N », enveloppant l'erreur du contexte si tué.
  commun::Echec erreur() const;
};

// Reçoit les octets des deux sorties, dans l'ordre d'arrivée ; appelé d'un seul fil à la fois.
using Recepteur = std::function<void(std::string_view)>;

// Lance et attend. L'échec du démarrage est l'erreur renvoyée, avec le texte du système ;
// un contexte déjà terminé ne lance rien et son erreur est enveloppée dans celle renvoyée.
commun::Resultat<Fin> executer(const commun::Contexte& ctx, const Commande& cmd,
                               const Recepteur& recepteur);
// Variante aux deux sorties séparées, chacune à son récepteur (l'ordre entre elles est perdu).
commun::Resultat<Fin> executer(const commun::Contexte& ctx, const Commande& cmd,
                               const Recepteur& surSortie, const Recepteur& surErreur);

// Raccourci : tout ce qui est écrit est gardé dans un seul tampon.
struct Sortie {
  std::string octets;
  Fin fin;
};
commun::Resultat<Sortie> executerCapture(const commun::Contexte& ctx, const Commande& cmd);

// Raccourci : chaque sortie gardée à part.
struct SortiesSeparees {
  std::string sortie;
  std::string erreur;
  Fin fin;
};
commun::Resultat<SortiesSeparees> executerSepare(const commun::Contexte& ctx, const Commande& cmd);

// Ligne de commande Windows que CommandLineToArgvW et le CRT redécoupent en `programme`
// puis `arguments` à l'identique (guillemets, barres obliques inverses doublées devant un guillemet).
std::string ligneCommandeWindows(std::string_view programme, const std::vector<std::string>& arguments);

}  // namespace plateforme

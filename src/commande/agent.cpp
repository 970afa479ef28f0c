#include "commande/commandes.hpp"
#include "commun/drapeaux.hpp"
#include "commun/reglages.hpp"
#include "plateforme/flux.hpp"

namespace tavelune {

using namespace std::chrono_literals;

commun::Echec agent(const Mots& args) {
  commun::Drapeaux drapeaux("agent", &plateforme::fluxErreur());
  drapeaux.texte("relais", commun::reglages::relaisParDefaut, "adresse du relais");
  drapeaux.texte("jeton", commun::reglages::jetonAgentIntegre, "jeton agent");
  drapeaux.duree("duree", 4h, "durée maximale de la session (24h au plus)");
  drapeaux.booleen("shell", false, "autorise les commandes PowerShell libres");
  drapeaux.booleen("bureau", false, "autorise à voir l'écran et à y cliquer ou taper");
  drapeaux.booleen("oui", false, "ne pas demander l'accord (lancement par un technicien)");
  if (auto r = drapeaux.analyser(args); !r) return r.error();
  return pasEncoreDisponible("agent");
}

}  // namespace tavelune

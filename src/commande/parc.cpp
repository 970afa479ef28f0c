// Commandes du service du parc.
#include "commande/commandes.hpp"
#include "commun/drapeaux.hpp"
#include "commun/reglages.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/systeme.hpp"

namespace parc {

using tavelune::pasEncoreDisponible;

commun::Echec installer(const Mots& args) {
  const auto chemin = plateforme::cheminExecutable();
  commun::Drapeaux drapeaux("installer", &plateforme::fluxErreur());
  auto& cle = drapeaux.texte("cle", chemin ? tavelune::cleDuNom(*chemin) : std::string(),
                             "clé d'installation du client");
  auto& relais = drapeaux.texte("relais", commun::reglages::relaisParc, "adresse du relais");
  auto& releve = drapeaux.booleen("releve", false, "usage interne");
  if (auto r = drapeaux.analyser(args); !r) return r.error();
  if (releve) {
    // La copie élevée par « runas » a sa propre console : la fenêtre la remplace.
    plateforme::quitterConsoleSiSeul();
    return InstallerAvecFenetre(relais, cle, true);
  }
  return pasEncoreDisponible("installer");
}

commun::Echec desinstaller(const Mots& args) {
  commun::Drapeaux drapeaux("desinstaller", &plateforme::fluxErreur());
  auto& silencieux = drapeaux.booleen("silencieux", false, "sans fenêtre, en administrateur");
  auto& releve = drapeaux.booleen("releve", false, "usage interne");
  if (auto r = drapeaux.analyser(args); !r) return r.error();
  if (silencieux) return pasEncoreDisponible("desinstaller");
  // Lancé d'un double-clic ou élevé par « runas » : la fenêtre remplace la console ; depuis un
  // shell, la console reste celle du shell.
  plateforme::quitterConsoleSiSeul();
  return RetirerAvecFenetre(releve);
}

commun::Echec LancerService() { return pasEncoreDisponible("service"); }
commun::Echec Session(const std::string&) { return pasEncoreDisponible("session"); }

commun::Echec InstallerAvecFenetre(const std::string&, const std::string&, bool) {
  return commun::Erreur("l'installation par la fenêtre n'est pas encore disponible dans cette version");
}

commun::Echec RetirerAvecFenetre(bool) {
  return commun::Erreur("la désinstallation par la fenêtre n'est pas encore disponible dans cette version");
}

}  // namespace parc

#include "commande/commandes.hpp"
#include "commun/drapeaux.hpp"
#include "commun/format.hpp"
#include "commun/instant.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/systeme.hpp"

namespace tavelune {

commun::Echec rapport(const Mots& args) {
  // Nom d'hôte et heure pris avant les drapeaux : le nom par défaut est celui du lancement.
  const auto d = commun::decouperLocal(std::chrono::system_clock::now());
  const std::string nom = commun::f("tavelune-%s-%s.txt", plateforme::nomMachine(),
                                    commun::f("%04d%02d%02d-%02d%02d", d.annee, d.mois, d.jour,
                                              d.heure, d.minute));
  commun::Drapeaux drapeaux("rapport", &plateforme::fluxErreur());
  drapeaux.texte("sortie", dossierExe() + plateforme::separateur + nom, "fichier produit");
  if (auto r = drapeaux.analyser(args); !r) return r.error();
  return pasEncoreDisponible("rapport");
}

}  // namespace tavelune

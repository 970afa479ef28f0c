#include "analyses/catalogue.hpp"
#include "commande/commandes.hpp"
#include "commun/drapeaux.hpp"
#include "commun/format.hpp"
#include "commun/instant.hpp"
#include "commun/versions.hpp"
#include "plateforme/fichier_prive.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/systeme.hpp"

namespace tavelune {

commun::Echec rapport(const Mots& args) {
  // Nom d'hôte et heure pris avant les drapeaux : le nom par défaut est celui du lancement.
  const std::string hote = plateforme::nomMachine();
  const auto d = commun::decouperLocal(std::chrono::system_clock::now());
  const std::string nom = commun::f("tavelune-%s-%s.txt", hote,
                                    commun::f("%04d%02d%02d-%02d%02d", d.annee, d.mois, d.jour,
                                              d.heure, d.minute));
  commun::Drapeaux drapeaux("rapport", &plateforme::fluxErreur());
  std::string& sortie = drapeaux.texte("sortie", dossierExe() + plateforme::separateur + nom, "fichier produit");
  if (auto r = drapeaux.analyser(args); !r) return r.error();

  plateforme::ecrireSortie("Inventaire en cours, une à deux minutes…\n");
  const std::string quand = commun::texteRfc3339Secondes(commun::Instant::maintenant());
  // Chaque analyse garde sa propre limite ; le rapport lui-même n'en a pas.
  std::string texte = commun::f("Tave'Lune %s — %s — %s\n", commun::versionOutil, hote, quand) +
                      Inventaire(commun::Contexte::fond());
  // Les secrets ne sont pas masqués : le fichier reste sur la machine, lisible de son seul auteur.
  if (auto err = plateforme::ecrireFichierPrive(sortie, texte)) return err;
  plateforme::ecrireSortie(commun::f("Rapport écrit : %s\n", sortie));
  return std::nullopt;
}

}  // namespace tavelune

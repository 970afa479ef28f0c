#include <memory>
#include <ostream>

#include "commande/commandes.hpp"
#include "commun/contexte.hpp"
#include "commun/drapeaux.hpp"
#include "commun/duree.hpp"
#include "commun/format.hpp"
#include "commun/reglages.hpp"
#include "commun/texte.hpp"
#include "commun/versions.hpp"
#include "plateforme/fichier_prive.hpp"
#include "plateforme/flux.hpp"
#include "plateforme/interruption.hpp"
#include "plateforme/systeme.hpp"
#include "relais/agent.hpp"

namespace tavelune {

using namespace std::chrono_literals;

namespace {

inline constexpr commun::Duree dureeMax = 24h;

bool accordDonne(std::string_view reponse) {
  const std::string r = commun::minusculesAscii(commun::rogner(reponse));
  return r == "o" || r == "oui";
}

}  // namespace

commun::Echec agent(const Mots& args) {
  commun::Drapeaux drapeaux("agent", &plateforme::fluxErreur());
  auto& relais = drapeaux.texte("relais", commun::reglages::relaisParDefaut, "adresse du relais");
  auto& jeton = drapeaux.texte("jeton", commun::reglages::jetonAgentIntegre, "jeton agent");
  auto& duree = drapeaux.duree("duree", 4h, "durée maximale de la session (24h au plus)");
  auto& shell = drapeaux.booleen("shell", false, "autorise les commandes PowerShell libres");
  auto& bureau = drapeaux.booleen("bureau", false, "autorise à voir l'écran et à y cliquer ou taper");
  auto& oui = drapeaux.booleen("oui", false, "ne pas demander l'accord (lancement par un technicien)");
  if (auto r = drapeaux.analyser(args); !r) return r.error();

  commun::Duree limite = duree;
  if (limite > dureeMax) limite = dureeMax;
  if (limite <= commun::Duree::zero()) limite = dureeSessionParDefaut;
  std::string jetonAgent = jeton;
  if (jetonAgent.empty()) jetonAgent = plateforme::variable("TAVELUNE_JETON_AGENT").value_or("");

  std::string annonce = commun::f("Tave'Lune %s — accès à distance pour analyse de %s\n\n", commun::versionOutil,
                                  plateforme::nomMachine());
  annonce += "Un technicien Korvalis va pouvoir analyser cette machine à distance :\n";
  annonce += "  - lecture seule : logiciels, services, bases de données, dossiers et fichiers ;\n";
  if (shell) annonce += "  - ET exécution de commandes PowerShell (option -shell) ;\n";
  if (bureau) annonce += "  - ET voir l'écran de cette session, y cliquer et y taper (option -bureau) ;\n";
  annonce += commun::f("  - pendant %s au plus ; fermer cette fenêtre coupe l'accès immédiatement ;\n",
                       commun::texteDuree(limite));
  annonce += "  - chaque demande s'affiche ici et est notée dans tavelune-journal.txt.\n";
  plateforme::ecrireSortie(annonce);

  if (!oui) {
    plateforme::ecrireSortie("\nAutorisez-vous cet accès ? (o/N) ");
    if (!accordDonne(plateforme::lireLigne())) {
      plateforme::ecrireSortie("Accès refusé, rien n'a été fait.\n");
      pause();
      return std::nullopt;
    }
  }
  plateforme::ecrireSortie("\n");

  // Sans journal possible, la session a lieu quand même.
  const std::string separateur(1, plateforme::separateur);
  auto journal = plateforme::ouvrirAjoutPrive(dossierExe() + separateur + "tavelune-journal.txt");
  std::unique_ptr<std::ostream> fichier = journal ? std::move(*journal) : nullptr;

  Agent a;
  a.Relais = relais;
  a.Jeton = jetonAgent;
  a.Duree = limite;
  a.Shell = shell;
  a.Bureau = bureau;
  a.Console = &plateforme::fluxSortie();
  a.Journal = fichier.get();

  commun::Echec e;
  {
    auto session = commun::avecAnnulation(commun::Contexte::fond());
    // Ctrl+C termine la session dans l'ordre : l'adieu au relais part, puis la commande rend la main.
    plateforme::CaptureInterruption interruption([&session] { session.annuler(); });
    e = a.Lancer(session);
    if (!e) pause();
  }
  return e;
}

}  // namespace tavelune

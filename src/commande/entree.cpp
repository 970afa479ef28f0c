#include <functional>
#include <map>

#include "commande/commandes.hpp"
#include "commun/format.hpp"
#include "commun/reglages.hpp"
#include "commun/texte.hpp"
#include "commun/versions.hpp"
#include "plateforme/systeme.hpp"

namespace tavelune {

bool sansArgument = false;

namespace {

// Gardé avec un saut de ligne à chaque bout, rognés avant tout usage.
constexpr std::string_view usageBrut = R"(
Tave'Lune 0.3.1

  tavelune [-duree 4h] [-shell] [-bureau] [-oui]
                                          accès à distance pour analyse (lecture seule par défaut)
  tavelune installer -cle CLÉ             installe le service du parc, en administrateur (docs/parc.md)
  tavelune desinstaller [-silencieux]     retire le service de ce poste
  tavelune rapport [-sortie fichier]      inventaire local dans un fichier, sans réseau
  tavelune relais -addr 127.0.0.1:8190    relais (variables TAVELUNE_JETON_AGENT et TAVELUNE_JETON_OPERATEUR)
  tavelune jeton                          opérateur : enregistre son jeton opérateur sur ce poste
  tavelune sessions                       agents connectés (TAVELUNE_RELAIS, TAVELUNE_JETON_OPERATEUR)
  tavelune lancer CODE ACTION [ARG]       lance une analyse ; ACTION « aide » pour la liste
)";

using Gestionnaire = std::function<commun::Echec(const Mots&)>;

commun::Echec aide(const Mots&) {
  plateforme::ecrireSortie(std::string(texteUsage()) + "\n");
  return std::nullopt;
}

const std::map<std::string, Gestionnaire, std::less<>>& tableCommandes() {
  static const std::map<std::string, Gestionnaire, std::less<>> table = {
      {"agent", agent},
      {"rapport", rapport},
      {"relais", relais},
      {"jeton", [](const Mots&) { return poserJeton(); }},
      {"sessions", [](const Mots&) { return sessions(); }},
      {"lancer", lancer},
      {"installer", parc::installer},
      {"desinstaller", parc::desinstaller},
      {"service", [](const Mots&) { return parc::LancerService(); }},
      {"session", [](const Mots& reste) { return parc::Session(commun::joindre(reste, " ")); }},
      {"version",
       [](const Mots&) -> commun::Echec {
         plateforme::ecrireSortie(std::string(commun::versionParc) + "\n");
         return std::nullopt;
       }},
      {"aide", aide},
      {"help", aide},
  };
  return table;
}

}  // namespace

std::string_view texteUsage() { return commun::rogner(usageBrut); }

commun::Erreur pasEncoreDisponible(std::string_view commande) {
  return commun::erreurf("la commande %q n'est pas encore disponible dans cette version", commande);
}

void pause() {
  if (!sansArgument) return;
  plateforme::ecrireSortie("\nAppuyez sur Entrée pour fermer.");
  (void)plateforme::lireLigne();
}

int entree(const Mots& ligne) {
  Mots mots(ligne.empty() ? ligne.begin() : ligne.begin() + 1, ligne.end());
  std::string commande = "agent";
  if (!mots.empty() && !commun::commencePar(mots.front(), "-")) {
    commande = mots.front();
    mots.erase(mots.begin());
  }

  const auto chemin = plateforme::cheminExecutable();
  if (chemin && sansArgument && std::string_view(commun::reglages::jetonAgentIntegre).empty()) {
    // Double-clic : installation par la fenêtre, la clé tirée du nom du fichier ; la console que
    // Windows a ouverte pour le programme disparaît avant elle.
    plateforme::quitterConsoleSiSeul();
    const auto err = parc::InstallerAvecFenetre(commun::reglages::relaisParc, cleDuNom(*chemin), false);
    return err ? 1 : 0;
  }

  commun::Echec err;
  const auto& table = tableCommandes();
  if (const auto it = table.find(commande); it != table.end()) {
    err = it->second(mots);
  } else {
    err = commun::erreurf("commande inconnue %q\n\n%s", commande, texteUsage());
  }
  if (!err) return 0;
  if (err->sorte() == commun::Sorte::sortie) return err->code();  // déjà dit par l'analyseur de drapeaux
  // Le texte peut venir d'un pair (message du relais, erreur d'un agent) : assaini avant d'être montré.
  plateforme::ecrireErreur("Erreur : " + commun::assainir(err->texte()) + "\n");
  pause();
  return 1;
}

}  // namespace tavelune

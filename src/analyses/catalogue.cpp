#include "analyses/catalogue.hpp"

#include "analyses/fichiers.hpp"
#include "commun/format.hpp"

namespace tavelune {

namespace {

// La signature des analyses : choisit la bonne surcharge quand une fonction en a plusieurs.
using Signature = commun::Resultat<std::string> (*)(const commun::Contexte&, const std::string&);

std::vector<Analyse> construireCatalogue() {
  const auto script = [](std::string_view nom) { return psLecture(std::string(scriptAnalyse(nom))); };
  return {
      {"systeme", "Système, mémoire, processeur, démarrage, domaine", script("systeme")},
      {"disques", "Volumes et espace libre", script("disques")},
      {"logiciels", "Logiciels installés (éditeur, version, dossier)", script("logiciels")},
      {"services", "Services Windows (état, démarrage, exécutable)", script("services")},
      {"processus", "Processus en cours (mémoire, chemin)", script("processus")},
      {"ports", "Ports en écoute et processus associés", script("ports")},
      {"sql", "Instances SQL Server, bases et tailles", script("sql")},
      {"odbc", "Sources de données ODBC et pilotes", script("odbc")},
      {"partages", "Partages réseau et lecteurs mappés (arg facultatif : nom d'une autre machine)",
       static_cast<Signature>(partages)},
      {"voisins",
       "Autres machines : ordinateurs de l'Active Directory, contrôleurs de domaine, voisins réseau",
       script("voisins")},
      {"taches", "Tâches planifiées hors Microsoft", script("taches")},
      {"reseau", "Adresses IP, passerelle, DNS, proxy", script("reseau")},
      {"web", "Sites IIS et pools d'applications (si IIS est installé)", script("web")},
      {"dossier", "Contenu d'un dossier (arg : chemin)", static_cast<Signature>(listerDossier)},
      {"chercher", "Fichiers dont le nom correspond (arg : racine|motif, ex. D:\\|*.mdb)",
       static_cast<Signature>(chercherFichiers)},
      {"lire", "Début d'un fichier texte, 256 Ko au plus (arg : chemin)", static_cast<Signature>(lireFichier)},
  };
}

}  // namespace

const std::vector<Analyse>& catalogue() {
  static const std::vector<Analyse> c = construireCatalogue();
  return c;
}

const Analyse* TrouverAnalyse(std::string_view nom) {
  for (const auto& a : catalogue())
    if (a.Nom == nom) return &a;
  return nullptr;
}

std::string Inventaire(const commun::Contexte& ctx, commun::Horloge::duration delaiAnalyse) {
  if (delaiAnalyse <= commun::Horloge::duration::zero()) delaiAnalyse = delaiAnalyseInventaire;
  std::string texte;
  for (const auto nom : ordreInventaire) {
    const Analyse* a = TrouverAnalyse(nom);
    if (!a) continue;  // impossible : l'ordre ne cite que des entrées du catalogue
    texte += commun::f("\n===== %s : %s =====\n", a->Nom, a->Description);
    // L'échéance de l'appelant vaut toujours : le contexte dérivé la garde.
    const auto sous = commun::avecDelai(ctx, delaiAnalyse);
    auto r = a->Fonction(sous, std::string());
    if (r) texte += *r + "\n";
    else texte += commun::f("(échec : %v)\n", r.error());
  }
  return texte;
}

}  // namespace tavelune

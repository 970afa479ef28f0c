// Fichiers et dossiers réservés à leur propriétaire (rapport local, journal, jeton, captures d'écran).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "commun/erreur.hpp"

namespace plateforme {

// Écrit `contenu` d'un seul tenant : crée le fichier (mode 0600 hors de Windows, où ce mode
// n'a pas d'équivalent direct) ou remplace son contenu (son mode est alors gardé).
// L'erreur est celle du système, avec le chemin. Pour un chemin choisi par la personne (le
// rapport) : dans un dossier que d'autres peuvent écrire, passer par DossierPrive.
commun::Echec ecrireFichierPrive(const std::string& chemin, std::string_view contenu);

// Ouvre le fichier pour écrire à sa fin (créé en 0600 s'il manque, lignes anciennes gardées).
// Chaque ligne finie part aussitôt sur le disque : un journal doit survivre à un arrêt brutal.
commun::Resultat<std::unique_ptr<std::ostream>> ouvrirAjoutPrive(const std::string& chemin);

// Un dossier à l'utilisateur qui lance le programme, vérifié puis gardé ouvert : un vrai dossier
// (ni lien ni point d'analyse), dont il est le propriétaire et, hors de Windows, sans aucun droit
// pour le groupe ni les autres (0700). Sous Windows, le propriétaire admis est l'utilisateur ou
// le propriétaire par défaut de ce qu'il crée (le groupe Administrateurs d'un processus élevé).
// Les fichiers s'y créent par rapport au dossier ouvert : un nom changé ou un lien planté après
// la vérification ne détourne rien.
class DossierPrive {
 public:
  // `base` est un dossier de confiance qui existe (le dossier personnel) : suivi s'il est un lien,
  // jamais vérifié. Chaque élément de `sous` (un nom seul) est pris dans le précédent, créé en 0700
  // s'il manque, puis vérifié ; un refus dit quoi faire. `sous` n'est jamais vide.
  static commun::Resultat<DossierPrive> ouvrir(const std::string& base, std::initializer_list<std::string_view> sous);

  DossierPrive(DossierPrive&& autre) noexcept;
  DossierPrive& operator=(DossierPrive&& autre) noexcept;
  DossierPrive(const DossierPrive&) = delete;
  DossierPrive& operator=(const DossierPrive&) = delete;
  ~DossierPrive();

  // `base` et les éléments joints par le séparateur du système.
  const std::string& chemin() const { return chemin_; }
  std::string cheminDe(std::string_view nom) const;

  // Crée le fichier `nom` (un nom seul) de façon exclusive, en 0600, sans suivre de lien : faux,
  // sans rien toucher, si ce nom existe déjà (fichier, lien ou autre). Un fichier à moitié écrit
  // est retiré.
  commun::Resultat<bool> creerFichier(std::string_view nom, std::string_view contenu) const;

  // Remplace le fichier `nom` : un temporaire créé de façon exclusive dans ce dossier, écrit,
  // vidé sur le disque, puis renommé par-dessus. Un lien planté à sa place est remplacé, sa
  // cible reste intacte.
  commun::Echec remplacerFichier(std::string_view nom, std::string_view contenu) const;

 private:
  DossierPrive(std::string chemin, std::intptr_t poignee) : chemin_(std::move(chemin)), poignee_(poignee) {}
  void fermer();
  std::string chemin_;
  std::intptr_t poignee_ = -1;  // descripteur POSIX ou HANDLE Windows du dossier
};

}  // namespace plateforme

// Fichiers et dossiers : liste détaillée d'un dossier, lecture du début d'un fichier, parcours
// d'une arborescence sans jamais suivre les liens.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commun/erreur.hpp"

namespace plateforme {

// Ce que le système dit d'une entrée, sans suivre un lien qu'elle serait.
struct Details {
  bool dossier = false;  // un vrai dossier ; un lien vers un dossier n'en est pas un
  bool lien = false;     // lien symbolique ou point de jonction : jamais suivi
  std::uint64_t taille = 0;
  std::chrono::system_clock::time_point modification;
};

struct EntreeDossier {
  std::string nom;
  std::optional<Details> details;  // absent quand ils n'ont pu être lus
};

// Les entrées d'un dossier (sans « . » ni « .. »), triées par nom dans l'ordre des octets.
// Toute erreur, même après quelques entrées lues, est rendue avec le texte du système.
commun::Resultat<std::vector<EntreeDossier>> lireDossier(const std::string& chemin);

// Un fichier ouvert en lecture seule, fermé à la destruction.
class FichierLu {
 public:
  static commun::Resultat<FichierLu> ouvrir(const std::string& chemin);
  FichierLu(FichierLu&& autre) noexcept;
  FichierLu& operator=(FichierLu&& autre) noexcept;
  FichierLu(const FichierLu&) = delete;
  FichierLu& operator=(const FichierLu&) = delete;
  ~FichierLu();

  commun::Resultat<Details> details() const;
  // Chemin du fichier réellement ouvert (liens suivis, nom long). Une erreur quand le système ne
  // peut le dire (chemin trop long, fichier supprimé, volume sans nom) : à l'appelant de refuser.
  commun::Resultat<std::string> cheminFinal() const;
  // Lit jusqu'à `maximum` octets depuis la position courante ; moins seulement en fin de fichier.
  commun::Resultat<std::string> lire(std::size_t maximum);

 private:
  FichierLu(std::string chemin, std::intptr_t poignee) : chemin_(std::move(chemin)), poignee_(poignee) {}
  void fermer();
  std::string chemin_;
  std::intptr_t poignee_ = -1;  // descripteur POSIX ou HANDLE Windows
};

// Parcours en profondeur : la racine d'abord, puis les entrées de chaque dossier dans l'ordre des
// octets de leurs noms ; un lien est donné comme entrée mais jamais descendu. Pile explicite : la
// profondeur de l'arborescence ne pèse pas sur la pile d'appels.
class Parcours {
 public:
  explicit Parcours(std::string racine);
  ~Parcours();
  Parcours(const Parcours&) = delete;
  Parcours& operator=(const Parcours&) = delete;

  // Passe à l'étape suivante : une entrée, ou le rapport d'une erreur (racine absente, dossier
  // dont le contenu ne peut être lu, qui a déjà été donné comme entrée). Faux à la fin.
  bool avancer();
  // L'erreur de l'étape courante ; rien pour une entrée.
  const commun::Echec& erreur() const;
  // Dernier élément du chemin (pour la racine, celui de son chemin).
  std::string_view nom() const;
  // La racine jointe au chemin relatif de l'entrée.
  const std::string& chemin();
  // Vrai dossier (non lien) : il sera descendu.
  bool estDossier();
  // Les détails de l'entrée, lus au besoin ; rien s'ils ne peuvent l'être.
  std::optional<Details> details();

 private:
  struct Etat;
  std::unique_ptr<Etat> e_;
};

}  // namespace plateforme

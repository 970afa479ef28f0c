// Drapeaux de la ligne de commande, avec le comportement exact du paquet flag de Go :
// mêmes formes (-x, --x, -x=v, -x v), mêmes messages anglais, même liste d'aide,
// -h et -help, code de sortie 0 pour l'aide et 2 pour un drapeau invalide.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commun/duree.hpp"
#include "commun/erreur.hpp"

namespace commun {

class Drapeaux {
 public:
  // `sortieErreur` nul : std::cerr. Le flux doit vivre aussi longtemps que l'objet.
  explicit Drapeaux(std::string nom, std::ostream* sortieErreur = nullptr);
  Drapeaux(const Drapeaux&) = delete;
  Drapeaux& operator=(const Drapeaux&) = delete;
  Drapeaux(Drapeaux&&) = default;
  Drapeaux& operator=(Drapeaux&&) = default;

  // Chaque référence reste valable tant que l'objet vit (même après un déplacement) ;
  // elle tient la valeur par défaut jusqu'à l'analyse. Un nom déjà pris, commençant par
  // « - » ou contenant « = » est une faute de programmation : message puis std::abort.
  std::string& texte(std::string nom, std::string defaut, std::string aide);
  bool& booleen(std::string nom, bool defaut, std::string aide);
  Duree& duree(std::string nom, Duree defaut, std::string aide);
  std::int64_t& entier(std::string nom, std::int64_t defaut, std::string aide);

  // Analyse les mots ; rend les mots restants (à partir du premier qui n'est pas un drapeau).
  // -h / -help (non définis) : l'aide sur le flux d'erreur et Erreur(Sorte::sortie, code 0).
  // Drapeau invalide : le message, l'aide, et Erreur(message, Sorte::sortie, code 2).
  Resultat<std::vector<std::string>> analyser(const std::vector<std::string>& mots);

  // Vrai si le drapeau a été donné sur la ligne de commande (flag.Visit de Go).
  bool defini(std::string_view nom) const;

  // La liste des drapeaux, triés par nom (flag.PrintDefaults de Go).
  void imprimerDefauts(std::ostream& sortie) const;
  // « Usage of NOM: » puis la liste (l'aide par défaut de Go).
  void imprimerUsage(std::ostream& sortie) const;

  const std::string& nom() const { return nom_; }

 private:
  using Contenu = std::variant<std::string, bool, Duree, std::int64_t>;
  struct Drapeau {
    std::string aide;
    std::string defaut;  // texte de la valeur par défaut, figé à la définition (DefValue)
    Contenu valeur;
  };

  Drapeau& definir(std::string nom, std::string aide, Contenu defaut);
  std::ostream& sortie() const;
  Erreur echouer(std::string message);
  // Un mot ; vrai si c'était un drapeau et que l'analyse continue.
  Resultat<bool> analyserUn(const std::vector<std::string>& mots, std::size_t& pos);

  std::string nom_;
  std::ostream* sortieErreur_;
  // Le unique_ptr garde les références stables quoi qu'il arrive à la table.
  std::map<std::string, std::unique_ptr<Drapeau>, std::less<>> drapeaux_;
  std::set<std::string, std::less<>> definis_;
};

}  // namespace commun

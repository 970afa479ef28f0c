// Erreurs comme valeurs : un texte français et, quand elle en enveloppe une autre (%w), sa cause.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace commun {

// Ce qu'un appelant peut chercher dans une chaîne d'erreurs.
enum class Sorte {
  ordinaire,
  annulation,     // contexte annulé
  delaiDepasse,   // échéance du contexte passée
  http,           // statut HTTP inattendu ; code() le donne
  sortie,         // fin de processus déjà annoncée (aide des drapeaux, drapeau invalide) ; code() = code de sortie
};

class Erreur {
 public:
  explicit Erreur(std::string texte, Sorte sorte = Sorte::ordinaire, int code = 0)
      : texte_(std::move(texte)), sorte_(sorte), code_(code) {}

  // Nouvelle erreur qui garde `cause` attachée (équivalent du %w).
  Erreur(std::string texte, Erreur cause)
      : texte_(std::move(texte)), cause_(std::make_shared<const Erreur>(std::move(cause))) {}

  const std::string& texte() const { return texte_; }
  Sorte sorte() const { return sorte_; }
  int code() const { return code_; }
  const Erreur* cause() const { return cause_.get(); }

  // Première erreur de la chaîne (elle-même comprise) de la sorte demandée.
  const Erreur* chercher(Sorte s) const;
  bool est(Sorte s) const { return chercher(s) != nullptr; }
  // Vrai si la chaîne contient une annulation ou une échéance passée.
  bool estFinContexte() const { return est(Sorte::annulation) || est(Sorte::delaiDepasse); }
  // Statut HTTP porté par la chaîne, s'il y en a un.
  std::optional<int> statutHTTP() const;

 private:
  std::string texte_;
  Sorte sorte_ = Sorte::ordinaire;
  int code_ = 0;
  std::shared_ptr<const Erreur> cause_;
};

template <class T>
using Resultat = std::expected<T, Erreur>;

// Pour une fonction sans valeur : std::nullopt quand tout va bien.
using Echec = std::optional<Erreur>;

inline std::unexpected<Erreur> echec(Erreur e) { return std::unexpected<Erreur>(std::move(e)); }

}  // namespace commun

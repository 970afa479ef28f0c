// Contextes à la manière de Go : annulation qui descend du parent aux enfants, échéances,
// attentes qui finissent tôt et rappels pour interrompre un processus ou un transfert bloqué.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "commun/erreur.hpp"

namespace commun {

using Horloge = std::chrono::steady_clock;

namespace detail {
struct EtatContexte;
}

class Contexte {
 public:
  // Le contexte de fond : jamais annulé, sans échéance.
  Contexte();
  static Contexte fond() { return Contexte(); }

  bool termine() const;
  // Pourquoi il s'est terminé (annulation ou échéance) ; rien tant qu'il court.
  Echec erreur() const;
  std::optional<Horloge::time_point> echeance() const;

  // Attend `d` ; faux si le contexte s'est terminé avant.
  bool attendre(Horloge::duration d) const;
  bool attendreJusqua(Horloge::time_point t) const;
  // Attend la fin du contexte (sans fin pour le contexte de fond).
  void attendreFin() const;

  // Rappel appelé une fois, sur le fil qui termine le contexte (ou tout de suite s'il l'est déjà).
  // Le détruire le retire ; si le rappel tourne à ce moment, la destruction attend qu'il finisse.
  class Rappel {
   public:
    Rappel() = default;
    Rappel(Rappel&&) noexcept;
    Rappel& operator=(Rappel&&) noexcept;
    Rappel(const Rappel&) = delete;
    Rappel& operator=(const Rappel&) = delete;
    ~Rappel();
    void retirer();

   private:
    friend class Contexte;
    std::shared_ptr<detail::EtatContexte> etat_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Rappel surFin(std::function<void()> rappel) const;

 private:
  friend class ContexteDerive;
  explicit Contexte(std::shared_ptr<detail::EtatContexte> e) : etat_(std::move(e)) {}
  std::shared_ptr<detail::EtatContexte> etat_;  // nul pour le contexte de fond
};

// Un contexte dérivé et son annulation ; le détruire l'annule (comme « defer cancel() »).
class ContexteDerive {
 public:
  ContexteDerive(ContexteDerive&&) noexcept = default;
  ContexteDerive& operator=(ContexteDerive&&) noexcept;
  ContexteDerive(const ContexteDerive&) = delete;
  ContexteDerive& operator=(const ContexteDerive&) = delete;
  ~ContexteDerive();

  const Contexte& contexte() const { return ctx_; }
  operator const Contexte&() const { return ctx_; }
  // Sûre depuis n'importe quel fil, plusieurs fois.
  void annuler();
  // Termine avec une erreur donnée (pour une fin qui n'est ni annulation ni échéance).
  void annuler(Erreur cause);

 private:
  friend ContexteDerive avecAnnulation(const Contexte&);
  friend ContexteDerive avecEcheance(const Contexte&, Horloge::time_point);
  static ContexteDerive deriver(const Contexte& parent, std::optional<Horloge::time_point> echeance);
  explicit ContexteDerive(Contexte c) : ctx_(std::move(c)) {}
  Contexte ctx_;
};

ContexteDerive avecAnnulation(const Contexte& parent);
ContexteDerive avecEcheance(const Contexte& parent, Horloge::time_point echeance);
ContexteDerive avecDelai(const Contexte& parent, Horloge::duration delai);

// Les erreurs d'un contexte terminé.
Erreur erreurAnnulation();    // « opération annulée »
Erreur erreurDelaiDepasse();  // « délai dépassé »

}  // namespace commun

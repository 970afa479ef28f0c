#include "commun/contexte.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace commun {

namespace detail {

struct EtatContexte : std::enable_shared_from_this<EtatContexte> {
  std::mutex mu;
  std::condition_variable cv;
  bool fini = false;
  Echec err;
  std::optional<Horloge::time_point> echeance;
  std::uint64_t prochainId = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> rappels;
  // Rappel en cours d'exécution (pour que sa destruction attende la fin).
  std::uint64_t enCours = 0;
  std::thread::id filEnCours;
  // Inscription auprès du parent, retirée quand ce contexte finit.
  Contexte::Rappel aupresDuParent;

  // Termine le contexte ; vrai si c'est cet appel qui l'a terminé.
  bool terminer(Erreur e) {
    Contexte::Rappel parent;
    {
      std::lock_guard verrou(mu);
      if (fini) return false;
      fini = true;
      err = std::move(e);
      parent = std::move(aupresDuParent);
    }
    cv.notify_all();
    // Un rappel reste dans la liste jusqu'à son appel : le retirer avant empêche qu'il tourne.
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard verrou(mu);
        if (rappels.empty()) break;
        enCours = rappels.front().first;
        filEnCours = std::this_thread::get_id();
        f = std::move(rappels.front().second);
        rappels.erase(rappels.begin());
      }
      f();
      {
        std::lock_guard verrou(mu);
        enCours = 0;
      }
      cv.notify_all();
    }
    // Le parent n'a plus à prévenir ce contexte.
    parent.retirer();
    return true;
  }
};

namespace {

// Un seul fil sert toutes les échéances : il termine les contextes à l'heure dite.
class Minuterie {
 public:
  static Minuterie& instance() {
    static Minuterie* m = new Minuterie();  // jamais détruite : des contextes peuvent survivre à main
    return *m;
  }

  void programmer(Horloge::time_point t, std::weak_ptr<EtatContexte> e) {
    {
      std::lock_guard verrou(mu_);
      file_.push({t, std::move(e)});
      if (!fil_.joinable()) fil_ = std::thread([this] { tourner(); });
    }
    cv_.notify_one();
  }

 private:
  struct Entree {
    Horloge::time_point t;
    std::weak_ptr<EtatContexte> e;
    bool operator>(const Entree& o) const { return t > o.t; }
  };

  void tourner() {
    std::unique_lock verrou(mu_);
    for (;;) {
      if (file_.empty()) {
        cv_.wait(verrou);
        continue;
      }
      const auto t = file_.top().t;
      if (Horloge::now() < t) {
        cv_.wait_until(verrou, t);
        continue;
      }
      auto e = file_.top().e.lock();
      file_.pop();
      if (!e) continue;
      verrou.unlock();
      e->terminer(erreurDelaiDepasse());
      verrou.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Entree, std::vector<Entree>, std::greater<>> file_;
  std::thread fil_;
};

}  // namespace
}  // namespace detail

Erreur erreurAnnulation() { return Erreur("opération annulée", Sorte::annulation); }
Erreur erreurDelaiDepasse() { return Erreur("délai dépassé", Sorte::delaiDepasse); }

Contexte::Contexte() = default;

bool Contexte::termine() const {
  if (!etat_) return false;
  std::lock_guard verrou(etat_->mu);
  return etat_->fini;
}

Echec Contexte::erreur() const {
  if (!etat_) return std::nullopt;
  std::lock_guard verrou(etat_->mu);
  return etat_->err;
}

std::optional<Horloge::time_point> Contexte::echeance() const {
  if (!etat_) return std::nullopt;
  std::lock_guard verrou(etat_->mu);
  return etat_->echeance;
}

bool Contexte::attendreJusqua(Horloge::time_point t) const {
  if (!etat_) {
    std::this_thread::sleep_until(t);
    return true;
  }
  std::unique_lock verrou(etat_->mu);
  return !etat_->cv.wait_until(verrou, t, [&] { return etat_->fini; });
}

bool Contexte::attendre(Horloge::duration d) const { return attendreJusqua(Horloge::now() + d); }

void Contexte::attendreFin() const {
  if (!etat_) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::unique_lock verrou(etat_->mu);
  etat_->cv.wait(verrou, [&] { return etat_->fini; });
}

Contexte::Rappel Contexte::surFin(std::function<void()> f) const {
  Rappel r;
  if (!etat_) return r;  // le fond ne finit jamais
  {
    std::lock_guard verrou(etat_->mu);
    if (!etat_->fini) {
      r.etat_ = etat_;
      r.id_ = etat_->prochainId++;
      etat_->rappels.emplace_back(r.id_, std::move(f));
      return r;
    }
  }
  f();
  return r;
}

Contexte::Rappel::Rappel(Rappel&& o) noexcept : etat_(std::move(o.etat_)), id_(o.id_) { o.id_ = 0; }

Contexte::Rappel& Contexte::Rappel::operator=(Rappel&& o) noexcept {
  if (this != &o) {
    retirer();
    etat_ = std::move(o.etat_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

Contexte::Rappel::~Rappel() { retirer(); }

void Contexte::Rappel::retirer() {
  if (!etat_) return;
  auto e = std::move(etat_);
  const auto id = id_;
  id_ = 0;
  std::unique_lock verrou(e->mu);
  auto& v = e->rappels;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& p) { return p.first == id; }), v.end());
  // Si le rappel tourne sur un autre fil, attendre qu'il ait fini avant de rendre la main.
  if (e->filEnCours != std::this_thread::get_id()) {
    e->cv.wait(verrou, [&] { return e->enCours != id; });
  }
}

ContexteDerive& ContexteDerive::operator=(ContexteDerive&& o) noexcept {
  if (this != &o) {
    annuler();
    ctx_ = std::move(o.ctx_);
  }
  return *this;
}

ContexteDerive::~ContexteDerive() { annuler(); }

void ContexteDerive::annuler() { annuler(erreurAnnulation()); }

void ContexteDerive::annuler(Erreur cause) {
  if (ctx_.etat_) ctx_.etat_->terminer(std::move(cause));
}

ContexteDerive ContexteDerive::deriver(const Contexte& parent,
                                       std::optional<Horloge::time_point> echeance) {
  auto etat = std::make_shared<detail::EtatContexte>();
  const auto echParent = parent.echeance();
  if (echParent && (!echeance || *echParent < *echeance)) echeance = echParent;
  etat->echeance = echeance;
  if (parent.etat_) {
    // Le parent prévient l'enfant ; l'enfant garde l'inscription et la retire en finissant.
    std::weak_ptr<detail::EtatContexte> faibleEnfant = etat;
    std::weak_ptr<detail::EtatContexte> faibleParent = parent.etat_;
    auto inscription = parent.surFin([faibleEnfant, faibleParent] {
      auto e = faibleEnfant.lock();
      auto p = faibleParent.lock();
      if (!e) return;
      Echec err;
      if (p) {
        std::lock_guard verrou(p->mu);
        err = p->err;
      }
      e->terminer(err ? *err : erreurAnnulation());
    });
    std::unique_lock verrou(etat->mu);
    if (!etat->fini) {
      etat->aupresDuParent = std::move(inscription);
    } else {
      verrou.unlock();
      inscription.retirer();
    }
  }
  if (echeance) {
    if (*echeance <= Horloge::now()) {
      etat->terminer(erreurDelaiDepasse());
    } else {
      detail::Minuterie::instance().programmer(*echeance, etat);
    }
  }
  return ContexteDerive(Contexte(std::move(etat)));
}

ContexteDerive avecEcheance(const Contexte& parent, Horloge::time_point echeance) {
  return ContexteDerive::deriver(parent, echeance);
}

ContexteDerive avecAnnulation(const Contexte& parent) {
  return ContexteDerive::deriver(parent, std::nullopt);
}

ContexteDerive avecDelai(const Contexte& parent, Horloge::duration delai) {
  return avecEcheance(parent, Horloge::now() + delai);
}

}  // namespace commun

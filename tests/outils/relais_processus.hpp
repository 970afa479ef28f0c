// Le vrai `tavelune relais` lancé pour un essai, sur le bouclage, jetons par l'environnement.
// Il est tué (avec son arbre) au plus tard à la destruction, même quand l'essai échoue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commun/contexte.hpp"

namespace outils {

class RelaisProcessus {
 public:
  // Port 0 : le système en choisit un au premier démarrage ; les suivants reprennent le même.
  // Lève std::runtime_error (avec ce que le relais a écrit) s'il ne démarre pas dans `borne`.
  RelaisProcessus(std::string jetonAgent, std::string jetonOperateur, std::uint16_t port = 0,
                  std::chrono::seconds borne = std::chrono::seconds(30));
  ~RelaisProcessus();
  RelaisProcessus(const RelaisProcessus&) = delete;
  RelaisProcessus& operator=(const RelaisProcessus&) = delete;

  // Relance après `arreter()` (sans effet s'il tourne déjà).
  void demarrer();
  // Tue le relais et attend sa fin ; ses sessions sont perdues.
  void arreter();

  std::uint16_t port() const { return port_; }
  std::string adresse() const;  // « 127.0.0.1:PORT »
  std::string url() const;      // « http://127.0.0.1:PORT »
  // Ce que le relais a écrit sur son erreur standard depuis son dernier démarrage.
  std::string erreurs() const;

 private:
  std::string jetonAgent_, jetonOperateur_;
  std::uint16_t port_;
  std::chrono::seconds borne_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string erreurs_;
  bool fini_ = true;
  std::optional<commun::ContexteDerive> arret_;
  std::thread fil_;
};

}  // namespace outils

// nginx en HTTPS devant un relais d'essai, avec le site de production (docs/relais-nginx.conf)
// et une autorité de certification propre à l'essai : un maître et un seul processus de travail,
// comme en production où chaque processus de travail sert ses connexions seul. Linux seulement :
// sous Windows, `disponible()` est faux et le constructeur lève.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outils/dossier_temporaire.hpp"

namespace outils {

// Le site de production rendu jouable dans `dossier` : écoute sur 127.0.0.1:`ecoute` en TLS,
// relais sur 127.0.0.1:`amont`, certificat, clé et journal d'accès dans le dossier ; le bloc
// de redirection du port 80 et les écoutes [::] retirés. Une ligne attendue absente (ou en
// double) lève std::runtime_error : l'essai ne doit pas jouer autre chose que la production.
std::string siteNginxEssai(std::string_view site, std::uint16_t ecoute, std::uint16_t amont,
                           const std::filesystem::path& dossier);

class NginxTLS {
 public:
  // Ce qui manque pour lancer nginx (« nginx », « openssl »…), vide si tout est là.
  static std::string manquant();
  static bool disponible() { return manquant().empty(); }

  // Crée les certificats et la configuration, lance nginx et attend qu'il écoute (10 s au plus).
  // Lève std::runtime_error avec le journal d'erreurs de nginx en cas d'échec.
  explicit NginxTLS(std::uint16_t portAmont);
  ~NginxTLS();
  NginxTLS(const NginxTLS&) = delete;
  NginxTLS& operator=(const NginxTLS&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // « https://127.0.0.1:PORT »
  std::string ca() const;   // chemin de ca.crt, pour --cacert ou un contexte TLS
  const std::filesystem::path& dossier() const { return dossier_.chemin(); }
  // Le journal d'erreurs de nginx et ce qu'il a écrit sur ses sorties, pour les messages d'échec.
  std::string journalErreurs() const;

  // Les processus de travail (enfants du maître) et leur mémoire lue dans /proc/PID/status.
  struct Travailleur {
    int pid = 0;
    std::uint64_t residente = 0;  // VmRSS, en octets
    std::uint64_t pointe = 0;     // VmHWM : la plus haute mémoire résidente depuis son départ
  };
  std::vector<Travailleur> travailleurs() const;

 private:
  struct Processus;
  bool lancer();

  DossierTemporaire dossier_;
  std::uint16_t portAmont_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Processus> processus_;
};

}  // namespace outils

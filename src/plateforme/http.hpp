// Client HTTP(S) : libcurl hors de Windows, WinHTTP sous Windows. Une requête à la fois par appel ;
// une limite pour tout l'échange (lecture du corps comprise) et un contexte dont la fin
// interrompt aussitôt le transfert, une réponse retenue par le serveur comprise.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commun/contexte.hpp"
#include "commun/duree.hpp"
#include "commun/erreur.hpp"

namespace plateforme {

struct RequeteHTTP {
  std::string methode;  // « GET », « POST »…
  std::string url;      // http:// ou https://
  std::vector<std::pair<std::string, std::string>> entetes;
  std::optional<std::string> corps;  // rien : requête sans corps
};

struct ReponseHTTP {
  int statut = 0;
  std::string corps;     // au plus la limite demandée
  bool tronque = false;  // le serveur en envoyait davantage
};

// Ligne d'état avec la phrase standard : « 404 Not Found », « 429 Too Many Requests » ;
// le code seul pour un statut sans phrase connue.
std::string ligneStatut(int statut);

// Caractère d'un jeton HTTP (méthode, nom d'en-tête) : lettres et chiffres ASCII, « !#$%&'*+-.^_`|~ ».
// En ligne : le relais le consulte pour chaque octet d'en-tête qu'il lit.
inline bool caractereJeton(char c) {
  static constexpr auto table = [] {
    std::array<bool, 256> t{};
    for (int o = '0'; o <= '9'; ++o) t[o] = true;
    for (int o = 'a'; o <= 'z'; ++o) t[o] = true;
    for (int o = 'A'; o <= 'Z'; ++o) t[o] = true;
    for (const char o : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(o)] = true;
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

// Texte d'une composante de requête échappée (« ABCD-2345 » reste tel quel, « a b » → « a+b »).
std::string echapperRequete(std::string_view texte);

class ClientHTTP {
 public:
  // `limite` : durée maximale d'un échange entier ; zéro ou moins : pas de limite propre.
  explicit ClientHTTP(commun::Duree limite);

  // Envoie la requête et lit au plus `limiteCorps` octets du corps de la réponse.
  // HTTPS vérifié contre le magasin de confiance du système (hors de Windows, SSL_CERT_FILE
  // le remplace quand elle est définie) ; mandataire selon l'usage du système.
  // Échec de transport (connexion, délai, annulation) : erreur, dont la sorte dit
  // annulation ou délai dépassé quand c'est le contexte ou la limite qui a coupé.
  commun::Resultat<ReponseHTTP> envoyer(const commun::Contexte& ctx, const RequeteHTTP& requete,
                                        std::size_t limiteCorps) const;

 private:
  // L'échange lui-même, propre à chaque plateforme : la requête est déjà vérifiée, et `c`
  // (limite propre et échéance de l'appelant, la plus proche l'emporte) n'est pas encore fini.
  commun::Resultat<ReponseHTTP> echanger(const commun::Contexte& c, const RequeteHTTP& requete,
                                         std::size_t limiteCorps) const;
  // L'erreur d'un échange coupé par la fin de `c` (annulation ou délai), méthode et adresse en tête.
  static commun::Erreur erreurFin(const commun::Contexte& c, const RequeteHTTP& requete);

  commun::Duree limite_;
};

}  // namespace plateforme

// Client HTTP(S) : libcurl hors de Windows, WinHTTP sous Windows. Une requête à la fois par appel ;
// une limite pour tout l'échange (lecture du corps comprise) et un contexte dont la fin
// interrompt aussitôt le transfert, une réponse retenue par le serveur comprise.
#pragma once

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
  // Méthode, adresse et en-têtes sûrs à envoyer (aucun retour à la ligne glissé dans la requête).
  static commun::Echec verifier(const RequeteHTTP& requete);
  // Le contexte d'un échange : la limite propre et l'échéance de `ctx`, la plus proche l'emporte.
  commun::ContexteDerive contexteEchange(const commun::Contexte& ctx) const;
  // L'erreur d'un échange coupé par la fin de `c` (annulation ou délai), méthode et adresse en tête.
  static commun::Erreur erreurFin(const commun::Contexte& c, const RequeteHTTP& requete);

  commun::Duree limite_;
};

}  // namespace plateforme

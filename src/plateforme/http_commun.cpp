// Parties communes du client HTTP : phrases d'état, échappement de requête, contrôle des requêtes.
#include <algorithm>
#include <cctype>

#include "commun/format.hpp"
#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace plateforme {

namespace {

// Les phrases que l'on voit d'ordinaire derrière le code, celles qu'un technicien reconnaît.
const char* phrase(int statut) {
  switch (statut) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

bool jeton(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), caractereJeton); }

// Une valeur d'en-tête ne doit pas pouvoir ouvrir une ligne de plus dans la requête.
bool valeurSure(std::string_view s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

bool commencePar(std::string_view s, std::string_view debut) {
  return s.size() >= debut.size() && commun::egalSansCasse(s.substr(0, debut.size()), debut);
}

}  // namespace

std::string ligneStatut(int statut) {
  const char* p = phrase(statut);
  return p == nullptr ? std::to_string(statut) : std::to_string(statut) + " " + p;
}

std::string echapperRequete(std::string_view texte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(texte.size());
  for (unsigned char c : texte) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      r += static_cast<char>(c);
    } else if (c == ' ') {
      r += '+';
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 0xF];
    }
  }
  return r;
}

ClientHTTP::ClientHTTP(commun::Duree limite) : limite_(limite) {}

commun::Erreur ClientHTTP::erreurFin(const commun::Contexte& c, const RequeteHTTP& r) {
  return commun::erreurf("%s %q : %w", r.methode, r.url, c.erreur().value_or(commun::erreurAnnulation()));
}

namespace {

// Méthode, adresse et en-têtes sûrs à envoyer (aucun retour à la ligne glissé dans la requête).
commun::Echec verifier(const RequeteHTTP& r) {
  if (!jeton(r.methode)) return commun::erreurf("méthode HTTP invalide %q", r.methode);
  if (!commencePar(r.url, "http://") && !commencePar(r.url, "https://"))
    return commun::erreurf("%s %q : protocole non pris en charge (http ou https attendu)", r.methode, r.url);
  if (!valeurSure(r.url) || r.url.find(' ') != std::string::npos)
    return commun::erreurf("%s %q : adresse invalide", r.methode, r.url);
  for (const auto& [nom, valeur] : r.entetes) {
    if (!jeton(nom)) return commun::erreurf("%s %q : nom d'en-tête invalide %q", r.methode, r.url, nom);
    if (!valeurSure(valeur))
      return commun::erreurf("%s %q : valeur invalide pour l'en-tête %q", r.methode, r.url, nom);
  }
  return std::nullopt;
}

}  // namespace

commun::Resultat<ReponseHTTP> ClientHTTP::envoyer(const commun::Contexte& ctx, const RequeteHTTP& requete,
                                                  std::size_t limiteCorps) const {
  if (auto e = verifier(requete)) return commun::echec(std::move(*e));
  const auto derive =
      limite_ > commun::Duree::zero() ? commun::avecDelai(ctx, limite_) : commun::avecAnnulation(ctx);
  const commun::Contexte& c = derive.contexte();
  if (c.termine()) return commun::echec(erreurFin(c, requete));
  return echanger(c, requete, limiteCorps);
}

}  // namespace plateforme

#include "relais/protocole.hpp"

#include <algorithm>

#include "commun/encodage.hpp"
#include "commun/texte.hpp"
#include "plateforme/aleatoire.hpp"

namespace tavelune {

namespace json = commun::json;

void ecrireHello(json::Ecrivain& e, const Hello& h) {
  e.texte("code", h.Code)
      .texte("machine", h.Machine)
      .texte("systeme", h.Systeme)
      .texte("version", h.Version)
      .instant("fin", h.Fin)
      .booleen("shell", h.Shell)
      .booleenSiDefini("bureau", h.Bureau);
}

void ecrireDemande(json::Ecrivain& e, const Demande& d) {
  e.texte("id", d.ID).texte("action", d.Action).texteSiDefini("arg", d.Arg);
}

void ecrireResultat(json::Ecrivain& e, const Resultat& r) {
  e.texte("id", r.ID)
      .booleen("ok", r.OK)
      .texteSiDefini("sortie", r.Sortie)
      .texteSiDefini("erreur", r.Erreur)
      .texteSiDefini("duree", r.Duree);
}

void ecrireRunRequete(json::Ecrivain& e, const RunRequete& r) {
  e.texte("code", r.Code).texte("action", r.Action).texteSiDefini("arg", r.Arg).entierSiDefini("attente", r.Attente);
}

void ecrireSession(json::Ecrivain& e, const Session& s) {
  ecrireHello(e, s.hello);
  e.instant("vu_le", s.VuLe);
}

namespace {
template <class T, class F>
std::string texteDe(const T& x, F ecrire) {
  json::Ecrivain e;
  ecrire(e, x);
  return e.fin();
}

// Vrai si commun::json écrirait `t` tel quel entre guillemets : ASCII sans contrôle, ni " \ < > &.
bool sansEchappement(std::string_view t) {
  for (const char x : t) {
    const unsigned char c = static_cast<unsigned char>(x);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

void ajouterCle(std::string& s, std::string_view cle, std::string_view v) {
  s += cle;
  s += '"';
  s += v;
  s += '"';
}
}  // namespace

std::string texteHello(const Hello& h) { return texteDe(h, ecrireHello); }

// Les textes de chaque aller-retour : écrits directement quand rien n'est à échapper,
// octet pour octet ce que l'Ecrivain produirait.
std::string texteDemande(const Demande& d) {
  if (!sansEchappement(d.ID) || !sansEchappement(d.Action) || !sansEchappement(d.Arg)) {
    return texteDe(d, ecrireDemande);
  }
  std::string s;
  s.reserve(32 + d.ID.size() + d.Action.size() + d.Arg.size());
  ajouterCle(s, "{\"id\":", d.ID);
  ajouterCle(s, ",\"action\":", d.Action);
  if (!d.Arg.empty()) ajouterCle(s, ",\"arg\":", d.Arg);
  s += '}';
  return s;
}

std::string texteResultat(const Resultat& r) {
  if (!sansEchappement(r.ID) || !sansEchappement(r.Sortie) || !sansEchappement(r.Erreur) ||
      !sansEchappement(r.Duree)) {
    return texteDe(r, ecrireResultat);
  }
  std::string s;
  s.reserve(64 + r.ID.size() + r.Sortie.size() + r.Erreur.size() + r.Duree.size());
  ajouterCle(s, "{\"id\":", r.ID);
  s += r.OK ? ",\"ok\":true" : ",\"ok\":false";
  if (!r.Sortie.empty()) ajouterCle(s, ",\"sortie\":", r.Sortie);
  if (!r.Erreur.empty()) ajouterCle(s, ",\"erreur\":", r.Erreur);
  if (!r.Duree.empty()) ajouterCle(s, ",\"duree\":", r.Duree);
  s += '}';
  return s;
}
std::string texteRunRequete(const RunRequete& r) {
  if (!sansEchappement(r.Code) || !sansEchappement(r.Action) || !sansEchappement(r.Arg)) {
    return texteDe(r, ecrireRunRequete);
  }
  std::string s;
  s.reserve(64 + r.Code.size() + r.Action.size() + r.Arg.size());
  ajouterCle(s, "{\"code\":", r.Code);
  ajouterCle(s, ",\"action\":", r.Action);
  if (!r.Arg.empty()) ajouterCle(s, ",\"arg\":", r.Arg);
  if (r.Attente != 0) {
    s += ",\"attente\":";
    s += std::to_string(r.Attente);
  }
  s += '}';
  return s;
}

std::string texteSessions(const std::vector<Session>& s) {
  return json::ecrire(json::tableau(s, [](json::Ecrivain& e, const Session& x) { ecrireSession(e, x); }));
}

std::string texteAccuse() { return json::Ecrivain().texte("etat", "ok").fin(); }

Hello lireHello(json::Lecteur& l) {
  Hello h;
  h.Code = l.texte("code");
  h.Machine = l.texte("machine");
  h.Systeme = l.texte("systeme");
  h.Version = l.texte("version");
  h.Fin = l.instant("fin");
  h.Shell = l.booleen("shell");
  h.Bureau = l.booleen("bureau");
  return h;
}

Demande lireDemande(json::Lecteur& l) {
  Demande d;
  d.ID = l.texte("id");
  d.Action = l.texte("action");
  d.Arg = l.texte("arg");
  return d;
}

Resultat lireResultat(json::Lecteur& l) {
  Resultat r;
  r.ID = l.texte("id");
  r.OK = l.booleen("ok");
  r.Sortie = l.texte("sortie");
  r.Erreur = l.texte("erreur");
  r.Duree = l.texte("duree");
  return r;
}

RunRequete lireRunRequete(json::Lecteur& l) {
  RunRequete r;
  r.Code = l.texte("code");
  r.Action = l.texte("action");
  r.Arg = l.texte("arg");
  r.Attente = l.entier("attente");
  return r;
}

Session lireSession(json::Lecteur& l) {
  Session s;
  s.hello = lireHello(l);
  if (auto v = l.instant("vu_le")) s.VuLe = *v;
  return s;
}

std::string adresseRelais(std::string_view base, std::string_view chemin) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += chemin;
  return url;
}

commun::Resultat<plateforme::ReponseHTTP> echangerAvecRelais(const plateforme::ClientHTTP& client,
                                                             const commun::Contexte& ctx, std::string_view methode,
                                                             std::string url, std::string_view jeton,
                                                             const std::optional<std::string>& corps,
                                                             std::size_t limiteCorps, std::string_view secret) {
  plateforme::RequeteHTTP req;
  req.methode = std::string(methode);
  req.url = std::move(url);
  req.entetes = {{"Authorization", "Bearer " + std::string(jeton)}, {"Content-Type", "application/json"}};
  if (!secret.empty()) req.entetes.emplace_back(std::string(enteteSecret), std::string(secret));
  req.corps = corps;
  return client.envoyer(ctx, req, limiteCorps);
}

std::string_view messageRelais(std::string_view corps, std::size_t n) {
  return commun::rogner(commun::debutOctets(corps, n));
}

std::string codeDepuis(std::string_view octets) {
  std::string code;
  code.reserve(9);
  for (std::size_t i = 0; i < octets.size() && i < 8; ++i) {
    if (i == 4) code += '-';
    code += alphabetCode[static_cast<unsigned char>(octets[i]) & 31u];
  }
  return code;
}

commun::Resultat<std::string> NouveauCode() {
  auto o = plateforme::octetsAleatoires(8);
  if (!o) return commun::echec(std::move(o.error()));
  return codeDepuis(*o);
}

commun::Resultat<std::string> nouvelID() {
  // Les octets sont tirés par lots : un appel au système pour 64 identifiants, pas un chacun.
  constexpr std::size_t taille = 8, lot = 64 * taille;
  thread_local std::string reserve;
  thread_local std::size_t pris = 0;
  if (pris + taille > reserve.size()) {
    auto o = plateforme::octetsAleatoires(lot);
    if (!o) return commun::echec(std::move(o.error()));
    reserve = std::move(*o);
    pris = 0;
  }
  std::string id = commun::hex(std::string_view(reserve).substr(pris, taille));
  // Un octet donné ne sert qu'une fois : effacé aussitôt pris.
  std::fill_n(reserve.begin() + static_cast<std::ptrdiff_t>(pris), taille, '\0');
  pris += taille;
  return id;
}

commun::Resultat<std::string> nouveauSecret() {
  auto o = plateforme::octetsAleatoires(16);
  if (!o) return commun::echec(std::move(o.error()));
  return commun::hex(*o);
}

bool secretBienForme(std::string_view secret) {
  if (secret.size() < longueurSecretMin || secret.size() > longueurSecretMax) return false;
  return std::all_of(secret.begin(), secret.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

bool egalEnTempsConstant(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Toutes les différences sont cumulées : la durée ne dit rien de la première.
  unsigned char cumul = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    cumul |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return cumul == 0;
}

bool jetonValide(std::string_view autorisation, std::string_view attendu) {
  constexpr std::string_view schema = "Bearer ";
  if (attendu.empty()) return false;
  if (autorisation.substr(0, schema.size()) != schema) return false;
  return egalEnTempsConstant(autorisation.substr(schema.size()), attendu);
}

std::string texteDureeExecution(commun::Duree d) {
  return commun::texteDuree(commun::arrondir(d, std::chrono::milliseconds(1)));
}

std::string texteInstant(const commun::Instant& i) { return commun::texteRfc3339(i); }

std::chrono::seconds attenteRun(std::int64_t secondes) {
  if (secondes <= 0 || secondes > 600) return std::chrono::seconds(120);
  return std::chrono::seconds(secondes);
}

}  // namespace tavelune

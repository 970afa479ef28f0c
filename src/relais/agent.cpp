#include "relais/agent.hpp"

#include <algorithm>
#include <chrono>

#include "analyses/bureau.hpp"
#include "analyses/catalogue.hpp"
#include "analyses/masquage.hpp"
#include "analyses/powershell.hpp"
#include "commun/instant.hpp"
#include "commun/json.hpp"
#include "commun/texte.hpp"
#include "commun/versions.hpp"
#include "plateforme/systeme.hpp"

namespace tavelune {

using commun::f;
using namespace std::chrono_literals;

namespace {

inline constexpr std::size_t limiteTexteErreurAgent = 512;
inline constexpr std::size_t limiteArgumentJournal = 120;
inline constexpr std::string_view messageTropVolumineux = "résultat trop volumineux pour le relais";

}  // namespace

std::string Aide(bool shell, bool bureau) {
  std::string t = "inventaire  Vue d'ensemble (toutes les analyses générales)\n";
  for (const Analyse& a : catalogue()) t += f("%-11s %s\n", a.Nom, a.Description);
  t += shell ? "ps          Script PowerShell libre (autorisé sur cette session)\n"
             : "ps          Script PowerShell libre (NON autorisé sur cette session)\n";
  t += f("\nÉcran et fenêtres (%s) :\n",
         bureau ? "autorisé sur cette session" : "NON autorisé : agent lancé sans -bureau");
  for (const ActionBureau& a : actionsBureau()) t += f("%-11s %s\n", a.Nom, a.Description);
  return t;
}

void Agent::ecrireLigne(std::string_view message) {
  // Un script ou un chemin peut porter un secret : rien ne s'écrit en clair, ni ici ni au journal.
  // Une ligne reste une ligne : ni retour chariot ni séquence d'échappement venus d'une demande ou
  // du relais ne peuvent réécrire ce que la personne lit.
  const std::string masque = commun::assainirLigne(MasquerSecrets(message));
  const auto d = commun::decouperLocal(std::chrono::system_clock::now());
  const std::string ligne = f("%02d:%02d:%02d  %s\n", d.heure, d.minute, d.seconde, masque);
  if (Console != nullptr) Console->write(ligne.data(), static_cast<std::streamsize>(ligne.size())).flush();
  if (Journal != nullptr) {
    const std::string date = f("%04d-%02d-%02d ", d.annee, d.mois, d.jour);
    Journal->write(date.data(), static_cast<std::streamsize>(date.size()));
    Journal->write(ligne.data(), static_cast<std::streamsize>(ligne.size())).flush();
  }
  if (Console != nullptr) Console->clear();
  if (Journal != nullptr) Journal->clear();
}

std::pair<int, commun::Echec> Agent::requete(const commun::Contexte& ctx, std::string_view methode,
                                             std::string_view chemin, const std::optional<std::string>& corps,
                                             const Cible& cible) {
  std::string url = adresseRelais(Relais, chemin);
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "code=" + plateforme::echapperRequete(Code);
  auto rep = echangerAvecRelais(client, ctx, methode, std::move(url), Jeton, corps, limiteCorpsAgent, Secret);
  if (!rep) return {0, std::move(rep.error())};
  const int statut = rep->statut;
  if (statut < 300) {
    if (cible && statut == 200) return {200, cible(rep->corps)};
    return {statut, std::nullopt};
  }
  const std::string_view texte = messageRelais(rep->corps, limiteTexteErreurAgent);
  return {statut, commun::Erreur(f("relais : %s %s", plateforme::ligneStatut(statut), texte), commun::Sorte::http,
                                 statut)};
}

commun::Resultat<std::string> Agent::executer(const commun::Contexte& ctx, const std::string& id,
                                              const std::string& action, const std::string& arg) {
  const auto demande = commun::avecDelai(ctx, LimiteDemande > commun::Duree::zero() ? LimiteDemande : limiteDemande);
  if (action == "aide") return Aide(Shell, Bureau);
  if (action == "inventaire") return Inventaire(demande);
  if (action == "ps") {
    if (!Shell)
      return commun::echec(
          commun::Erreur("commandes PowerShell libres non autorisées : relancer l'agent avec -shell"));
    if (commun::rogner(arg).empty()) return commun::echec(commun::Erreur("script vide"));
    return powershell(demande, arg);
  }
  if (const ActionBureau* b = TrouverActionBureau(action)) {
    if (!Bureau)
      return commun::echec(
          commun::Erreur("voir l'écran et y agir n'est pas autorisé : relancer l'agent avec -bureau"));
    return LancerBureau(demande, *b, arg);
  }
  if (const Analyse* a = TrouverAnalyse(action)) return a->Fonction(demande, arg);
  return commun::echec(commun::erreurf("analyse inconnue %q (voir « aide »)", action));
}

Resultat Agent::traiter(const commun::Contexte& ctx, const std::string& id, const std::string& action,
                        const std::string& arg) {
  const auto debut = commun::Horloge::now();
  if (arg.empty()) {
    log("Demande : %s", action);
  } else {
    // Masqué entier d'abord : coupé avant, un mot de passe entre guillemets perdrait son guillemet
    // fermant et échapperait au masque.
    const std::string masque = MasquerSecrets(arg);
    std::string montre(commun::debutOctets(masque, limiteArgumentJournal));
    if (montre.size() < masque.size()) montre += "…";
    std::replace(montre.begin(), montre.end(), '\n', ' ');
    log("Demande : %s %s", action, montre);
  }
  auto sortie = executer(ctx, id, action, arg);
  const std::string duree = texteDureeExecution(commun::Horloge::now() - debut);
  Resultat r;
  r.ID = id;
  r.Duree = duree;
  if (!sortie) {
    r.OK = false;
    // Un message d'échec peut citer une ligne du script : masqué comme une sortie.
    r.Erreur = MasquerSecrets(sortie.error().texte());
    log("  → refusé ou en échec : %v", sortie.error());
    return r;
  }
  std::string texte = std::move(*sortie);
  if (!commun::commencePar(texte, "IMAGE:")) texte = MasquerSecrets(texte);
  if (texte.size() > limiteSortie) {
    texte.resize(limiteSortie);
    texte += marqueTronque;
  }
  r.OK = true;
  r.Sortie = std::move(texte);
  log("  → %d caractères renvoyés en %s", r.Sortie.size(), duree);
  return r;
}

void Agent::envoyerResultat(const commun::Contexte& ctx, const Resultat& r) {
  // Trop gros une fois échappé : sans réponse, l'opérateur attendrait jusqu'au bout pour rien.
  // La taille se voit avant l'envoi ; un refus 400 du relais mène au même échec court.
  const auto remplacer = [&] {
    Resultat court;
    court.ID = r.ID;
    court.Erreur = std::string(messageTropVolumineux);
    court.Duree = r.Duree;
    auto [s, e] = requete(ctx, "POST", "/agent/result", texteResultat(court), {});
    if (e) log("Envoi du résultat impossible : %v", *e);
  };
  const std::string corps = texteResultat(r);
  if (corps.size() > limiteResultat) {
    log("Envoi du résultat impossible : %s", messageTropVolumineux);
    remplacer();
    return;
  }
  auto [statut, e] = requete(ctx, "POST", "/agent/result", corps, {});
  if (!e) return;
  log("Envoi du résultat impossible : %v", *e);
  if (statut == 400 && r.OK) remplacer();
}

commun::Echec Agent::Lancer(const commun::Contexte& ctx) {
  if (Relais.empty() || Jeton.empty()) return commun::Erreur("adresse du relais ou jeton manquant");
  if (Duree < 1ns) Duree = dureeSessionParDefaut;
  if (Code.empty()) {
    auto c = NouveauCode();
    if (!c) return c.error();
    Code = std::move(*c);
  }
  if (Secret.empty()) {
    auto s = nouveauSecret();
    if (!s) return s.error();
    Secret = std::move(*s);
  }
  const auto finSysteme = std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(Duree);
  const auto session = commun::avecDelai(ctx, Duree);

  Hello h;
  h.Code = Code;
  h.Machine = plateforme::nomMachine();
  h.Systeme = "windows/amd64";
  h.Version = commun::versionOutil;
  h.Fin = commun::Instant::local(finSysteme);
  h.Shell = Shell;
  h.Bureau = Bureau;
  const std::string presentation = texteHello(h);

  if (auto [s, e] = requete(session, "POST", "/agent/hello", presentation, {}); e) return e;

  log("Connecté au relais. Code de session : %s", Code);
  const auto heureFin = commun::decouperLocal(finSysteme);
  log("Arrêt automatique à %02d:%02d. Fermez cette fenêtre pour couper l'accès à tout moment.", heureFin.heure,
      heureFin.minute);
  if (Shell) log("ATTENTION : les commandes PowerShell libres sont autorisées pour cette session.");
  if (Bureau) log("ATTENTION : voir l'écran et y cliquer ou taper est autorisé pour cette session.");

  const commun::Duree pas = PasAttente > commun::Duree::zero() ? PasAttente : pasAttenteEchec;
  const commun::Duree plafond = pas * 6;  // 5 s × 6 = 30 s
  int echecs = 0;
  while (!session.contexte().termine()) {
    Demande d;
    auto [statut, e] =
        requete(session, "GET", "/agent/next", std::nullopt,
                dans(d, [](const boost::json::value& v) { return commun::json::decoder(v, lireDemande); }));
    if (e) {
      if (session.contexte().termine()) break;
      commun::Echec montrer = std::move(e);
      // Le relais ne connaît plus la session (redémarré, ou session tombée) : même code, même fin.
      if (statut == 404) montrer = requete(session, "POST", "/agent/hello", presentation, {}).second;
      ++echecs;
      if (montrer && (echecs == 1 || echecs % 10 == 0)) log("Relais injoignable (%v), nouvel essai…", *montrer);
      session.contexte().attendre(std::min(pas * echecs, plafond));
      continue;
    }
    echecs = 0;
    if (statut == 200 && !d.ID.empty()) envoyerResultat(session, traiter(session, d.ID, d.Action, d.Arg));
  }

  // L'adieu a son propre délai : la session, elle, est peut-être déjà finie.
  {
    const auto adieu = commun::avecDelai(commun::Contexte::fond(), limiteAdieu);
    (void)requete(adieu, "POST", "/agent/bye", std::nullopt, {});
  }
  log("Session terminée.");
  return std::nullopt;
}

}  // namespace tavelune

#include "analyses/bureau.hpp"

#include <chrono>

#include "analyses/powershell.hpp"
#include "analyses/scripts_embarques.hpp"
#include "commun/encodage.hpp"
#include "commun/format.hpp"
#include "commun/instant.hpp"
#include "commun/texte.hpp"
#include "plateforme/fichier_prive.hpp"
#include "plateforme/processus.hpp"

namespace tavelune {

namespace {

constexpr std::string_view suffixeBureau =
    "\n} catch { [Console]::Out.WriteLine('ÉCHEC : ' + $_.Exception.Message); exit 1 }";
constexpr std::string_view marqueEchec = "ÉCHEC : ";
constexpr std::string_view marqueImage = "IMAGE:";

bool lettreOuChiffre(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Le code de session tel que tapé par l'opérateur entre dans un nom de fichier :
// rien qui puisse changer de dossier (« / », « \ », « .. », « : »).
std::string codePourNom(std::string_view code) {
  std::string r;
  for (const char c : code)
    if (lettreOuChiffre(c) || c == '-') r.push_back(c);
  return r;
}

// Au-delà, le dossier est encombré de noms pris : on le dit plutôt que de chercher sans fin.
constexpr int maxNomsEssayes = 100;

}  // namespace

const ActionBureau* TrouverActionBureau(std::string_view nom) {
  for (const auto& a : actionsBureau())
    if (a.Nom == nom) return &a;
  return nullptr;
}

std::string scriptBureau(const ActionBureau& action) {
  std::string s;
  s.reserve(prefixeBureau.size() + preludeBureau().size() + action.Script.size() + suffixeBureau.size() + 8);
  s += prefixeBureau;
  s += "try {\n";
  s += preludeBureau();
  s += action.Script;
  s += suffixeBureau;
  return s;
}

commun::Resultat<std::string> LancerBureau(const commun::Contexte& ctx, const ActionBureau& action,
                                           const std::string& argument) {
  plateforme::Commande cmd;
  cmd.programme = outilWindows("WindowsPowerShell\\v1.0\\powershell.exe");
  cmd.arguments = {"-NoProfile", "-NonInteractive", "-STA", "-ExecutionPolicy", "Bypass", "-Command",
                   scriptBureau(action)};
  // L'argument vient du technicien : il n'entre jamais dans le texte du script.
  cmd.variables = {{"TAVELUNE_ARG", argument}};
  sansConsole(cmd);
  auto r = plateforme::executerCapture(ctx, cmd);
  if (!r) return commun::echec(std::move(r.error()));
  std::string texte(commun::rogner(r->octets));
  auto err = r->fin.erreur();
  if (!err) return texte;
  if (texte.empty()) return commun::echec(std::move(*err));
  // L'échec de l'action n'est jamais un succès : sa sortie devient le texte de l'erreur,
  // et la fin du déroulement (annulation comprise) en reste la cause.
  if (commun::commencePar(texte, marqueEchec)) texte.erase(0, marqueEchec.size());
  return commun::echec(commun::Erreur(std::move(texte), std::move(*err)));
}

ImageEnregistree EnregistrerImage(std::string_view resultat, const OuvrirDossierImages& dossier,
                                  std::string_view code) {
  ImageEnregistree r;
  if (!commun::commencePar(resultat, marqueImage)) return r;
  r.image = true;

  const std::size_t saut = resultat.find('\n');
  std::string_view entete = resultat.substr(0, saut);
  const std::string_view reste = saut == std::string_view::npos ? std::string_view() : resultat.substr(saut + 1);
  entete.remove_prefix(marqueImage.size());
  if (const std::size_t deuxPoints = entete.find(':'); deuxPoints != std::string_view::npos)
    r.zone = std::string(commun::rogner(entete.substr(deuxPoints + 1)));

  auto octets = commun::deBase64(commun::rogner(reste));
  if (!octets) {
    r.erreur = commun::erreurf("image illisible : %w", octets.error());
    return r;
  }
  // Une capture sans données n'est pas une image : pas de fichier vide annoncé comme enregistré.
  if (octets->empty()) {
    r.erreur = commun::Erreur("image illisible : image vide");
    return r;
  }
  auto ouvert = dossier();
  if (!ouvert) {
    r.erreur = std::move(ouvert.error());
    return r;
  }
  const auto t = commun::decouperLocal(std::chrono::system_clock::now());
  const std::string base = commun::f("ecran-%s-%02d%02d%02d", codePourNom(code), t.heure, t.minute, t.seconde);
  for (int n = 1; n <= maxNomsEssayes; ++n) {
    const std::string nom = n == 1 ? base + ".jpg" : commun::f("%s-%d.jpg", base, n);
    r.chemin = ouvert->cheminDe(nom);
    auto cree = ouvert->creerFichier(nom, *octets);
    if (!cree) {
      r.erreur = std::move(cree.error());
      return r;
    }
    if (*cree) return r;
  }
  r.erreur = commun::erreurf("capture non enregistrée : %d noms « %s… » déjà pris dans « %s »", maxNomsEssayes,
                             base, ouvert->chemin());
  return r;
}

void ajouterScriptsBureau(std::vector<ScriptEmbarque>& s) {
  s.push_back({"bureau-prelude", preludeBureau()});
  for (const auto& a : actionsBureau()) {
    s.push_back({"bureau-" + a.Nom, a.Script});
    s.push_back({"bureau-complet-" + a.Nom, scriptBureau(a)});
  }
}

}  // namespace tavelune

#include <chrono>

#include "analyses/bureau.hpp"
#include "commande/commandes.hpp"
#include "commun/contexte.hpp"
#include "commun/format.hpp"
#include "commun/instant.hpp"
#include "commun/reglages.hpp"
#include "commun/texte.hpp"
#include "plateforme/fichier_prive.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/systeme.hpp"
#include "relais/operateur.hpp"

namespace tavelune {

using commun::f;

namespace {

inline constexpr std::size_t longueurMinJeton = 16;
inline constexpr std::size_t limiteFichierJeton = 65536;
inline constexpr std::chrono::seconds attenteLancer{600};

std::string sep() { return std::string(1, plateforme::separateur); }

std::string adresseRelais() {
  auto r = plateforme::variable("TAVELUNE_RELAIS");
  return r && !r->empty() ? *r : std::string(commun::reglages::relaisParDefaut);
}

inline constexpr std::string_view dossierTavelune = ".tavelune";
inline constexpr std::string_view nomFichierJeton = "jeton-operateur";

// Le dossier personnel : sans lui rien ne s'enregistre, jamais de repli sur un dossier partagé
// où un autre utilisateur planterait des liens.
commun::Resultat<std::string> dossierPersonnel() {
  auto h = plateforme::dossierPersonnel();
  if (!h) return commun::echec(commun::Erreur("dossier personnel introuvable"));
  return *h;
}

// Le dossier des captures, ~/.tavelune/ecrans, vérifié comme ~/.tavelune (créés en 0700 s'ils manquent).
commun::Resultat<plateforme::DossierPrive> dossierImages() {
  auto h = dossierPersonnel();
  if (!h) return commun::echec(std::move(h.error()));
  return plateforme::DossierPrive::ouvrir(*h, {dossierTavelune, "ecrans"});
}

std::string heureLocale(const commun::Instant& i, bool secondes) {
  const auto d = commun::decouperLocal(i.temps);
  return secondes ? f("%02d:%02d:%02d", d.heure, d.minute, d.seconde) : f("%02d:%02d", d.heure, d.minute);
}

}  // namespace

commun::Resultat<std::string> fichierJeton() {
  auto h = dossierPersonnel();
  if (!h) return commun::echec(std::move(h.error()));
  return *h + sep() + std::string(dossierTavelune) + sep() + std::string(nomFichierJeton);
}

commun::Resultat<Operateur> operateur() {
  Operateur op;
  op.Relais = adresseRelais();
  op.Jeton = plateforme::variable("TAVELUNE_JETON_OPERATEUR").value_or("");
  if (op.Jeton.empty()) {
    if (auto chemin = fichierJeton()) {
      if (auto fichier = plateforme::FichierLu::ouvrir(*chemin)) {
        if (auto contenu = fichier->lire(limiteFichierJeton)) op.Jeton = std::string(commun::rogner(*contenu));
      }
    }
  }
  if (op.Jeton.empty())
    return commun::echec(commun::Erreur("jeton opérateur introuvable : lancez d'abord « operateur.exe jeton »"));
  return op;
}

commun::Echec poserJeton() {
  auto h = dossierPersonnel();
  if (!h) return h.error();
  // Vérifié avant la saisie : si le dossier est refusé, le jeton n'aura pas été tapé pour rien.
  auto dossier = plateforme::DossierPrive::ouvrir(*h, {dossierTavelune});
  if (!dossier) return dossier.error();
  plateforme::ecrireSortie("Jeton opérateur (donné par Velmar, jamais par mail ni dans un ticket) : ");
  const std::string jeton(commun::rogner(plateforme::lireLigne()));
  if (jeton.size() < longueurMinJeton) return commun::Erreur("jeton trop court");
  const Operateur op{adresseRelais(), jeton};
  if (auto l = op.Sessions(commun::Contexte::fond()); !l)
    return commun::erreurf("le relais refuse ce jeton : %w", l.error());
  // Remplacé par renommage, jamais réécrit sur place : un lien planté à ce nom n'est pas suivi.
  if (auto e = dossier->remplacerFichier(nomFichierJeton, jeton + "\n")) return e;
  plateforme::ecrireSortie(f("Jeton vérifié et enregistré dans %s\nEssayez : operateur.exe sessions\n",
                             dossier->cheminDe(nomFichierJeton)));
  return std::nullopt;
}

commun::Echec sessions() {
  auto op = operateur();
  if (!op) return op.error();
  auto liste = op->Sessions(commun::Contexte::fond());
  if (!liste) return liste.error();
  if (liste->empty()) {
    plateforme::ecrireSortie("Aucun agent connecté.\n");
    return std::nullopt;
  }
  std::string texte;
  for (const Session& s : *liste) {
    const commun::Instant fin = s.hello.Fin.value_or(commun::Instant{});
    std::string marques;
    if (s.hello.Shell) marques += "  [shell autorisé]";
    if (s.hello.Bureau) marques += "  [bureau autorisé]";
    // Les champs viennent des agents, que n'importe qui peut lancer : rien ne pilote le terminal.
    texte += f("%s  %-20s %-15s fin %s  vu %s%s\n", commun::assainirLigne(s.hello.Code),
               commun::assainirLigne(s.hello.Machine), commun::assainirLigne(s.hello.Systeme), heureLocale(fin, false),
               heureLocale(s.VuLe, true), marques);
  }
  plateforme::ecrireSortie(texte);
  return std::nullopt;
}

commun::Echec lancer(const Mots& args) {
  if (args.size() < 2) return commun::Erreur("usage : tavelune lancer CODE ACTION [ARG]");
  auto op = operateur();
  if (!op) return op.error();
  const std::string& code = args[0];
  const std::string arg = commun::joindre(Mots(args.begin() + 2, args.end()), " ");
  auto r = op->Lancer(commun::Contexte::fond(), code, args[1], arg, attenteLancer);
  if (!r) return r.error();
  if (!r->OK) return commun::Erreur(r->Erreur);
  const ImageEnregistree image = EnregistrerImage(r->Sortie, dossierImages, code);
  if (image.image) {
    if (image.erreur) return image.erreur;
    plateforme::ecrireSortie(f("Image enregistrée : %s\nZone de l'écran (gauche,haut,largeur,hauteur) : %s\n",
                               commun::assainirLigne(image.chemin), commun::assainirLigne(image.zone)));
    return std::nullopt;
  }
  // Sauts de ligne et tabulations gardés : c'est un tableau ou un fichier qu'on lit.
  plateforme::ecrireSortie(commun::assainir(r->Sortie) + "\n");
  return std::nullopt;
}

}  // namespace tavelune

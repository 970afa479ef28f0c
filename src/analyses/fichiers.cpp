#include "analyses/fichiers.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <vector>

#include "analyses/masquage.hpp"
#include "analyses/powershell.hpp"
#include "analyses/scripts_embarques.hpp"
#include "commun/format.hpp"
#include "commun/instant.hpp"
#include "commun/texte.hpp"
#include "plateforme/fichiers.hpp"

namespace tavelune {

namespace {

// Bornes du travail de chaque analyse : elles atteignent un disque entier sur la foi d'un mot.
constexpr std::size_t maxEntreesListees = 2000;
constexpr std::size_t maxResultats = 1000;
constexpr std::size_t maxEntreesParcourues = 2'000'000;
constexpr std::size_t maxOctetsLus = 262'144;
constexpr std::size_t octetsInspectes = 8000;

// Les partages SMB du poste puis ses lecteurs réseau ; une requête qui échoue (service absent,
// module manquant) ne dit rien. Sans Get-SmbShare (avant Windows 8 et Server 2012), la classe
// Win32_Share donne les mêmes trois colonnes.
constexpr std::string_view scriptPartages = R"PS(
try {
  if (Get-Command Get-SmbShare -ErrorAction SilentlyContinue) {
    $liste = Get-SmbShare -ErrorAction SilentlyContinue
  } else {
    $liste = Get-CimInstance -ClassName Win32_Share -ErrorAction SilentlyContinue
  }
  $liste | Format-Table -AutoSize Name,Path,Description | Out-String -Width 400
} catch {}
try { Get-CimInstance -ClassName Win32_MappedLogicalDisk -ErrorAction SilentlyContinue |
  Format-Table -AutoSize Name,ProviderName | Out-String -Width 400 } catch {}
)PS";

// ——— Minuscules Unicode ———

// Les correspondances simples vers les minuscules hors ASCII : de `bas` à `haut` de `pas` en `pas`,
// chaque caractère devient lui-même plus `ecart`.
struct PlageMinuscules {
  char32_t bas, haut;
  std::int32_t ecart;
  std::uint32_t pas;
};

constexpr PlageMinuscules plagesMinuscules[] = {
    {0x00C0, 0x00D6, 32, 1},
    {0x00D8, 0x00DE, 32, 1},
    {0x0100, 0x012E, 1, 2},
    {0x0130, 0x0130, -199, 1},
    {0x0132, 0x0136, 1, 2},
    {0x0139, 0x0147, 1, 2},
    {0x014A, 0x0176, 1, 2},
    {0x0178, 0x0178, -121, 1},
    {0x0179, 0x017D, 1, 2},
    {0x0181, 0x0181, 210, 1},
    {0x0182, 0x0184, 1, 2},
    {0x0186, 0x0186, 206, 1},
    {0x0187, 0x0187, 1, 1},
    {0x0189, 0x018A, 205, 1},
    {0x018B, 0x018B, 1, 1},
    {0x018E, 0x018E, 79, 1},
    {0x018F, 0x018F, 202, 1},
    {0x0190, 0x0190, 203, 1},
    {0x0191, 0x0191, 1, 1},
    {0x0193, 0x0193, 205, 1},
    {0x0194, 0x0194, 207, 1},
    {0x0196, 0x0196, 211, 1},
    {0x0197, 0x0197, 209, 1},
    {0x0198, 0x0198, 1, 1},
    {0x019C, 0x019C, 211, 1},
    {0x019D, 0x019D, 213, 1},
    {0x019F, 0x019F, 214, 1},
    {0x01A0, 0x01A4, 1, 2},
    {0x01A6, 0x01A6, 218, 1},
    {0x01A7, 0x01A7, 1, 1},
    {0x01A9, 0x01A9, 218, 1},
    {0x01AC, 0x01AC, 1, 1},
    {0x01AE, 0x01AE, 218, 1},
    {0x01AF, 0x01AF, 1, 1},
    {0x01B1, 0x01B2, 217, 1},
    {0x01B3, 0x01B5, 1, 2},
    {0x01B7, 0x01B7, 219, 1},
    {0x01B8, 0x01B8, 1, 1},
    {0x01BC, 0x01BC, 1, 1},
    {0x01C4, 0x01C4, 2, 1},
    {0x01C5, 0x01C5, 1, 1},
    {0x01C7, 0x01C7, 2, 1},
    {0x01C8, 0x01C8, 1, 1},
    {0x01CA, 0x01CA, 2, 1},
    {0x01CB, 0x01DB, 1, 2},
    {0x01DE, 0x01EE, 1, 2},
    {0x01F1, 0x01F1, 2, 1},
    {0x01F2, 0x01F4, 1, 2},
    {0x01F6, 0x01F6, -97, 1},
    {0x01F7, 0x01F7, -56, 1},
    {0x01F8, 0x021E, 1, 2},
    {0x0220, 0x0220, -130, 1},
    {0x0222, 0x0232, 1, 2},
    {0x023A, 0x023A, 10795, 1},
    {0x023B, 0x023B, 1, 1},
    {0x023D, 0x023D, -163, 1},
    {0x023E, 0x023E, 10792, 1},
    {0x0241, 0x0241, 1, 1},
    {0x0243, 0x0243, -195, 1},
    {0x0244, 0x0244, 69, 1},
    {0x0245, 0x0245, 71, 1},
    {0x0246, 0x024E, 1, 2},
    {0x0370, 0x0372, 1, 2},
    {0x0376, 0x0376, 1, 1},
    {0x037F, 0x037F, 116, 1},
    {0x0386, 0x0386, 38, 1},
    {0x0388, 0x038A, 37, 1},
    {0x038C, 0x038C, 64, 1},
    {0x038E, 0x038F, 63, 1},
    {0x0391, 0x03A1, 32, 1},
    {0x03A3, 0x03AB, 32, 1},
    {0x03CF, 0x03CF, 8, 1},
    {0x03D8, 0x03EE, 1, 2},
    {0x03F4, 0x03F4, -60, 1},
    {0x03F7, 0x03F7, 1, 1},
    {0x03F9, 0x03F9, -7, 1},
    {0x03FA, 0x03FA, 1, 1},
    {0x03FD, 0x03FF, -130, 1},
    {0x0400, 0x040F, 80, 1},
    {0x0410, 0x042F, 32, 1},
    {0x0460, 0x0480, 1, 2},
    {0x048A, 0x04BE, 1, 2},
    {0x04C0, 0x04C0, 15, 1},
    {0x04C1, 0x04CD, 1, 2},
    {0x04D0, 0x052E, 1, 2},
    {0x0531, 0x0556, 48, 1},
    {0x10A0, 0x10C5, 7264, 1},
    {0x10C7, 0x10C7, 7264, 1},
    {0x10CD, 0x10CD, 7264, 1},
    {0x13A0, 0x13EF, 38864, 1},
    {0x13F0, 0x13F5, 8, 1},
    {0x1C90, 0x1CBA, -3008, 1},
    {0x1CBD, 0x1CBF, -3008, 1},
    {0x1E00, 0x1E94, 1, 2},
    {0x1E9E, 0x1E9E, -7615, 1},
    {0x1EA0, 0x1EFE, 1, 2},
    {0x1F08, 0x1F0F, -8, 1},
    {0x1F18, 0x1F1D, -8, 1},
    {0x1F28, 0x1F2F, -8, 1},
    {0x1F38, 0x1F3F, -8, 1},
    {0x1F48, 0x1F4D, -8, 1},
    {0x1F59, 0x1F5F, -8, 2},
    {0x1F68, 0x1F6F, -8, 1},
    {0x1F88, 0x1F8F, -8, 1},
    {0x1F98, 0x1F9F, -8, 1},
    {0x1FA8, 0x1FAF, -8, 1},
    {0x1FB8, 0x1FB9, -8, 1},
    {0x1FBA, 0x1FBB, -74, 1},
    {0x1FBC, 0x1FBC, -9, 1},
    {0x1FC8, 0x1FCB, -86, 1},
    {0x1FCC, 0x1FCC, -9, 1},
    {0x1FD8, 0x1FD9, -8, 1},
    {0x1FDA, 0x1FDB, -100, 1},
    {0x1FE8, 0x1FE9, -8, 1},
    {0x1FEA, 0x1FEB, -112, 1},
    {0x1FEC, 0x1FEC, -7, 1},
    {0x1FF8, 0x1FF9, -128, 1},
    {0x1FFA, 0x1FFB, -126, 1},
    {0x1FFC, 0x1FFC, -9, 1},
    {0x2126, 0x2126, -7517, 1},
    {0x212A, 0x212A, -8383, 1},
    {0x212B, 0x212B, -8262, 1},
    {0x2132, 0x2132, 28, 1},
    {0x2160, 0x216F, 16, 1},
    {0x2183, 0x2183, 1, 1},
    {0x24B6, 0x24CF, 26, 1},
    {0x2C00, 0x2C2F, 48, 1},
    {0x2C60, 0x2C60, 1, 1},
    {0x2C62, 0x2C62, -10743, 1},
    {0x2C63, 0x2C63, -3814, 1},
    {0x2C64, 0x2C64, -10727, 1},
    {0x2C67, 0x2C6B, 1, 2},
    {0x2C6D, 0x2C6D, -10780, 1},
    {0x2C6E, 0x2C6E, -10749, 1},
    {0x2C6F, 0x2C6F, -10783, 1},
    {0x2C70, 0x2C70, -10782, 1},
    {0x2C72, 0x2C72, 1, 1},
    {0x2C75, 0x2C75, 1, 1},
    {0x2C7E, 0x2C7F, -10815, 1},
    {0x2C80, 0x2CE2, 1, 2},
    {0x2CEB, 0x2CED, 1, 2},
    {0x2CF2, 0x2CF2, 1, 1},
    {0xA640, 0xA66C, 1, 2},
    {0xA680, 0xA69A, 1, 2},
    {0xA722, 0xA72E, 1, 2},
    {0xA732, 0xA76E, 1, 2},
    {0xA779, 0xA77B, 1, 2},
    {0xA77D, 0xA77D, -35332, 1},
    {0xA77E, 0xA786, 1, 2},
    {0xA78B, 0xA78B, 1, 1},
    {0xA78D, 0xA78D, -42280, 1},
    {0xA790, 0xA792, 1, 2},
    {0xA796, 0xA7A8, 1, 2},
    {0xA7AA, 0xA7AA, -42308, 1},
    {0xA7AB, 0xA7AB, -42319, 1},
    {0xA7AC, 0xA7AC, -42315, 1},
    {0xA7AD, 0xA7AD, -42305, 1},
    {0xA7AE, 0xA7AE, -42308, 1},
    {0xA7B0, 0xA7B0, -42258, 1},
    {0xA7B1, 0xA7B1, -42282, 1},
    {0xA7B2, 0xA7B2, -42261, 1},
    {0xA7B3, 0xA7B3, 928, 1},
    {0xA7B4, 0xA7C2, 1, 2},
    {0xA7C4, 0xA7C4, -48, 1},
    {0xA7C5, 0xA7C5, -42307, 1},
    {0xA7C6, 0xA7C6, -35384, 1},
    {0xA7C7, 0xA7C9, 1, 2},
    {0xA7D0, 0xA7D0, 1, 1},
    {0xA7D6, 0xA7D8, 1, 2},
    {0xA7F5, 0xA7F5, 1, 1},
    {0xFF21, 0xFF3A, 32, 1},
    {0x10400, 0x10427, 40, 1},
    {0x104B0, 0x104D3, 40, 1},
    {0x10570, 0x1057A, 39, 1},
    {0x1057C, 0x1058A, 39, 1},
    {0x1058C, 0x10592, 39, 1},
    {0x10594, 0x10595, 39, 1},
    {0x10C80, 0x10CB2, 64, 1},
    {0x118A0, 0x118BF, 32, 1},
    {0x16E40, 0x16E5F, 32, 1},
    {0x1E900, 0x1E921, 34, 1},
};

char32_t minuscule(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  const auto it = std::lower_bound(std::begin(plagesMinuscules), std::end(plagesMinuscules), c,
                                   [](const PlageMinuscules& p, char32_t v) { return p.haut < v; });
  if (it == std::end(plagesMinuscules) || c < it->bas || (c - it->bas) % it->pas != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + it->ecart);
}

// ——— Motifs ———

struct Morceau {
  std::string_view reste;
  bool correspond = false;
  bool malForme = false;
};

// Un caractère d'ensemble ; faux si le motif est mal formé à cet endroit.
bool caractereEnsemble(std::string_view& morceau, char32_t& c) {
  if (morceau.empty() || morceau[0] == '-' || morceau[0] == ']') return false;
  const commun::Rune r = commun::decoderRune(morceau, 0);
  if (!r.valide && r.longueur == 1) return false;
  c = r.code;
  morceau.remove_prefix(r.longueur);
  return !morceau.empty();
}

// Compare un morceau sans « * » au début du nom. Le morceau est lu jusqu'au bout même après un
// échec, pour qu'un motif mal formé soit toujours reconnu comme tel.
Morceau comparerMorceau(std::string_view morceau, std::string_view s) {
  bool echoue = false;
  while (!morceau.empty()) {
    if (!echoue && s.empty()) echoue = true;
    switch (morceau[0]) {
      case '[': {
        char32_t r = 0;
        if (!echoue) {
          const commun::Rune ru = commun::decoderRune(s, 0);
          r = ru.code;
          s.remove_prefix(ru.longueur);
        }
        morceau.remove_prefix(1);
        bool exclu = false;
        if (!morceau.empty() && morceau[0] == '^') {
          exclu = true;
          morceau.remove_prefix(1);
        }
        bool dedans = false;
        for (int plages = 0;; ++plages) {
          if (!morceau.empty() && morceau[0] == ']' && plages > 0) {
            morceau.remove_prefix(1);
            break;
          }
          char32_t bas, haut;
          if (!caractereEnsemble(morceau, bas)) return {{}, false, true};
          haut = bas;
          if (morceau[0] == '-') {
            morceau.remove_prefix(1);
            if (!caractereEnsemble(morceau, haut)) return {{}, false, true};
          }
          if (bas <= r && r <= haut) dedans = true;
        }
        if (dedans == exclu) echoue = true;
        break;
      }
      case '?':
        if (!echoue) {
          if (s[0] == '\\') echoue = true;
          s.remove_prefix(commun::decoderRune(s, 0).longueur);
        }
        morceau.remove_prefix(1);
        break;
      default:
        if (!echoue) {
          if (morceau[0] != s[0]) echoue = true;
          s.remove_prefix(1);
        }
        morceau.remove_prefix(1);
    }
  }
  if (echoue) return {};
  return {s, true, false};
}

// Détache du motif les « * » de tête et le morceau qui les suit (jusqu'au prochain « * » hors crochets).
std::string_view detacherMorceau(std::string_view& motif, bool& etoile) {
  etoile = false;
  while (!motif.empty() && motif[0] == '*') {
    motif.remove_prefix(1);
    etoile = true;
  }
  bool ensemble = false;
  std::size_t i = 0;
  for (; i < motif.size(); ++i) {
    const char c = motif[i];
    if (c == '[') ensemble = true;
    else if (c == ']') ensemble = false;
    else if (c == '*' && !ensemble) break;
  }
  const std::string_view morceau = motif.substr(0, i);
  motif.remove_prefix(i);
  return morceau;
}

// ——— Mise en forme ———

std::string texteHeure(std::chrono::system_clock::time_point t) {
  const commun::DateHeure d = commun::decouperLocal(t);
  return commun::f("%04d-%02d-%02d %02d:%02d", d.annee, d.mois, d.jour, d.heure, d.minute);
}

}  // namespace

std::string minuscules(std::string_view texte) {
  std::string r;
  r.reserve(texte.size());
  std::size_t i = 0;
  while (i < texte.size()) {
    const auto o = static_cast<unsigned char>(texte[i]);
    if (o < 0x80) {
      r.push_back(o >= 'A' && o <= 'Z' ? static_cast<char>(o + 32) : static_cast<char>(o));
      ++i;
      continue;
    }
    const commun::Rune ru = commun::decoderRune(texte, i);
    commun::ajouterUtf8(r, ru.valide ? minuscule(ru.code) : U'\uFFFD');
    i += ru.longueur;
  }
  return r;
}

bool correspondMotif(std::string_view motif, std::string_view nom) {
  while (!motif.empty()) {
    bool etoile;
    const std::string_view morceau = detacherMorceau(motif, etoile);
    // Une étoile finale prend tout le reste, sauf un séparateur.
    if (etoile && morceau.empty()) return nom.find('\\') == std::string_view::npos;
    const Morceau m = comparerMorceau(morceau, nom);
    // Le dernier morceau doit finir le nom ; sinon l'étoile peut encore avancer.
    if (m.correspond && (m.reste.empty() || !motif.empty())) {
      nom = m.reste;
      continue;
    }
    if (m.malForme) return false;
    bool avance = false;
    if (etoile && morceau.find_first_of("[?") == std::string_view::npos) {
      // Morceau littéral après une étoile : la première position qui convient se cherche d'un coup.
      // L'étoile ne franchit pas un séparateur : la position reste au plus celle du premier « \ ».
      const std::size_t separateur = std::min(nom.find('\\'), nom.size());
      std::size_t p = std::string_view::npos;
      if (motif.empty()) {
        if (morceau.size() < nom.size() && nom.substr(nom.size() - morceau.size()) == morceau)
          p = nom.size() - morceau.size();
      } else {
        p = nom.find(morceau, 1);
      }
      if (p != std::string_view::npos && p >= 1 && p <= separateur) {
        nom.remove_prefix(p + morceau.size());
        avance = true;
      }
    } else if (etoile) {
      for (std::size_t i = 0; i < nom.size() && nom[i] != '\\'; ++i) {
        const Morceau t = comparerMorceau(morceau, nom.substr(i + 1));
        if (t.correspond) {
          if (motif.empty() && !t.reste.empty()) continue;
          nom = t.reste;
          avance = true;
          break;
        }
        if (t.malForme) return false;
      }
    }
    if (!avance) return false;
  }
  return nom.empty();
}

commun::Resultat<std::string> partages(const commun::Contexte& ctx, const std::string& arg) {
  std::string_view nom = commun::rogner(arg);
  if (commun::commencePar(nom, "\\\\")) nom.remove_prefix(2);
  if (nom.empty()) return powershell(ctx, scriptPartages);
  // Le nom vérifié ne peut commencer par un tiret : net.exe ne le prendra pas pour une option.
  if (!nomMachineValide(nom)) return commun::echec(commun::erreurf("nom de machine invalide : %q", nom));
  plateforme::Commande cmd;
  cmd.programme = outilWindows("net.exe");
  cmd.arguments = {"view", "\\\\" + std::string(nom), "/all"};
  sansConsole(cmd);
  auto r = plateforme::executerCapture(ctx, cmd);
  if (!r) return commun::echec(std::move(r.error()));
  std::string texte(commun::rogner(decodeOEM(r->octets)));
  if (!texte.empty()) return texte;
  if (auto err = r->fin.erreur()) return commun::echec(std::move(*err));
  return texte;
}

commun::Resultat<std::string> listerDossier(const commun::Contexte&, const std::string& arg) {
  if (arg.empty()) return commun::echec(commun::Erreur("indiquer un chemin"));
  auto entrees = plateforme::lireDossier(arg);
  if (!entrees) return commun::echec(std::move(entrees.error()));
  std::string r = commun::f("%s (%d éléments)\n", arg, entrees->size());
  const std::size_t n = std::min(entrees->size(), maxEntreesListees);
  for (std::size_t i = 0; i < n; ++i) {
    const plateforme::EntreeDossier& e = (*entrees)[i];
    if (!e.details) continue;
    const plateforme::Details& d = *e.details;
    r += commun::f("%-8s %14s  %s  %s\n", d.dossier ? "dossier" : "fichier",
                   d.dossier ? std::string("-") : std::to_string(d.taille), texteHeure(d.modification), e.nom);
  }
  if (entrees->size() > n) r += commun::f("… %d de plus\n", entrees->size() - n);
  return r;
}

commun::Resultat<std::string> chercherFichiers(const commun::Contexte& ctx, const std::string& arg) {
  return chercherFichiersSuivi(ctx, arg, nullptr);
}

commun::Resultat<std::string> chercherFichiersSuivi(const commun::Contexte& ctx, const std::string& arg,
                                                    const SuiviRecherche& suivi) {
  const std::size_t barre = arg.find('|');
  if (barre == std::string::npos || barre == 0 || barre + 1 == arg.size())
    return commun::echec(commun::Erreur("format attendu : racine|motif, par exemple C:\\|*.mdb"));
  const std::string racine = arg.substr(0, barre);
  const std::string motif = minuscules(std::string_view(arg).substr(barre + 1));

  // Un drapeau posé par le contexte lui-même : le consulter à chaque entrée ne coûte rien.
  std::atomic<bool> fini{false};
  const commun::Contexte::Rappel rappel = ctx.surFin([&fini] { fini.store(true, std::memory_order_relaxed); });

  std::vector<std::string> lignes;
  std::size_t parcourues = 0;
  commun::Echec arret;
  std::string nom;
  plateforme::Parcours parcours(racine);
  while (parcours.avancer()) {
    if (fini.load(std::memory_order_relaxed)) {
      arret = ctx.erreur();
      if (!arret) arret = commun::erreurAnnulation();
      break;
    }
    if (parcours.erreur()) continue;  // dossier illisible, racine absente : on passe
    if (++parcourues > maxEntreesParcourues) break;
    if (suivi) suivi(parcourues);
    nom = minuscules(parcours.nom());
    if (!correspondMotif(motif, nom)) continue;
    std::optional<plateforme::Details> d;
    if (!parcours.estDossier()) d = parcours.details();
    if (d) {
      lignes.push_back(commun::f("%14d  %s  %s", d->taille, texteHeure(d->modification), parcours.chemin()));
    } else {
      lignes.push_back(parcours.chemin());
    }
    if (lignes.size() == maxResultats) break;
  }
  if (arret) {
    if (lignes.empty()) return commun::echec(std::move(*arret));
    lignes.push_back(commun::f("(recherche interrompue : %v)", *arret));
  }
  std::sort(lignes.begin(), lignes.end());
  return commun::f("%d résultat(s), %d entrées parcourues\n%s", lignes.size(), parcourues,
                   commun::joindre(lignes, "\n"));
}

namespace {

// Windows ouvre le même fichier sous « nom:flux », « nom. » ou « nom  » : on juge aussi ce nom-là.
std::string sansSuffixesWindows(std::string_view chemin) {
  const std::size_t sep = chemin.find_last_of("\\/");
  std::size_t debut = sep == std::string_view::npos ? 0 : sep + 1;
  if (sep == std::string_view::npos && chemin.size() >= 2 && chemin[1] == ':') debut = 2;
  std::string_view nom = chemin.substr(debut);
  if (const std::size_t flux = nom.find(':'); flux != std::string_view::npos) nom = nom.substr(0, flux);
  while (!nom.empty() && (nom.back() == '.' || nom.back() == ' ')) nom.remove_suffix(1);
  return std::string(chemin.substr(0, debut)) + std::string(nom);
}

// Le nom tel quel et sous les autres formes que Windows ouvre comme lui.
bool secret(std::string_view chemin) { return FichierSecret(chemin) || FichierSecret(sansSuffixesWindows(chemin)); }

commun::Erreur refusSecret() {
  return commun::Erreur("fichier de secrets (mot de passe, clé, connexion) : contenu non transmis");
}

}  // namespace

commun::Resultat<std::string> lireFichier(const commun::Contexte&, const std::string& arg) {
  if (arg.empty()) return commun::echec(commun::Erreur("indiquer un chemin"));
  if (secret(arg)) return commun::echec(refusSecret());
  auto fichier = plateforme::FichierLu::ouvrir(arg);
  if (!fichier) return commun::echec(std::move(fichier.error()));
  // Un lien ou un nom court (8.3) peut mener à un fichier de secrets : on juge le fichier ouvert,
  // et sans son chemin réel on ne sait pas ce qu'il est : rien n'est lu.
  const auto final = fichier->cheminFinal();
  if (!final) return commun::echec(commun::erreurf("lecture refusée : %w", final.error()));
  if (secret(*final)) return commun::echec(refusSecret());
  const auto details = fichier->details();
  if (!details) return commun::echec(details.error());
  if (details->dossier) return commun::echec(commun::Erreur("c'est un dossier : utiliser l'analyse « dossier »"));
  auto lu = fichier->lire(maxOctetsLus);
  if (!lu) return commun::echec(std::move(lu.error()));
  const std::string_view debut = std::string_view(*lu).substr(0, octetsInspectes);
  if (debut.find('\0') != std::string_view::npos)
    return commun::f("Fichier binaire (%d octets), contenu non affiché.", details->taille);
  std::string texte = std::move(*lu);
  if (texte.size() < details->taille) texte += commun::f("\n… (tronqué, %d octets au total)", details->taille);
  return texte;
}

void ajouterScriptsFichiers(std::vector<ScriptEmbarque>& s) {
  s.push_back({"partages", std::string(prefixePowerShell) + std::string(scriptPartages)});
}

}  // namespace tavelune

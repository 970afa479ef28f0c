// Parties des processus communes aux deux systèmes.
#include "commun/format.hpp"
#include "plateforme/processus.hpp"

namespace plateforme {

commun::Echec Fin::erreur() const {
  if (tue) {
    if (erreurContexte) return commun::erreurf("processus interrompu : %w", *erreurContexte);
    return commun::Erreur("processus interrompu");
  }
  if (signal) return commun::erreurf("tué par le signal %d", *signal);
  if (code && *code != 0) return commun::erreurf("code de sortie %d", *code);
  return std::nullopt;
}

commun::Resultat<Sortie> executerCapture(const commun::Contexte& ctx, const Commande& cmd) {
  Sortie s;
  auto fin = executer(ctx, cmd, [&s](std::string_view morceau) { s.octets.append(morceau); });
  if (!fin) return commun::echec(std::move(fin.error()));
  s.fin = std::move(*fin);
  return s;
}

commun::Resultat<SortiesSeparees> executerSepare(const commun::Contexte& ctx, const Commande& cmd) {
  SortiesSeparees s;
  auto fin = executer(
      ctx, cmd, [&s](std::string_view morceau) { s.sortie.append(morceau); },
      [&s](std::string_view morceau) { s.erreur.append(morceau); });
  if (!fin) return commun::echec(std::move(fin.error()));
  s.fin = std::move(*fin);
  return s;
}

namespace {

// Le nom du programme est lu jusqu'au guillemet suivant, sans échappement : un guillemet
// n'y est pas représentable (et n'existe pas dans un chemin Windows), on l'omet.
void ajouterProgramme(std::string& ligne, std::string_view programme) {
  const bool citer = programme.empty() || programme.find_first_of(" \t\n\v") != std::string_view::npos;
  if (citer) ligne += '"';
  for (char c : programme) {
    if (c != '"') ligne += c;
  }
  if (citer) ligne += '"';
}

void ajouterArgument(std::string& ligne, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    ligne += arg;
    return;
  }
  ligne += '"';
  std::size_t barres = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++barres;
      continue;
    }
    // Des barres inverses devant un guillemet sont doublées, et le guillemet échappé.
    if (c == '"') {
      ligne.append(2 * barres + 1, '\\');
    } else {
      ligne.append(barres, '\\');
    }
    barres = 0;
    ligne += c;
  }
  // Celles de la fin précèdent le guillemet fermant : doublées aussi.
  ligne.append(2 * barres, '\\');
  ligne += '"';
}

}  // namespace

std::string ligneCommandeWindows(std::string_view programme, const std::vector<std::string>& arguments) {
  std::string ligne;
  ajouterProgramme(ligne, programme);
  for (const std::string& a : arguments) {
    ligne += ' ';
    ajouterArgument(ligne, a);
  }
  return ligne;
}

}  // namespace plateforme

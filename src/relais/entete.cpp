#include "relais/entete.hpp"

#include <algorithm>

#include "commun/texte.hpp"
#include "plateforme/http.hpp"

namespace tavelune {

namespace {

using plateforme::caractereJeton;
using commun::egalSansCasse;

// Cible : tout octet visible, octets hauts compris.
bool caractereCible(char c) {
  const auto o = static_cast<unsigned char>(c);
  return o > 0x20 && o != 0x7f;
}
// Valeur de champ : visible, blanc, tabulation, octets hauts.
bool caractereValeur(char c) {
  const auto o = static_cast<unsigned char>(c);
  return o >= 0x20 ? o != 0x7f : o == '\t';
}
bool blanc(char c) { return c == ' ' || c == '\t'; }

}  // namespace

LectureEntete lireEnteteSimple(std::string_view s, EnteteSimple& e) {
  e = EnteteSimple{};
  const std::size_t fin = std::min(s.size(), tailleEnteteSimple);
  // À court d'octets : la suite peut encore venir, sauf si la taille permise est atteinte.
  const LectureEntete manque = s.size() < tailleEnteteSimple ? LectureEntete::incomplete : LectureEntete::autre;
  std::size_t i = 0;

  // Ligne de requête : méthode, cible, HTTP/1.1.
  while (i < fin && caractereJeton(s[i])) ++i;
  if (i == fin) return manque;
  if (i == 0 || s[i] != ' ') return LectureEntete::autre;
  e.methode = s.substr(0, i);
  const std::size_t debutCible = ++i;
  while (i < fin && caractereCible(s[i])) ++i;
  if (i == fin) return manque;
  if (i == debutCible || s[i] != ' ') return LectureEntete::autre;
  e.cible = s.substr(debutCible, i - debutCible);
  ++i;
  for (const char c : std::string_view("HTTP/1.1\r\n")) {
    if (i == fin) return manque;
    if (s[i++] != c) return LectureEntete::autre;
  }

  bool longueurVue = false, connexionVue = false, autorisationVue = false, secretVu = false, adresseVue = false;
  for (;;) {
    if (i == fin) return manque;
    if (s[i] == '\r') {
      if (i + 1 == fin) return manque;
      if (s[i + 1] != '\n') return LectureEntete::autre;
      e.taille = i + 2;
      return LectureEntete::complete;
    }
    const std::size_t debutNom = i;
    while (i < fin && caractereJeton(s[i])) ++i;
    if (i == fin) return manque;
    if (i == debutNom || s[i] != ':') return LectureEntete::autre;
    const std::string_view nom = s.substr(debutNom, i - debutNom);
    ++i;
    while (i < fin && blanc(s[i])) ++i;
    const std::size_t debutValeur = i;
    while (i < fin && caractereValeur(s[i])) ++i;
    if (i == fin) return manque;
    if (s[i] != '\r') return LectureEntete::autre;
    if (i + 1 == fin) return manque;
    if (s[i + 1] != '\n') return LectureEntete::autre;
    std::size_t finValeur = i;
    while (finValeur > debutValeur && blanc(s[finValeur - 1])) --finValeur;
    const std::string_view valeur = s.substr(debutValeur, finValeur - debutValeur);
    i += 2;
    // Une ligne qui commence par un blanc prolongerait la valeur : forme ancienne, laissée.
    if (i < fin && blanc(s[i])) return LectureEntete::autre;

    if (egalSansCasse(nom, "content-length")) {
      if (longueurVue || valeur.empty() || valeur.size() > 18) return LectureEntete::autre;
      for (const char c : valeur) {
        if (c < '0' || c > '9') return LectureEntete::autre;
        e.longueur = e.longueur * 10 + static_cast<unsigned>(c - '0');
      }
      longueurVue = true;
    } else if (egalSansCasse(nom, "connection")) {
      if (connexionVue) return LectureEntete::autre;
      if (egalSansCasse(valeur, "close")) {
        e.garder = false;
      } else if (!egalSansCasse(valeur, "keep-alive")) {
        return LectureEntete::autre;
      }
      connexionVue = true;
    } else if (egalSansCasse(nom, "authorization")) {
      if (!autorisationVue) e.autorisation = valeur;
      autorisationVue = true;
    } else if (egalSansCasse(nom, "x-secret-session")) {
      if (!secretVu) e.secret = valeur;
      secretVu = true;
    } else if (egalSansCasse(nom, "x-real-ip")) {
      if (!adresseVue) e.adresseReelle = valeur;
      adresseVue = true;
    } else if (egalSansCasse(nom, "transfer-encoding") || egalSansCasse(nom, "proxy-connection") ||
               egalSansCasse(nom, "upgrade") || egalSansCasse(nom, "expect")) {
      // Expect : la réponse intermédiaire « 100 Continue » est l'affaire de l'analyseur général.
      return LectureEntete::autre;
    }
  }
}

}  // namespace tavelune

// Petits outils de texte UTF-8 partagés par tout le programme.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace commun {

// Un caractère décodé : son point de code (U+FFFD si la séquence est invalide) et sa longueur en octets.
struct Rune {
  char32_t code;
  std::size_t longueur;  // 1 pour un octet invalide
  bool valide;
};

// Décode le caractère qui commence à `pos` (pos < texte.size()), avec les règles strictes d'UTF-8
// (pas de forme trop longue, pas de demi-code de substitution, rien au-delà de U+10FFFF).
Rune decoderRune(std::string_view texte, std::size_t pos);
bool utf8Valide(std::string_view texte);
void ajouterUtf8(std::string& sortie, char32_t code);
// Chaque octet invalide devient U+FFFD.
std::string utf8Repare(std::string_view texte);
// Nombre de caractères (un octet invalide compte pour un).
std::size_t nombreCaracteres(std::string_view texte);

// Blanc au sens d'Unicode (celui de Go : unicode.IsSpace).
bool estBlanc(char32_t c);
// Retire les blancs Unicode des deux bouts.
std::string_view rogner(std::string_view texte);

// Les `n` premiers octets, reculés au début d'un caractère UTF-8 pour ne pas le couper.
std::string_view debutOctets(std::string_view texte, std::size_t n);

std::string minusculesAscii(std::string_view texte);
std::string majusculesAscii(std::string_view texte);
// Égalité aux lettres ASCII près (A = a) ; les autres octets comparés tels quels.
bool egalSansCasse(std::string_view a, std::string_view b);
bool commencePar(std::string_view texte, std::string_view debut);
bool finitPar(std::string_view texte, std::string_view fin);
std::vector<std::string> decouper(std::string_view texte, char separateur);
std::string joindre(const std::vector<std::string>& morceaux, std::string_view separateur);

// Texte montré sur une console ou écrit dans un journal : aucun pair ne doit pouvoir y déplacer le
// curseur, réécrire une ligne ou cacher ce qui s'exécute. Les contrôles C0 (sauf saut de ligne et
// tabulation), DEL, les contrôles C1 et les caractères de mise en forme bidirectionnelle sont
// écrits échappés et visibles (« \r », « \x1b », « \u202e ») ; un octet qui n'est pas de l'UTF-8
// devient « \xNN ». Le reste passe tel quel : un texte déjà assaini ne change plus.
std::string assainir(std::string_view texte);
// Pour ce qui doit tenir sur une ligne (ligne de journal, champ d'un tableau) : le saut de ligne
// aussi est échappé (« \n »).
std::string assainirLigne(std::string_view texte);

}  // namespace commun

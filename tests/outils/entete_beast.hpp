// Référence de la lecture rapide des en-têtes : l'analyseur général (Beast) sur les mêmes octets.
// Vide quand tout va bien, sinon le désaccord en clair. « incomplete » doit être un début sans faute
// pour Beast aussi : sinon le relais attendrait la suite d'une requête que Beast refuse déjà.
#pragma once

#include <string>
#include <string_view>

// Faux positif de GCC 12 dans l'analyseur de Beast (un boost::optional vu non initialisé).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <boost/beast/http.hpp>

#include "commun/texte.hpp"
#include "relais/entete.hpp"

namespace essais {

inline std::string desaccordEntete(std::string_view octets) {
  namespace http = boost::beast::http;
  tavelune::EnteteSimple e;
  const tavelune::LectureEntete forme = tavelune::lireEnteteSimple(octets, e);
  if (forme == tavelune::LectureEntete::autre) return {};  // l'analyseur général décide seul

  http::request_parser<http::buffer_body> beast;
  beast.eager(false);  // l'en-tête seul, le corps reste aux octets suivants
  boost::beast::error_code ec;
  const std::size_t lus = beast.put(boost::asio::buffer(octets.data(), octets.size()), ec);
  if (ec == http::error::need_more) {
    ec = {};
  } else if (ec) {
    return "Beast refuse ce que la lecture rapide accepte : " + ec.message();
  }
  if (forme == tavelune::LectureEntete::incomplete) {
    if (beast.is_header_done()) return "Beast voit un en-tête complet, la lecture rapide attend la suite";
    return {};
  }
  if (!beast.is_header_done()) return "la lecture rapide voit un en-tête complet, pas Beast";
  const auto& h = beast.get();
  if (lus != e.taille) return "taille " + std::to_string(e.taille) + " contre " + std::to_string(lus);
  if (h.method_string() != e.methode) return "méthode";
  if (h.target() != e.cible) return "cible";
  if (h.version() != 11) return "version";
  std::string_view autorisation;
  if (auto it = h.find(http::field::authorization); it != h.end()) autorisation = it->value();
  if (commun::rogner(autorisation) != commun::rogner(e.autorisation)) return "autorisation";
  for (const auto& [nom, valeur] : {std::pair{"X-Secret-Session", e.secret}, std::pair{"X-Real-IP", e.adresseReelle}}) {
    std::string_view vu;
    if (auto it = h.find(nom); it != h.end()) vu = it->value();
    if (commun::rogner(vu) != valeur) return nom;
  }
  if (h.keep_alive() != e.garder) return "garder la connexion";
  if (beast.chunked()) return "corps par morceaux";
  const auto longueur = beast.content_length();
  if ((longueur ? *longueur : 0) != e.longueur) return "longueur du corps";
  return {};
}

}  // namespace essais

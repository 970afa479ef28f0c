// Outils des essais du relais : un relais servi dans le processus et un client HTTP simple.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "commun/duree.hpp"
#include "relais/serveur.hpp"

namespace essais {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;

inline const std::string jetonAgent = "agent-0123456789abcdef";
inline const std::string jetonOp = "operateur-0123456789ab";
// Le secret de session des agents des essais ; un autre secret joue l'agent qui n'a que le code.
inline const std::string secretAgent = "secret-de-session-0123456789abcdef";
inline const std::string secretIntrus = "secret-de-l-intrus-0123456789abcd";

struct Reponse {
  int statut = 0;  // 0 : connexion fermée sans réponse
  std::string corps;
  std::string robots;  // X-Robots-Tag
  std::string type;    // Content-Type
};

// Le relais sur le bouclage, port choisi par le système, servi par son propre fil.
class RelaisEnCours {
 public:
  explicit RelaisEnCours(commun::Duree attenteAgent = std::chrono::seconds(30),
                         commun::Duree inactivite = std::chrono::seconds(120), commun::Duree delaiEntetes = {})
      : RelaisEnCours(attenteAgent, inactivite, tavelune::LimitesServeur{.delaiEntetes = delaiEntetes}) {}
  // Bornes du serveur et du relais données (zéro : celles du programme).
  RelaisEnCours(commun::Duree attenteAgent, commun::Duree inactivite, tavelune::LimitesServeur limites,
                std::size_t sessionsMax = 0, std::size_t sessionsParAdresse = 0)
      : relais(jetonAgent, jetonOp, attenteAgent, inactivite), serveur(relais, limites) {
    relais.SessionsMax = sessionsMax;
    relais.SessionsParAdresse = sessionsParAdresse;
    if (auto e = serveur.ecouter("127.0.0.1:0")) throw std::runtime_error(e->texte());
    fil = std::thread([this] { (void)serveur.servir(); });
  }
  ~RelaisEnCours() {
    serveur.arreter();
    fil.join();
  }
  std::uint16_t port() { return serveur.port(); }

  tavelune::Relais relais;
  tavelune::Serveur serveur;
  std::thread fil;
};

// Une connexion au relais, pour des requêtes l'une après l'autre.
class Client {
 public:
  explicit Client(std::uint16_t port) : flux_(io_) {
    flux_.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  void envoyer(const std::string& methode, const std::string& cible, const std::string& autorisation,
               const std::string& corps = {}) {
    http::request<http::string_body> req{http::string_to_verb(methode), cible, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!autorisation.empty()) req.set(http::field::authorization, autorisation);
    if (!secret.empty()) req.set("X-Secret-Session", secret);
    if (!adresseReelle.empty()) req.set("X-Real-IP", adresseReelle);
    req.set(http::field::content_type, "application/json");
    req.body() = corps;
    req.prepare_payload();
    beast::error_code ec;
    http::write(flux_, req, ec);
  }

  Reponse recevoir(std::chrono::seconds limite = std::chrono::seconds(20)) {
    flux_.expires_after(limite);
    http::response<http::string_body> rep;
    beast::error_code ec;
    http::read(flux_, tampon_, rep, ec);
    Reponse r;
    if (ec) return r;
    r.statut = static_cast<int>(rep.result_int());
    r.corps = rep.body();
    if (auto it = rep.find("X-Robots-Tag"); it != rep.end()) r.robots = std::string(it->value());
    if (auto it = rep.find(http::field::content_type); it != rep.end()) r.type = std::string(it->value());
    return r;
  }

  Reponse appel(const std::string& methode, const std::string& cible, const std::string& autorisation,
                const std::string& corps = {}) {
    envoyer(methode, cible, autorisation, corps);
    return recevoir();
  }

  beast::tcp_stream& flux() { return flux_; }
  std::string secret = secretAgent;  // envoyé à chaque requête ; vide : aucun
  std::string adresseReelle;         // X-Real-IP, comme le poserait le mandataire ; vide : aucun
  void fermer() {
    beast::error_code ec;
    flux_.socket().shutdown(tcp::socket::shutdown_both, ec);
    flux_.socket().close(ec);
  }

 private:
  boost::asio::io_context io_;
  beast::tcp_stream flux_;
  beast::flat_buffer tampon_;
};

inline std::string agent() { return "Bearer " + jetonAgent; }
inline std::string op() { return "Bearer " + jetonOp; }

// Attend qu'une condition soit vraie (borne large : ce n'est pas une mesure de temps).
inline bool attendreQue(const std::function<bool()>& condition, std::chrono::seconds borne = std::chrono::seconds(10)) {
  const auto fin = std::chrono::steady_clock::now() + borne;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace essais

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "commun/format.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/environnement.hpp"
#include "plateforme/http.hpp"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// Une autorité de test et deux certificats qu'elle signe : l'un pour 127.0.0.1, l'autre pour un autre nom.
class Certificats {
 public:
  Certificats() {
    const std::string d = dossier_.texte();
    outils::ecrireFichier(dossier_.chemin() / "bon.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    outils::ecrireFichier(dossier_.chemin() / "autre.cnf", "subjectAltName=DNS:ailleurs.invalid\n");
    const std::string courbe = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    lancer("openssl req -x509" + courbe + "-keyout '" + d + "/ac.key' -out '" + d +
           "/ac.pem' -days 2 -subj '/CN=AC de test' -addext basicConstraints=critical,CA:TRUE"
           " -addext keyUsage=critical,keyCertSign,cRLSign");
    for (const std::string nom : {"bon", "autre"}) {
      lancer("openssl req" + courbe + "-keyout '" + d + "/" + nom + ".key' -out '" + d + "/" + nom +
             ".csr' -subj '/CN=serveur de test'");
      lancer("openssl x509 -req -in '" + d + "/" + nom + ".csr' -CA '" + d + "/ac.pem' -CAkey '" + d +
             "/ac.key' -CAcreateserial -days 2 -out '" + d + "/" + nom + ".pem' -extfile '" + d + "/" + nom + ".cnf'");
    }
  }
  std::string chemin(const std::string& nom) const { return (dossier_.chemin() / nom).string(); }
  bool prets() const { return pret_; }

 private:
  void lancer(const std::string& commande) {
    if (std::system((commande + " >/dev/null 2>&1").c_str()) != 0) pret_ = false;
  }
  outils::DossierTemporaire dossier_;
  bool pret_ = true;
};

// Un serveur HTTPS sur le bouclage qui répond « bonjour » ; une poignée de main refusée par le
// client passe simplement à la connexion suivante.
class ServeurTLS {
 public:
  ServeurTLS(const std::string& certificat, const std::string& cle)
      : tls_(ssl::context::tls_server), accepteur_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain_file(certificat);
    tls_.use_private_key_file(cle, ssl::context::pem);
    port_ = accepteur_.local_endpoint().port();
    fil_ = std::thread([this] { servir(); });
  }
  ~ServeurTLS() {
    {
      std::lock_guard v(mu_);
      arret_ = true;
    }
    asio::io_context io;
    tcp::socket s(io);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    s.close(ec);
    fil_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/agent/hello"; }

 private:
  void servir() {
    for (;;) {
      tcp::socket s(io_);
      beast::error_code ec;
      accepteur_.accept(s, ec);
      {
        std::lock_guard v(mu_);
        if (arret_ || ec) return;
      }
      beast::ssl_stream<tcp::socket> flux(std::move(s), tls_);
      flux.handshake(ssl::stream_base::server, ec);
      if (ec) continue;
      beast::flat_buffer tampon;
      http::request<http::string_body> req;
      http::read(flux, tampon, req, ec);
      if (ec) continue;
      http::response<http::string_body> rep{http::status::ok, req.version()};
      rep.keep_alive(false);
      rep.body() = "bonjour";
      rep.prepare_payload();
      http::write(flux, rep, ec);
      flux.shutdown(ec);
    }
  }

  asio::io_context io_;
  ssl::context tls_;
  tcp::acceptor accepteur_;
  std::uint16_t port_ = 0;
  std::thread fil_;
  std::mutex mu_;
  bool arret_ = false;
};

TEST(ClientHTTPS, ConfianceSelonSSL_CERT_FILE) {
  const Certificats certs;
  ASSERT_TRUE(certs.prets()) << "openssl n'a pas pu préparer les certificats";
  struct Cas {
    const char* nom;
    std::string certificat;                   // « bon » ou « autre »
    std::optional<std::string> fichierAC;     // SSL_CERT_FILE, rien : absente
    bool accepte;
  };
  const std::vector<Cas> cas = {
      {"autorité inconnue du système", "bon", std::nullopt, false},
      {"variable vide : magasin du système", "bon", "", false},
      {"autorité désignée", "bon", certs.chemin("ac.pem"), true},
      {"nom d'hôte autre que celui du certificat", "autre", certs.chemin("ac.pem"), false},
  };
  for (const auto& c : cas) {
    ServeurTLS serveur(certs.chemin(c.certificat + ".pem"), certs.chemin(c.certificat + ".key"));
    outils::VariableTemporaire fichier("SSL_CERT_FILE", c.fichierAC);
    outils::VariableTemporaire dossier("SSL_CERT_DIR", std::nullopt);
    auto r = plateforme::ClientHTTP(10s).envoyer(commun::Contexte::fond(),
                                                 {"POST", serveur.url(), {}, std::string("{}")}, 64);
    if (c.accepte) {
      ASSERT_TRUE(r.has_value()) << c.nom << " : " << r.error().texte();
      EXPECT_EQ(r->statut, 200) << c.nom;
      EXPECT_EQ(r->corps, "bonjour") << c.nom;
    } else {
      ASSERT_FALSE(r.has_value()) << c.nom;
      EXPECT_EQ(r.error().texte().rfind("POST " + commun::citer(serveur.url()) + " : certificat du serveur refusé", 0),
                0u)
          << c.nom << " : " << r.error().texte();
    }
  }
}

}  // namespace

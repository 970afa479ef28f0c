#include "outils/relais_processus.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <charconv>
#include <stdexcept>
#include <type_traits>

#include "outils/dossier_temporaire.hpp"
#include "plateforme/processus.hpp"

namespace outils {

namespace {

// Le port de la ligne « AAAA/MM/JJ HH:MM:SS Relais Tave'Lune V sur 127.0.0.1:PORT » ; 0 sinon.
std::uint16_t portAnnonce(std::string ligne) {
  if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
  const std::string marque = " sur 127.0.0.1:";
  const std::size_t i = ligne.rfind(marque);
  if (i == std::string::npos || ligne.find("Relais Tave'Lune ") == std::string::npos) return 0;
  const char* debut = ligne.data() + i + marque.size();
  const char* fin = ligne.data() + ligne.size();
  std::uint16_t port = 0;
  const auto [p, ec] = std::from_chars(debut, fin, port);
  return ec == std::errc() && p == fin ? port : 0;
}

bool accepte(std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  return !ec;
}

// Un port fixé déjà tenu par un autre : le relais écrirait sa ligne de démarrage avant
// d'échouer, et ce port répondrait quand même. Comme le relais, réutilise l'adresse sous POSIX
// seulement (un relais qu'on vient d'arrêter y laisse des connexions en TIME_WAIT ; sous
// Windows, la réutilisation laisserait prendre un port tenu).
boost::system::error_code portPris(std::uint16_t port) {
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  tcp::acceptor a(io);
  boost::system::error_code ec;
  const tcp::endpoint e(boost::asio::ip::make_address_v4("127.0.0.1"), port);
  a.open(e.protocol(), ec);
  if constexpr (std::is_same_v<tcp::acceptor::native_handle_type, int>) {
    if (!ec) a.set_option(boost::asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) a.bind(e, ec);
  return ec;
}

}  // namespace

RelaisProcessus::RelaisProcessus(std::string jetonAgent, std::string jetonOperateur, std::uint16_t port,
                                 std::chrono::seconds borne)
    : jetonAgent_(std::move(jetonAgent)), jetonOperateur_(std::move(jetonOperateur)), port_(port), borne_(borne) {
  demarrer();
}

RelaisProcessus::~RelaisProcessus() { arreter(); }

void RelaisProcessus::demarrer() {
  if (fil_.joinable()) return;
  if (port_ != 0) {
    if (const auto ec = portPris(port_)) {
      throw std::runtime_error("le relais ne démarre pas : 127.0.0.1:" + std::to_string(port_) + " est pris (" +
                               ec.message() + ")");
    }
  }
  plateforme::Commande cmd;
  cmd.programme = cheminNatif(TAVELUNE_EXE);
  cmd.arguments = {"relais", "-addr", "127.0.0.1:" + std::to_string(port_)};
  cmd.variables = {{"TAVELUNE_JETON_AGENT", jetonAgent_}, {"TAVELUNE_JETON_OPERATEUR", jetonOperateur_}};
  cmd.delaiVidange = std::chrono::milliseconds(200);
  {
    std::lock_guard l(mu_);
    erreurs_.clear();
    fini_ = false;
  }
  arret_.emplace(commun::avecAnnulation(commun::Contexte::fond()));
  fil_ = std::thread([this, cmd = std::move(cmd)] {
    auto r = plateforme::executer(
        arret_->contexte(), cmd, [](std::string_view) {},
        [this](std::string_view t) {
          std::lock_guard l(mu_);
          erreurs_.append(t);
          cv_.notify_all();
        });
    std::lock_guard l(mu_);
    if (!r)
      erreurs_ += "\n[lancement impossible : " + r.error().texte() + "]";
    else if (r->code)
      erreurs_ += "\n[fini avec le code " + std::to_string(*r->code) + "]";
    fini_ = true;
    cv_.notify_all();
  });

  // La ligne de démarrage précède aussi un échec d'écoute (« Erreur : écoute sur … ») : le
  // relais n'est prêt que si le port répond et que rien d'autre n'a suivi.
  const auto fin = std::chrono::steady_clock::now() + borne_;
  std::uint16_t annonce = 0;
  for (;;) {
    std::uint16_t vu = 0;
    {
      std::unique_lock l(mu_);
      cv_.wait_until(l, fin, [this] { return fini_ || erreurs_.find('\n') != std::string::npos; });
      const std::size_t saut = erreurs_.find('\n');
      if (fini_ || saut == std::string::npos || erreurs_.find("Erreur") != std::string::npos) break;
      vu = portAnnonce(erreurs_.substr(0, saut));
      if (vu == 0 || (port_ != 0 && vu != port_)) break;
    }
    if (accepte(vu)) {
      annonce = vu;
      break;
    }
    if (std::chrono::steady_clock::now() > fin) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (annonce == 0) {
    // Le fil doit être rejoint avant de lever : sinon std::thread terminerait le programme.
    arreter();
    throw std::runtime_error("le relais ne démarre pas : " + erreurs());
  }
  port_ = annonce;
}

void RelaisProcessus::arreter() {
  if (arret_) arret_->annuler();
  if (fil_.joinable()) fil_.join();
  arret_.reset();
}

std::string RelaisProcessus::adresse() const { return "127.0.0.1:" + std::to_string(port_); }

std::string RelaisProcessus::url() const { return "http://" + adresse(); }

std::string RelaisProcessus::erreurs() const {
  std::lock_guard l(mu_);
  return erreurs_;
}

}  // namespace outils

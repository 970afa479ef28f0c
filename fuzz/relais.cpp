// Le traitement des requêtes du relais, sans socket : routage, jetons et corps des six points
// d'entrée, plusieurs requêtes d'une même entrée menées en même temps, attentes raccourcies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "relais/serveur.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const std::string jetonAgent = "agent-0123456789abcdef";
const std::string jetonOp = "operateur-0123456789ab";
const std::string secret = "0123456789abcdef0123456789abcdef";

struct Point {
  const char* methode;
  const char* chemin;
  bool operateur;
};
constexpr Point points[] = {
    {"POST", "/agent/hello", false}, {"GET", "/agent/next", false}, {"POST", "/agent/result", false},
    {"POST", "/agent/bye", false},   {"GET", "/op/sessions", true}, {"POST", "/op/run", true},
    {"GET", "/agent/inconnu", false}, {"PUT", "/op/run", true},
};

tavelune::Requete requete(std::string_view morceau) {
  const unsigned char choix = morceau.empty() ? 0 : static_cast<unsigned char>(morceau[0]);
  const unsigned char options = morceau.size() < 2 ? 0 : static_cast<unsigned char>(morceau[1]);
  const std::string corps(morceau.size() > 2 ? morceau.substr(2) : std::string_view{});
  const Point& p = points[choix % std::size(points)];
  tavelune::Requete r;
  r.methode = p.methode;
  r.cible = p.chemin;
  if (options & 1) {
    r.cible += "?" + corps.substr(0, 64);
  } else if (!(options & 2)) {
    r.cible += "?code=ABCD-2345";
  }
  const std::string& jeton = p.operateur ? jetonOp : jetonAgent;
  r.autorisation = (options & 4) ? corps.substr(0, 40) : "Bearer " + jeton;
  r.secret = (options & 8) ? corps.substr(0, 20) : secret;
  r.adresse = (options & 16) ? "192.0.2.1" : "192.0.2.2";
  const unsigned refus = (options & 32) ? ((options & 64) ? 503u : 408u) : 0u;
  r.corps = [corps, refus](std::size_t) -> asio::awaitable<tavelune::CorpsLu> {
    if (refus) co_return tavelune::CorpsLu{std::nullopt, refus};
    co_return tavelune::CorpsLu{corps};
  };
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
  const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
  tavelune::Relais relais(jetonAgent, jetonOp, 1ms, 50ms);
  relais.PlafondRun = 2ms;
  relais.SessionsMax = 4;
  relais.SessionsParAdresse = 2;
  asio::io_context io;

  std::vector<std::string_view> morceaux;
  std::string_view reste = texte;
  while (!reste.empty() && morceaux.size() < 8) {
    const std::size_t nul = reste.find('\0');
    morceaux.push_back(reste.substr(0, nul));
    reste = nul == std::string_view::npos ? std::string_view{} : reste.substr(nul + 1);
  }

  std::vector<tavelune::Requete> requetes;
  tavelune::Requete hello;
  hello.methode = "POST";
  hello.cible = "/agent/hello";
  hello.autorisation = "Bearer " + jetonAgent;
  hello.secret = secret;
  hello.corps = [](std::size_t) -> asio::awaitable<tavelune::CorpsLu> {
    co_return tavelune::CorpsLu{std::string(R"({"code":"ABCD-2345","fin":"2099-01-01T00:00:00Z"})")};
  };
  requetes.push_back(std::move(hello));
  for (auto m : morceaux) requetes.push_back(requete(m));

  for (auto& r : requetes) {
    asio::co_spawn(io, relais.traiter(std::move(r)), [](std::exception_ptr e, tavelune::Reponse rep) {
      if (e) __builtin_trap();
      bool robots = false;
      for (const auto& [nom, valeur] : rep.entetes) robots = robots || (nom == "X-Robots-Tag" && valeur == "noindex, nofollow");
      if (!robots || rep.statut < 200 || rep.statut > 504) __builtin_trap();
    });
  }
  io.run();
  if (relais.gestionnairesActifs() != 0) __builtin_trap();
  return 0;
}

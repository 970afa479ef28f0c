#include "outils/nginx_tls.hpp"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "commun/texte.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "commun/contexte.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/systeme.hpp"
#endif

namespace fs = std::filesystem;

namespace outils {

namespace {

const std::string nomSite = "docs/relais-nginx.conf";

// Blancs des bords retirés et suites de blancs réduites à une espace : l'alignement des
// valeurs dans le site peut changer sans casser l'essai, pas leur contenu.
std::string normaliser(std::string_view ligne) {
  std::string r;
  for (char c : ligne) {
    const bool blanc = c == ' ' || c == '\t' || c == '\r';
    if (blanc) {
      if (!r.empty() && r.back() != ' ') r += ' ';
    } else {
      r += c;
    }
  }
  if (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

// Indice de la seule ligne du site qui vaut `attendue` ; sinon l'essai ne suit plus le site.
std::size_t seuleLigne(const std::vector<std::string>& lignes, std::string_view attendue) {
  std::size_t trouvee = lignes.size(), nombre = 0;
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    if (normaliser(lignes[i]) == attendue) {
      trouvee = i;
      ++nombre;
    }
  }
  if (nombre != 1) {
    throw std::runtime_error(nomSite + " : ligne « " + std::string(attendue) + " » " +
                             (nombre == 0 ? "introuvable" : "en double") + " ; l'essai nginx est à adapter au site");
  }
  return trouvee;
}

// Valeur entre guillemets pour nginx.
std::string citer(const fs::path& p) {
  std::string r = "\"";
  for (char c : p.string()) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}

}  // namespace

std::string siteNginxEssai(std::string_view site, std::uint16_t ecoute, std::uint16_t amont, const fs::path& dossier) {
  std::vector<std::string> lignes = commun::decouper(site, '\n');
  if (!lignes.empty() && lignes.back().empty()) lignes.pop_back();
  const auto remplacer = [&lignes](std::string_view attendue, const std::string& nouvelle) {
    std::string& l = lignes[seuleLigne(lignes, attendue)];
    l = l.substr(0, l.find_first_not_of(" \t")) + nouvelle;
  };

  // Le bloc qui redirige le port 80 : de son « server { » à sa « } » en début de ligne.
  const std::size_t ecoute80 = seuleLigne(lignes, "listen 80;");
  std::size_t fin = ecoute80;
  while (fin < lignes.size() && !lignes[fin].starts_with('}')) ++fin;
  if (ecoute80 == 0 || normaliser(lignes[ecoute80 - 1]) != "server {" || fin == lignes.size()) {
    throw std::runtime_error(nomSite + " : le bloc « server { listen 80; … } » n'a plus sa forme attendue");
  }
  lignes.erase(lignes.begin() + static_cast<std::ptrdiff_t>(ecoute80 - 1),
               lignes.begin() + static_cast<std::ptrdiff_t>(fin + 1));

  remplacer("server 127.0.0.1:8190;", "server 127.0.0.1:" + std::to_string(amont) + ";");
  remplacer("listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(ecoute) + " ssl;");
  lignes.erase(lignes.begin() + static_cast<std::ptrdiff_t>(seuleLigne(lignes, "listen [::]:443 ssl;")));
  remplacer("ssl_certificate /etc/ssl/tavelune/relais.crt;", "ssl_certificate " + citer(dossier / "relais.crt") + ";");
  remplacer("ssl_certificate_key /etc/ssl/tavelune/relais.key;",
            "ssl_certificate_key " + citer(dossier / "relais.key") + ";");
  remplacer("access_log /var/log/nginx/tavelune-relais.log;", "access_log " + citer(dossier / "acces.log") + ";");

  // Une directive ajoutée plus tard qui viserait encore la machine casse l'essai ici, à la vue.
  std::string r;
  for (const std::string& l : lignes) {
    const std::string directive = l.substr(0, l.find('#'));
    for (std::string_view interdit : {"/etc/", "/var/", "[::]", ":8190"}) {
      if (directive.find(interdit) != std::string::npos) {
        throw std::runtime_error(nomSite + " : ligne « " + normaliser(l) + " » non adaptée à l'essai");
      }
    }
    r += l;
    r += '\n';
  }
  return r;
}

#ifndef _WIN32

namespace {

const std::string nginx = "/usr/sbin/nginx";

std::optional<std::string> dansLeChemin(const std::string& nom) {
  for (const std::string& d : commun::decouper(plateforme::variable("PATH").value_or("/usr/bin:/bin"), ':')) {
    const std::string p = (d.empty() ? std::string(".") : d) + "/" + nom;
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

void lancerOpenssl(std::vector<std::string> args) {
  plateforme::Commande cmd;
  cmd.programme = dansLeChemin("openssl").value_or("openssl");
  cmd.arguments = std::move(args);
  cmd.delaiVidange = std::chrono::milliseconds(200);
  const auto delai = commun::avecDelai(commun::Contexte::fond(), std::chrono::seconds(30));
  auto r = plateforme::executerCapture(delai, cmd);
  if (!r) throw std::runtime_error("openssl : " + r.error().texte());
  if (auto e = r->fin.erreur()) {
    throw std::runtime_error("openssl " + commun::joindre(cmd.arguments, " ") + " : " + e->texte() + "\n" + r->octets);
  }
}

// L'autorité de l'essai et le certificat du serveur qu'elle signe (localhost et 127.0.0.1).
void creerCertificats(const fs::path& d) {
  const fs::path cnf = d / "openssl.cnf";
  ecrireFichier(cnf,
                "[ req ]\n"
                "distinguished_name = nom\n"
                "prompt = no\n"
                "[ nom ]\n"
                "CN = Autorite des essais\n"
                "[ autorite ]\n"
                "basicConstraints = critical, CA:TRUE\n"
                "keyUsage = critical, keyCertSign, cRLSign\n"
                "subjectKeyIdentifier = hash\n"
                "[ serveur ]\n"
                "basicConstraints = critical, CA:FALSE\n"
                "keyUsage = critical, digitalSignature\n"
                "extendedKeyUsage = serverAuth\n"
                "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
                "subjectKeyIdentifier = hash\n"
                "authorityKeyIdentifier = keyid\n");
  const auto p = [&d](const char* nom) { return (d / nom).string(); };
  // P-256 : la clé se fait en quelques millisecondes, là où RSA prendrait bien plus.
  const std::vector<std::string> cle{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  std::vector<std::string> ac{"req", "-config", cnf.string(), "-x509"};
  ac.insert(ac.end(), cle.begin(), cle.end());
  ac.insert(ac.end(), {"-keyout", p("ca.key"), "-out", p("ca.crt"), "-days", "2", "-subj", "/CN=Autorite des essais",
                       "-extensions", "autorite"});
  lancerOpenssl(ac);
  std::vector<std::string> demande{"req", "-config", cnf.string(), "-new"};
  demande.insert(demande.end(), cle.begin(), cle.end());
  demande.insert(demande.end(), {"-keyout", p("relais.key"), "-out", p("relais.csr"), "-subj", "/CN=localhost"});
  lancerOpenssl(demande);
  lancerOpenssl({"x509", "-req", "-in", p("relais.csr"), "-CA", p("ca.crt"), "-CAkey", p("ca.key"), "-set_serial", "2",
                 "-days", "2", "-extfile", cnf.string(), "-extensions", "serveur", "-out", p("relais.crt")});
}

std::string principal(const fs::path& d) {
  // Un seul processus de travail : toutes les connexions d'un essai le chargent, comme une
  // attaque chargerait celui qui la reçoit en production.
  std::string r =
      "# Lancé par un essai : au premier plan, tout dans le dossier de l'essai.\n"
      "daemon off;\n"
      "master_process on;\n"
      "worker_processes 1;\n";
  // Sous root, nginx prendrait « nobody » pour ses dossiers temporaires.
  if (::geteuid() == 0) {
    const passwd* pw = ::getpwuid(0);
    r += "user " + std::string(pw && pw->pw_name ? pw->pw_name : "root") + ";\n";
  }
  r += "pid " + citer(d / "nginx.pid") + ";\n";
  r += "error_log " + citer(d / "erreurs.log") + " notice;\n";
  // De quoi tenir les connexions d'une attaque et celles vers le relais.
  r += "events {\n    worker_connections 1024;\n}\n";
  r += "http {\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    r += "    " + std::string(t) + "_temp_path " + citer(d / (std::string(t) + "_temp")) + ";\n";
  }
  r += "    include " + citer(d / "relais.conf") + ";\n}\n";
  return r;
}

// Un port libre du bouclage à l'instant : un autre peut le prendre avant nginx (on réessaie).
std::uint16_t portLibre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) throw std::runtime_error("socket impossible");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  ::close(s);
  if (!ok) throw std::runtime_error("aucun port libre sur 127.0.0.1");
  return ntohs(a.sin_port);
}

bool accepte(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

}  // namespace

struct NginxTLS::Processus {
  explicit Processus(plateforme::Commande cmd) : arret(commun::avecAnnulation(commun::Contexte::fond())) {
    fil = std::thread([this, cmd = std::move(cmd)] {
      auto r = plateforme::executer(arret, cmd, [this](std::string_view t) {
        std::lock_guard l(mu);
        sortie.append(t);
      });
      std::lock_guard l(mu);
      if (!r)
        sortie += "[lancement impossible : " + r.error().texte() + "]\n";
      else if (auto e = r->erreur(); e && !r->tue)
        sortie += "[nginx : " + e->texte() + "]\n";
      fini = true;
    });
  }
  // Tué avec son arbre et attendu, même quand l'essai a échoué.
  ~Processus() {
    arret.annuler();
    fil.join();
  }
  bool termine() {
    std::lock_guard l(mu);
    return fini;
  }
  std::string texte() {
    std::lock_guard l(mu);
    return sortie;
  }

  commun::ContexteDerive arret;
  std::mutex mu;
  std::string sortie;
  bool fini = false;
  std::thread fil;
};

std::string NginxTLS::manquant() {
  std::vector<std::string> absents;
  if (::access(nginx.c_str(), X_OK) != 0) absents.push_back("nginx (" + nginx + ")");
  if (!dansLeChemin("openssl")) absents.push_back("openssl");
  return commun::joindre(absents, " et ");
}

NginxTLS::NginxTLS(std::uint16_t portAmont) : portAmont_(portAmont) {
  if (const std::string m = manquant(); !m.empty()) throw std::runtime_error("absent : " + m);
  creerCertificats(dossier());
  const std::string site = lireFichier(fs::path(TAVELUNE_SOURCES) / nomSite);
  if (site.empty()) throw std::runtime_error(nomSite + " illisible ou vide");
  ecrireFichier(dossier() / "nginx.conf", principal(dossier()));
  // Le port tiré peut être pris entre-temps : quelques essais avant d'abandonner.
  for (int essai = 0;; ++essai) {
    port_ = portLibre();
    ecrireFichier(dossier() / "relais.conf", siteNginxEssai(site, port_, portAmont_, dossier()));
    if (lancer()) return;
    const std::string journal = journalErreurs();
    processus_.reset();
    if (essai < 2 && journal.find("Address already in use") != std::string::npos) continue;
    throw std::runtime_error("nginx ne démarre pas sur 127.0.0.1:" + std::to_string(port_) + " :\n" + journal);
  }
}

NginxTLS::~NginxTLS() { processus_.reset(); }

bool NginxTLS::lancer() {
  const fs::path pid = dossier() / "nginx.pid";
  std::error_code ec;
  fs::remove(pid, ec);
  ecrireFichier(dossier() / "erreurs.log", "");
  plateforme::Commande cmd;
  cmd.programme = nginx;
  cmd.arguments = {"-e", (dossier() / "erreurs.log").string(), "-p", dossier().string() + "/",
                   "-c", (dossier() / "nginx.conf").string()};
  cmd.delaiVidange = std::chrono::milliseconds(200);
  processus_ = std::make_unique<Processus>(std::move(cmd));
  // nginx écrit son fichier pid après avoir ouvert ses écoutes : ce fichier, neuf dans un dossier
  // à nous, dit que c'est bien lui qui tient le port (et non un autre venu entre-temps).
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < fin) {
    if (processus_->termine()) return false;
    // Le maître ouvre l'écoute avant de lancer son processus de travail : on attend les deux.
    if (fs::file_size(pid, ec) > 0 && !ec && accepte(port_) && !travailleurs().empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string NginxTLS::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string NginxTLS::ca() const { return (dossier() / "ca.crt").string(); }

std::string NginxTLS::journalErreurs() const {
  std::string r = lireFichier(dossier() / "erreurs.log");
  if (processus_) r += processus_->texte();
  return r;
}

namespace {

// « 1234 kB » d'une ligne « Nom:\t   1234 kB » de /proc/PID/status, en octets.
std::uint64_t octetsDe(std::string_view valeur) {
  return static_cast<std::uint64_t>(std::strtoull(std::string(commun::rogner(valeur)).c_str(), nullptr, 10)) * 1024;
}

}  // namespace

std::vector<NginxTLS::Travailleur> NginxTLS::travailleurs() const {
  const std::string maitre(commun::rogner(lireFichier(dossier() / "nginx.pid")));
  std::vector<Travailleur> r;
  if (maitre.empty()) return r;
  std::error_code ec;
  for (const auto& entree : fs::directory_iterator("/proc", ec)) {
    const std::string nom = entree.path().filename().string();
    if (nom.empty() || nom.find_first_not_of("0123456789") != std::string::npos) continue;
    // Un processus fini entre-temps laisse un fichier vide : il est sauté.
    Travailleur t;
    bool enfant = false;
    for (const std::string& ligne : commun::decouper(lireFichier(entree.path() / "status"), '\n')) {
      const std::size_t dp = ligne.find(':');
      if (dp == std::string::npos) continue;
      const std::string_view cle = std::string_view(ligne).substr(0, dp);
      const std::string_view valeur = std::string_view(ligne).substr(dp + 1);
      if (cle == "PPid") enfant = commun::rogner(valeur) == maitre;
      if (cle == "VmRSS") t.residente = octetsDe(valeur);
      if (cle == "VmHWM") t.pointe = octetsDe(valeur);
    }
    if (!enfant) continue;
    t.pid = std::atoi(nom.c_str());
    r.push_back(t);
  }
  return r;
}

#else

// Pas de nginx dans la construction Windows : les essais qui en ont besoin sont sautés.
struct NginxTLS::Processus {};

std::string NginxTLS::manquant() { return "nginx (essais sous Linux seulement)"; }

NginxTLS::NginxTLS(std::uint16_t portAmont) : portAmont_(portAmont) {
  throw std::runtime_error("nginx : essais sous Linux seulement");
}

NginxTLS::~NginxTLS() = default;

bool NginxTLS::lancer() { return false; }

std::string NginxTLS::url() const { return {}; }

std::string NginxTLS::ca() const { return {}; }

std::string NginxTLS::journalErreurs() const { return {}; }

std::vector<NginxTLS::Travailleur> NginxTLS::travailleurs() const { return {}; }

#endif

}  // namespace outils

// Mesure d'une session ponctuelle réelle sur le bouclage : le vrai relais, un vrai agent au repos
// (une attente tenue) et la commande « lancer CODE aide » du technicien, processus compris.
//  1. agent au repos : temps processeur consommé pendant la pause (au-delà d'une attente tenue de
//     25 s, donc avec au moins un renouvellement), mémoire résidente, face à l'objectif de 10 Mio ;
//  2. « lancer aide » de bout en bout (lancement du processus compris), répété, à côté de la même
//     mesure pour « version » (le plancher : lancer le processus et le voir finir), face à 50 ms.
// Linux seulement (fork/exec, /proc). Usage : bench_session_agent -exe build/bench/tavelune

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "commun/drapeaux.hpp"
#include "plateforme/flux.hpp"

namespace {

using Horloge = std::chrono::steady_clock;
using namespace std::chrono_literals;

extern "C" char** environ;

const std::string jetonAgent = "agent-mesure-0123456789";
const std::string jetonOp = "operateur-mesure-01234";

// Un processus enfant ; sa sortie standard (et d'erreur) arrive dans un tube si demandé.
struct Enfant {
  pid_t pid = -1;
  int sortie = -1;
};

Enfant lancer(const std::vector<std::string>& args, const std::vector<std::string>& env, bool tube,
              bool muet = false) {
  int fd[2] = {-1, -1};
  if (tube && pipe(fd) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> envTexte;
  for (char** e = environ; *e; ++e) envTexte.emplace_back(*e);
  envTexte.insert(envTexte.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : envTexte) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (tube) {
      dup2(fd[1], 1);
      dup2(fd[1], 2);
      close(fd[0]);
      close(fd[1]);
    } else if (muet) {
      const int nul = ::open("/dev/null", O_WRONLY);
      dup2(nul, 1);
      dup2(nul, 2);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (tube) close(fd[1]);
  return {pid, tube ? fd[0] : -1};
}

// Lit le tube jusqu'à voir `marque` ; rend tout ce qui a été lu.
std::string lireJusqua(int fd, const std::string& marque, std::chrono::seconds borne) {
  std::string lu;
  const auto fin = Horloge::now() + borne;
  char tampon[4096];
  while (lu.find(marque) == std::string::npos || lu.find('\n', lu.find(marque)) == std::string::npos) {
    if (Horloge::now() > fin) throw std::runtime_error("attendu « " + marque + " », lu : " + lu);
    const ssize_t n = read(fd, tampon, sizeof tampon);
    if (n <= 0) throw std::runtime_error("fin de sortie avant « " + marque + " » : " + lu);
    lu.append(tampon, static_cast<std::size_t>(n));
  }
  return lu;
}

// Temps processeur (utilisateur + système) du processus, en tops d'horloge.
long long tops(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string texte((std::istreambuf_iterator<char>(f)), {});
  std::istringstream champs(texte.substr(texte.rfind(')') + 2));
  std::string c;
  long long utime = 0, stime = 0;
  for (int i = 3; champs >> c; ++i) {
    if (i == 14) utime = std::stoll(c);
    if (i == 15) {
      stime = std::stoll(c);
      break;
    }
  }
  return utime + stime;
}

// Une ligne de /proc/PID/status ou smaps_rollup, en Kio ; -1 si absente.
long long champKio(pid_t pid, const std::string& fichier, const std::string& cle) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + fichier);
  for (std::string l; std::getline(f, l);)
    if (l.rfind(cle, 0) == 0) return std::stoll(l.substr(cle.size()));
  return -1;
}

double executerMs(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const auto debut = Horloge::now();
  const Enfant e = lancer(args, env, false, true);
  int etat = 0;
  waitpid(e.pid, &etat, 0);
  const double ms = std::chrono::duration<double, std::milli>(Horloge::now() - debut).count();
  if (!WIFEXITED(etat) || WEXITSTATUS(etat) != 0) throw std::runtime_error("échec de " + args[1]);
  return ms;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

std::uint16_t portLibre() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace

int main(int argc, char** argv) {
  commun::Drapeaux d("bench_session_agent", &plateforme::fluxErreur());
  auto& exe = d.texte("exe", "build/bench/tavelune", "exécutable tavelune (construction optimisée)");
  auto& repos = d.duree("repos", 30s, "pause de l'agent au repos (au-delà des 25 s d'une attente tenue)");
  auto& fois = d.entier("fois", 40, "nombre de « lancer aide »");
  std::vector<std::string> mots(argv + 1, argv + argc);
  if (auto r = d.analyser(mots); !r) return r.error().code();
  const int repetitions = static_cast<int>(std::max<std::int64_t>(1, fois));

  const std::string port = std::to_string(portLibre());
  const std::string url = "http://127.0.0.1:" + port;
  const std::vector<std::string> envRelais{"TAVELUNE_JETON_AGENT=" + jetonAgent, "TAVELUNE_JETON_OPERATEUR=" + jetonOp};
  Enfant relais = lancer({exe, "relais", "-addr", "127.0.0.1:" + port}, envRelais, true);
  Enfant agent{};
  int code = 0;
  try {
    lireJusqua(relais.sortie, " sur 127.0.0.1:" + port, 20s);
    agent = lancer({exe, "agent", "-oui", "-relais", url, "-jeton", jetonAgent, "-duree", "10m"}, {}, true);
    const std::string console = lireJusqua(agent.sortie, "Code de session : ", 20s);
    const std::string session = console.substr(console.find("Code de session : ") + 18, 9);
    std::this_thread::sleep_for(1s);  // la présentation finie, la première attente part

    const long long avant = tops(agent.pid);
    std::this_thread::sleep_for(repos);
    const long long apres = tops(agent.pid);
    const long long rss = champKio(agent.pid, "status", "VmRSS:");
    const long long anonyme = champKio(agent.pid, "smaps_rollup", "Anonymous:");
    const long long rssRelais = champKio(relais.pid, "status", "VmRSS:");
    const double msParTop = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("agent au repos pendant %.0f s : processeur %.0f ms (%lld tops)\n",
                std::chrono::duration<double>(repos).count(), static_cast<double>(apres - avant) * msParTop,
                apres - avant);
    // La référence : le même exécutable en relais au repos (mêmes bibliothèques chargées).
    std::printf("mémoire résidente de l'agent %.1f Mio (objectif ≤ 10 Mio : %.2f×), dont anonyme %.1f Mio ; "
                "relais au repos (même exécutable) %.1f Mio, écart agent − relais %.1f Mio\n",
                static_cast<double>(rss) / 1024.0, static_cast<double>(rss) / 10240.0,
                static_cast<double>(anonyme) / 1024.0, static_cast<double>(rssRelais) / 1024.0,
                static_cast<double>(rss - rssRelais) / 1024.0);

    const std::vector<std::string> envOp{"TAVELUNE_RELAIS=" + url, "TAVELUNE_JETON_OPERATEUR=" + jetonOp};
    std::vector<double> aide, version;
    for (int i = 0; i < repetitions; ++i) {
      version.push_back(executerMs({exe, "version"}, envOp));
      aide.push_back(executerMs({exe, "lancer", session, "aide"}, envOp));
    }
    const double p50 = quantile(aide, 0.5), p50v = quantile(version, 0.5);
    std::printf("« lancer %s aide » de bout en bout (%d fois) : p50 %.1f ms, p90 %.1f ms, max %.1f ms\n",
                session.c_str(), repetitions, p50, quantile(aide, 0.9), quantile(aide, 1.0));
    std::printf("plancher « version » (lancer un processus et le voir finir) : p50 %.1f ms, p90 %.1f ms\n", p50v,
                quantile(version, 0.9));
    std::printf("rapports : p50 aide / objectif 50 ms = %.2f× ; p50 aide / p50 plancher = %.2f×\n", p50 / 50.0,
                p50 / p50v);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mesure impossible : %s\n", e.what());
    code = 1;
  }
  if (agent.pid > 0) {
    kill(agent.pid, SIGINT);
    waitpid(agent.pid, nullptr, 0);
  }
  kill(relais.pid, SIGTERM);
  waitpid(relais.pid, nullptr, 0);
  return code;
}

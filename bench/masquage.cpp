// Masquage des secrets contre les quatre remplacements de RE2, sur des textes réalistes et hostiles
// de 2 et 4 Mio : débit de chacun, rapport de vitesse, et rapport des temps 4 Mio / 2 Mio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "analyses/masquage.hpp"
#include "outils/masquage_re2.hpp"

namespace {

constexpr std::size_t Mio = 1 << 20;

// Fichiers de configuration, journaux, JSON et lignes de commande, avec quelques secrets.
std::string realiste(std::size_t taille) {
  std::mt19937_64 alea(42);
  const std::vector<std::string> lignes = {
      "2026-12-19T03:12:45Z INFO service démarré en 1.25s, 12 tâches planifiées\n",
      "2026-12-19T03:12:46Z WARN délai dépassé pour \\\\srv-fichiers\\partage (tentative 3)\n",
      "[database]\nhost = db01.corp.local\nport = 5432\nuser = appli\npassword = S3cr3t!\n",
      "{\"nom\": \"poste-042\", \"os\": \"Windows 10 Pro\", \"apiKey\": \"ab12\\\"cd\", \"ram\": 16384}\n",
      "  <add key=\"CheminJournal\" value=\"C:\\Logs\\appli.log\" />\n",
      "  <add key=\"DbPassword\" value=\"P@ssw0rd\" />\n",
      "  <add name=\"Main\" connectionString=\"Server=sql01;Database=Compta;User Id=sa;Password=x;\" />\n",
      "C:\\Program Files\\Appli\\appli.exe --mode=service --port 8080 --token=eyJhbGciOi --verbose\n",
      "<configuration><appSettings><Secret>abc</Secret></appSettings></configuration>\n",
      "Name                           Status  StartType Path\n----                           ------  --------- ----\n",
      "Spooler                        Running Automatic C:\\Windows\\System32\\spoolsv.exe\n",
      "{\"evenement\": 4624, \"compte\": \"DOMAINE\\\\jdupont\", \"source\": \"10.0.0.12\", \"resultat\": \"succès\"}\n",
      "net use Z: \\\\nas\\commun /user:corp\\admin motdepasse:azerty /persistent:yes\n",
      "Processus 4242 : mémoire 128 Mo, chemin C:\\Windows\\explorer.exe, démarré le 18/12/2026\n",
  };
  std::string s;
  s.reserve(taille + 256);
  while (s.size() < taille) s += lignes[alea() % lignes.size()];
  s.resize(taille);
  return s;
}

// 100 000 « < » sans « > » par tranche de 2 Mio.
std::string chevrons(std::size_t taille) {
  std::string motif = "<password ";
  std::string s;
  const std::size_t n = taille / Mio * 50000;
  const std::size_t pas = taille / n;
  s.reserve(taille);
  for (std::size_t i = 0; i < n; ++i) {
    s += motif;
    s.append(pas - motif.size(), 'x');
  }
  s.resize(taille, 'x');
  return s;
}

// Un seul mot de toute la taille, un mot secret au début et à la fin.
std::string unMot(std::size_t taille) {
  std::string s = "password";
  s.append(taille - 16, 'a');
  s += "password";
  return s;
}

// « password » répété, sans jamais de « = ».
std::string repetition(std::size_t taille) {
  std::string s;
  s.reserve(taille + 16);
  while (s.size() < taille) s += "password ";
  s.resize(taille);
  return s;
}

struct Entree {
  std::string nom;
  std::string texte;
};

std::vector<Entree>& entrees() {
  static std::vector<Entree> e = [] {
    std::vector<Entree> v;
    for (std::size_t mio : {2, 4}) {
      std::string suffixe = "/";
      suffixe += std::to_string(mio);
      suffixe += "Mio";
      v.push_back({"realiste" + suffixe, realiste(mio * Mio)});
      v.push_back({"chevrons" + suffixe, chevrons(mio * Mio)});
      v.push_back({"un_mot" + suffixe, unMot(mio * Mio)});
      v.push_back({"repetition" + suffixe, repetition(mio * Mio)});
    }
    return v;
  }();
  return e;
}

const outils::MasquageRe2& reference() {
  static const outils::MasquageRe2 r;
  return r;
}

// Retient le temps de chaque mesure pour imprimer les rapports à la fin.
class Rapporteur : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Avec --benchmark_repetitions, la médiane remplace la dernière mesure.
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        temps[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> temps;
};

}  // namespace

int main(int argc, char** argv) {
  for (const auto& e : entrees()) {
    if (tavelune::MasquerSecrets(e.texte) != reference().masquer(e.texte)) {
      std::fprintf(stderr, "résultats différents sur %s\n", e.nom.c_str());
      return 1;
    }
    const std::string* t = &e.texte;
    benchmark::RegisterBenchmark(("nous/" + e.nom).c_str(), [t](benchmark::State& etat) {
      for (auto _ : etat) benchmark::DoNotOptimize(tavelune::MasquerSecrets(*t));
      etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t->size()));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("re2/" + e.nom).c_str(), [t](benchmark::State& etat) {
      for (auto _ : etat) benchmark::DoNotOptimize(reference().masquer(*t));
      etat.SetBytesProcessed(static_cast<std::int64_t>(etat.iterations() * t->size()));
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  Rapporteur rapporteur;
  benchmark::RunSpecifiedBenchmarks(&rapporteur);
  std::printf("\n%-22s %12s %12s %14s %16s %16s\n", "entrée", "nous (ms)", "RE2 (ms)", "vitesse/RE2",
              "nous 4/2 Mio", "RE2 4/2 Mio");
  for (const char* nom : {"realiste", "chevrons", "un_mot", "repetition"}) {
    auto t = [&](const char* qui, int mio) {
      const auto it = rapporteur.temps.find(std::string(qui) + "/" + nom + "/" + std::to_string(mio) + "Mio");
      return it == rapporteur.temps.end() ? 0.0 : it->second;
    };
    for (int mio : {2, 4}) {
      const double nous = t("nous", mio), re2 = t("re2", mio);
      if (nous <= 0 || re2 <= 0) continue;
      std::printf("%-22s %12.3f %12.3f %13.2fx", (std::string(nom) + "/" + std::to_string(mio) + "Mio").c_str(), nous,
                  re2, re2 / nous);
      if (mio == 4 && t("nous", 2) > 0 && t("re2", 2) > 0)
        std::printf(" %15.2fx %15.2fx", nous / t("nous", 2), re2 / t("re2", 2));
      std::printf("\n");
    }
  }
  benchmark::Shutdown();
  return 0;
}

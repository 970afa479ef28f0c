// La recherche de fichiers contre `find RACINE -name MOTIF`, sur une arborescence de 200 000 entrées
// à cache chaud. Le motif trouve moins de 1000 fichiers : les deux parcourent tout l'arbre.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analyses/fichiers.hpp"
#include "commun/contexte.hpp"
#include "plateforme/processus.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path racine = "/tmp/tavelune-bench-recherche";
const fs::path temoin = "/tmp/tavelune-bench-recherche.complet";  // hors de l'arbre : il n'y compte pas

constexpr int premierNiveau = 40;
constexpr int secondNiveau = 10;
constexpr int entreesVoulues = 200'000;

// 40 dossiers de 10 sous-dossiers, et des fichiers dans ces derniers ; un sur 400 en « .log ».
std::size_t preparerArbre() {
  if (fs::exists(temoin)) return 0;
  std::error_code ec;
  fs::remove_all(racine, ec);
  const int dossiers = premierNiveau + premierNiveau * secondNiveau;
  const int feuilles = premierNiveau * secondNiveau;
  const int fichiers = entreesVoulues - dossiers;
  int numero = 0;
  std::size_t journaux = 0;
  for (int i = 0; i < premierNiveau; ++i) {
    for (int j = 0; j < secondNiveau; ++j) {
      const int feuille = i * secondNiveau + j;
      const fs::path d = racine / ("d" + std::to_string(i)) / ("s" + std::to_string(j));
      fs::create_directories(d);
      const int n = fichiers / feuilles + (feuille < fichiers % feuilles ? 1 : 0);
      for (int k = 0; k < n; ++k, ++numero) {
        char nom[32];
        const bool journal = numero % 400 == 0;
        std::snprintf(nom, sizeof nom, journal ? "journal-%06d.log" : "fichier-%06d.txt", numero);
        journaux += journal;
        std::ofstream(d / nom) << "x";
      }
    }
  }
  std::ofstream(temoin) << "ok";
  return journaux;
}

double secondes(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double mediane(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::size_t crees = preparerArbre();
  if (crees > 0) std::printf("arborescence créée sous %s (%zu fichiers .log)\n", racine.c_str(), crees);

  const commun::Contexte fond;
  const std::string arg = racine.string() + "|*.log";
  plateforme::Commande find;
  find.programme = "/usr/bin/find";
  find.arguments = {racine.string(), "-name", "*.log"};

  // Cache chaud : un passage de chacun avant de mesurer.
  auto notre = tavelune::chercherFichiers(fond, arg);
  auto leur = plateforme::executerCapture(fond, find);
  if (!notre || !leur) {
    std::fprintf(stderr, "échec : %s\n", !notre ? notre.error().texte().c_str() : leur.error().texte().c_str());
    return 1;
  }
  const auto premiereLigne = notre->substr(0, notre->find('\n'));
  const long lignesFind = std::count(leur->octets.begin(), leur->octets.end(), '\n');
  std::printf("nous : %s ; find : %ld lignes\n", premiereLigne.c_str(), lignesFind);

  constexpr int tours = 9;
  std::vector<double> nous, eux;
  for (int t = 0; t < tours; ++t) {
    auto debut = std::chrono::steady_clock::now();
    auto r = tavelune::chercherFichiers(fond, arg);
    nous.push_back(secondes(std::chrono::steady_clock::now() - debut));
    debut = std::chrono::steady_clock::now();
    auto f = plateforme::executerCapture(fond, find);
    eux.push_back(secondes(std::chrono::steady_clock::now() - debut));
    if (!r || !f) return 1;
  }
  const double mNous = mediane(nous), mEux = mediane(eux);
  std::printf("chercherFichiers : médiane %.1f ms sur %d tours\n", mNous * 1e3, tours);
  std::printf("find -name       : médiane %.1f ms sur %d tours\n", mEux * 1e3, tours);
  std::printf("rapport nous/find : %.2f (objectif ≤ 1,00)\n", mNous / mEux);
  return 0;
}

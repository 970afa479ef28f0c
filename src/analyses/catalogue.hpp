// Le catalogue des analyses en lecture seule et l'inventaire qui en enchaîne douze.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "analyses/powershell.hpp"
#include "commun/contexte.hpp"

namespace tavelune {

struct Analyse {
  std::string Nom;          // unique, minuscules ASCII
  std::string Description;  // affichée dans l'aide
  FonctionAnalyse Fonction;
};

// Les 16 analyses, dans l'ordre de l'aide ; construit au premier appel, jamais modifié ensuite.
const std::vector<Analyse>& catalogue();

// L'analyse de ce nom exact (casse comprise), ou nullptr.
const Analyse* TrouverAnalyse(std::string_view nom);

// Les analyses de l'inventaire, dans l'ordre du texte produit.
inline constexpr std::array<std::string_view, 12> ordreInventaire = {
    "systeme", "disques", "logiciels", "services", "ports",  "sql",
    "odbc",    "partages", "taches",   "reseau",   "web",    "voisins"};

// Temps accordé à chaque analyse de l'inventaire.
inline constexpr std::chrono::seconds delaiAnalyseInventaire{90};

// Les douze analyses l'une après l'autre, chacune sous son titre ; un échec devient sa ligne
// « (échec : …) » et n'arrête pas les suivantes. `delaiAnalyse` nul : delaiAnalyseInventaire.
std::string Inventaire(const commun::Contexte& ctx, commun::Horloge::duration delaiAnalyse = {});

// Le script PowerShell d'une analyse du catalogue ; vide pour celles qui n'en sont pas.
std::string_view scriptAnalyse(std::string_view nom);

}  // namespace tavelune

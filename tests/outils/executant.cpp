#include "outils/executant.hpp"

#include "plateforme/systeme.hpp"

namespace outils {

plateforme::Commande Executant::commande(std::vector<std::string> args,
                                         std::vector<std::pair<std::string, std::string>> env) const {
  plateforme::Commande c;
  if (wine) {
    c.programme = "/usr/bin/wine";
    c.arguments.push_back(exe);
    c.variables.emplace_back("WINEDEBUG", "-all");
    if (auto p = plateforme::variable("WINEPREFIX")) c.variables.emplace_back("WINEPREFIX", *p);
  } else {
    c.programme = exe;
  }
  c.arguments.insert(c.arguments.end(), args.begin(), args.end());
  c.variables.insert(c.variables.end(), env.begin(), env.end());
  return c;
}

Executant natif() { return {"natif", TAVELUNE_EXE, false}; }

std::optional<Executant> sousWine() {
  auto exe = plateforme::variable("TAVELUNE_EXE_WINDOWS");
  if (!exe || exe->empty()) return std::nullopt;
  return Executant{"wine", *exe, true};
}

std::vector<Executant> executants() {
  std::vector<Executant> v{natif()};
  if (auto w = sousWine()) v.push_back(*w);
  return v;
}

void PrintTo(const Executant& x, std::ostream* os) { *os << x.nom; }

}  // namespace outils

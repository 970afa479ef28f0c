#include "plateforme/processus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "outils/dossier_temporaire.hpp"
#include "outils/systemroot.hpp"
#include "plateforme/systeme.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#endif

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using commun::Sorte;
using plateforme::Commande;
using plateforme::executerCapture;

Commande commande(const outils::SystemRootTest& sr, std::vector<std::string> arguments = {}) {
  Commande c;
  c.programme = sr.powershell();
  c.arguments = std::move(arguments);
  return c;
}

// Une variable d'environnement posée le temps d'un test.
class VariableTemporaire {
 public:
  VariableTemporaire(std::string nom, const std::string& valeur)
      : nom_(std::move(nom)), ancienne_(plateforme::variable(nom_)) {
    plateforme::definirVariable(nom_, valeur);
  }
  ~VariableTemporaire() {
    if (ancienne_) {
      plateforme::definirVariable(nom_, *ancienne_);
    } else {
      plateforme::retirerVariable(nom_);
    }
  }

 private:
  std::string nom_;
  std::optional<std::string> ancienne_;
};

// État d'un processus quelconque (pas forcément notre enfant).
#ifdef _WIN32
bool vivant(long long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  const bool r = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return r;
}
void tuer(long long pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}
#else
bool vivant(long long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  // L'état suit la parenthèse qui ferme le nom ; un zombie est déjà mort.
  const std::size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z' && stat[p + 2] != 'X';
}
void tuer(long long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }
#endif

// Un processus tué met un instant à disparaître : on l'attend, dans une limite large.
bool disparait(long long pid) {
  for (int i = 0; i < 500; ++i) {
    if (!vivant(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(LigneCommandeWindows, SeRedecoupeALIdentique) {
  struct Cas {
    std::string programme;
    std::vector<std::string> arguments;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {"C:\\p.exe", {}, "C:\\p.exe"},
      {"C:\\Program Files\\p.exe", {"a"}, "\"C:\\Program Files\\p.exe\" a"},
      {"", {}, "\"\""},
      {"p", {"x", "y"}, "p x y"},
      {"p", {""}, "p \"\""},
      {"p", {"a b"}, "p \"a b\""},
      {"p", {"a\tb"}, "p \"a\tb\""},
      {"p", {"a\nb"}, "p \"a\nb\""},
      {"p", {"a\"b"}, "p \"a\\\"b\""},
      {"p", {"\""}, "p \"\\\"\""},
      // Sans guillemet après elles, les barres inverses restent telles quelles.
      {"p", {"a\\b"}, "p a\\b"},
      {"p", {"fin\\"}, "p fin\\"},
      {"p", {"\\\\serveur\\partage"}, "p \\\\serveur\\partage"},
      {"p", {"a b\\"}, "p \"a b\\\\\""},
      {"p", {"a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
      {"p", {"a\\b c"}, "p \"a\\b c\""},
  };
  for (const Cas& c : cas) {
    EXPECT_EQ(plateforme::ligneCommandeWindows(c.programme, c.arguments), c.attendu) << c.attendu;
  }
}

TEST(Processus, SortiesReuniesDansLOrdreDesEcritures) {
  outils::SystemRootTest sr;
  sr.comportement(
      "sortie un\\n\n"
      "erreur deux\\r\\n\n"
      "sortie \\x00trois\\t\n"
      "erreur \\\\quatre\n"
      "sortie \xc3\xa9t\xc3\xa9\n"
      "erreur \\xff\n");
  auto r = executerCapture(commun::Contexte::fond(), commande(sr));
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(r->octets, "un\ndeux\r\n\0trois\t\\quatre\xc3\xa9t\xc3\xa9\xff"s);
  EXPECT_EQ(r->fin.code, 0u);
  EXPECT_FALSE(r->fin.tue);
  EXPECT_FALSE(r->fin.sortieCoupee);
  EXPECT_FALSE(r->fin.erreur());
}

TEST(Processus, SortiesSeparees) {
  struct Cas {
    std::string nom;
    std::string comportement;
    std::string sortie;
    std::string erreur;
    bool coupee;
  };
  const std::vector<Cas> cas = {
      {"deux sorties", "sortie a\nerreur b\nsortie c\\n\nerreur d\ncode 2\n", "ac\n", "bd", false},
      {"descendant qui les garde", "enfant 30000\nsortie a\nerreur b\ncode 2\n", "a", "b", true},
  };
  outils::SystemRootTest sr;
  for (const Cas& c : cas) {
    sr.comportement(c.comportement);
    Commande cmd = commande(sr);
    cmd.delaiVidange = 300ms;
    auto r = plateforme::executerSepare(commun::Contexte::fond(), cmd);
    ASSERT_TRUE(r) << c.nom << " : " << r.error().texte();
    EXPECT_EQ(r->sortie, c.sortie) << c.nom;
    EXPECT_EQ(r->erreur, c.erreur) << c.nom;
    EXPECT_EQ(r->fin.code, 2u) << c.nom;
    EXPECT_EQ(r->fin.sortieCoupee, c.coupee) << c.nom;
  }
}

TEST(Processus, GrandesSortiesSansPerteNiBlocage) {
  // Bien plus que le tampon d'un tube : l'enfant bloquerait si on ne lisait pas en continu.
  const std::string a(300'000, 'a');
  const std::string b(200'000, 'b');
  outils::SystemRootTest sr;
  sr.comportement("sortie " + a + "\nerreur " + b + "\nsortie fin\n");
  auto r = executerCapture(commun::Contexte::fond(), commande(sr));
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_TRUE(r->octets == a + b + "fin") << r->octets.size();
  EXPECT_FALSE(r->fin.erreur());
}

TEST(Processus, CodeDeSortie) {
  struct Cas {
    std::uint32_t code;
    std::optional<std::string> erreur;
  };
  const std::vector<Cas> cas = {{0, std::nullopt}, {3, "code de sortie 3"}, {255, "code de sortie 255"}};
  outils::SystemRootTest sr;
  for (const Cas& c : cas) {
    sr.comportement("sortie x\ncode " + std::to_string(c.code) + "\nsortie jamais\n");
    auto r = executerCapture(commun::Contexte::fond(), commande(sr));
    ASSERT_TRUE(r) << r.error().texte();
    EXPECT_EQ(r->octets, "x");
    EXPECT_EQ(r->fin.code, c.code);
    EXPECT_FALSE(r->fin.signal);
    auto e = r->fin.erreur();
    EXPECT_EQ(e ? std::optional(e->texte()) : std::nullopt, c.erreur);
  }
}

TEST(Processus, EnvironnementHeriteRemplaceEtComplete) {
  outils::SystemRootTest sr;
  VariableTemporaire remplacee("TAVELUNE_ESSAI_REMPLACEE", "ancienne");
  VariableTemporaire heritee("TAVELUNE_ESSAI_HERITEE", "h\xc3\xa9rit\xc3\xa9" "e");
  sr.comportement(
      "env TAVELUNE_ESSAI_REMPLACEE\nenv TAVELUNE_ESSAI_HERITEE\nenv TAVELUNE_ESSAI_AJOUTEE\n"
      "env TAVELUNE_ESSAI_VIDE\nenv TAVELUNE_ESSAI_ABSENTE\n");
#ifdef _WIN32
  // Sous Windows les noms ne distinguent pas la casse : pas de doublon, le nom donné l'emporte.
  const std::string nomRemplace = "Tavelune_Essai_Remplacee";
#else
  const std::string nomRemplace = "TAVELUNE_ESSAI_REMPLACEE";
#endif
  Commande c = commande(sr);
  c.variables = {{nomRemplace, "nouvelle"},
                 {"TAVELUNE_ESSAI_AJOUTEE", "a=b c"},
                 {"TAVELUNE_ESSAI_AJOUTEE", "derni\xc3\xa8re"},
                 {"TAVELUNE_ESSAI_VIDE", ""}};
  auto r = executerCapture(commun::Contexte::fond(), c);
  ASSERT_TRUE(r) << r.error().texte();
  ASSERT_FALSE(r->fin.erreur()) << r->octets;
  const std::map<std::string, std::string> attendu = {
      {nomRemplace, "nouvelle"},
      {"TAVELUNE_ESSAI_HERITEE", "h\xc3\xa9rit\xc3\xa9" "e"},
      {"TAVELUNE_ESSAI_AJOUTEE", "derni\xc3\xa8re"},
      {"TAVELUNE_ESSAI_VIDE", ""}};
  EXPECT_EQ(sr.environnementRecu(), attendu);
}

TEST(Processus, ArgumentsArriventIntacts) {
  outils::SystemRootTest sr;
  sr.comportement("");
  const std::vector<std::string> arguments = {
      "simple", "", "avec blanc", "tab\there", "guillemet\"dedans", "\"", "\"\"", "\\", "fin\\",
      "fin blanc\\", "a\\\\\"b", "\\\\serveur\\partage", "  ", "ligne\nnouvelle", "\xc3\xa9t\xc3\xa9",
      "a\\\\b c\\\\", "-Command", "& { Write-Output 'x' }", ""};
  auto r = executerCapture(commun::Contexte::fond(), commande(sr, arguments));
  ASSERT_TRUE(r) << r.error().texte();
  ASSERT_FALSE(r->fin.erreur()) << r->octets;
  EXPECT_EQ(sr.argumentsRecus(), arguments);
}

TEST(Processus, ProgrammeTrouveParLeChemin) {
  outils::SystemRootTest sr;
  const std::filesystem::path dossier = std::filesystem::path(sr.racine()) / "nu";
  std::filesystem::create_directory(dossier);
  std::filesystem::copy_file(sr.powershell(), dossier / "tavelune_nu.exe");
  outils::ecrireFichier(dossier / "factice.txt", "sortie trouv\xc3\xa9\n");
#ifdef _WIN32
  const char separateurChemins = ';';
#else
  const char separateurChemins = ':';
#endif
  VariableTemporaire chemin("PATH", dossier.string() + separateurChemins + plateforme::variable("PATH").value_or(""));
  Commande c;
  c.programme = "tavelune_nu.exe";
  auto r = executerCapture(commun::Contexte::fond(), c);
  ASSERT_TRUE(r) << r.error().texte();
  EXPECT_EQ(r->octets, "trouv\xc3\xa9");
}

TEST(Processus, DemarrageImpossible) {
  outils::SystemRootTest sr;
  const std::string texte = (std::filesystem::path(sr.racine()) / "texte.txt").string();
  outils::ecrireFichier(texte, "pas un programme\n");
  struct Cas {
    std::string nom;
    std::string programme;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> variables;
  };
  const std::vector<Cas> cas = {
      {"absent", (std::filesystem::path(sr.racine()) / "absent.exe").string(), {}, {}},
      {"dossier", sr.racine(), {}, {}},
      {"non exécutable", texte, {}, {}},
      {"octet nul", sr.powershell(), {std::string("a\0b", 3)}, {}},
      {"nom de variable avec =", sr.powershell(), {}, {{"A=B", "x"}}},
      {"nom de variable vide", sr.powershell(), {}, {{"", "x"}}},
      {"valeur avec un octet nul", sr.powershell(), {}, {{"A", std::string("x\0y", 3)}}},
  };
  for (const Cas& c : cas) {
    sr.comportement("");
    Commande cmd;
    cmd.programme = c.programme;
    cmd.arguments = c.arguments;
    cmd.variables = c.variables;
    auto r = executerCapture(commun::Contexte::fond(), cmd);
    ASSERT_FALSE(r) << c.nom;
    const std::string debut = "impossible de lancer « " + c.programme + " » : ";
    EXPECT_EQ(r.error().texte().substr(0, debut.size()), debut) << c.nom;
    EXPECT_GT(r.error().texte().size(), debut.size()) << c.nom;
    EXPECT_FALSE(sr.aTourne()) << c.nom;
  }
}

TEST(Processus, ContexteDejaTermineNeLancePas) {
  outils::SystemRootTest sr;
  sr.comportement("sortie x\n");
  auto ctx = commun::avecAnnulation(commun::Contexte::fond());
  ctx.annuler();
  auto r = executerCapture(ctx, commande(sr));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().est(Sorte::annulation)) << r.error().texte();
  EXPECT_FALSE(sr.aTourne());
}

TEST(Processus, FinDuContexteTueLeProcessus) {
  struct Cas {
    std::string nom;
    bool parEcheance;
    Sorte sorte;
  };
  const std::vector<Cas> cas = {{"annulation", false, Sorte::annulation},
                                {"échéance", true, Sorte::delaiDepasse}};
  outils::SystemRootTest sr;
  sr.comportement("sortie pr\xc3\xaat\\n\nattendre 30000\nsortie trop tard\n");
  for (const Cas& c : cas) {
    auto ctx = c.parEcheance ? commun::avecDelai(commun::Contexte::fond(), 300ms)
                             : commun::avecAnnulation(commun::Contexte::fond());
    std::string octets;
    auto r = plateforme::executer(ctx, commande(sr), [&](std::string_view m) {
      octets.append(m);
      if (!c.parEcheance && octets.find('\n') != std::string::npos) ctx.annuler();
    });
    ASSERT_TRUE(r) << c.nom << " : " << r.error().texte();
    EXPECT_TRUE(r->tue) << c.nom;
    EXPECT_EQ(octets.find("trop tard"), std::string::npos) << c.nom;
    ASSERT_TRUE(r->erreurContexte) << c.nom;
    EXPECT_TRUE(r->erreurContexte->est(c.sorte)) << c.nom;
    auto e = r->erreur();
    ASSERT_TRUE(e) << c.nom;
    EXPECT_TRUE(e->est(c.sorte)) << c.nom;
    EXPECT_EQ(e->texte(), "processus interrompu : " + r->erreurContexte->texte()) << c.nom;
  }
}

TEST(Processus, VidangeDesDescendantsBornee) {
  struct Cas {
    std::string nom;
    std::string comportement;
    std::chrono::milliseconds delaiVidange;
    std::string octets;
    bool coupee;
  };
  const std::vector<Cas> cas = {
      // Le petit-enfant écrit après la fin du parent : la vidange le lit encore.
      {"descendant bref", "enfant 300 tard\npid-enfant\nsortie parent\\n\n", 20s, "parent\ntard", false},
      {"descendant qui garde la sortie", "enfant 30000 tard\npid-enfant\nsortie parent\\n\n", 300ms,
       "parent\n", true},
  };
  outils::SystemRootTest sr;
  for (const Cas& c : cas) {
    sr.comportement(c.comportement);
    Commande cmd = commande(sr);
    cmd.delaiVidange = c.delaiVidange;
    auto r = executerCapture(commun::Contexte::fond(), cmd);
    ASSERT_TRUE(r) << c.nom << " : " << r.error().texte();
    const std::size_t saut = r->octets.find('\n');
    ASSERT_NE(saut, std::string::npos) << c.nom;
    const long long petitEnfant = std::stoll(r->octets.substr(0, saut));
    EXPECT_EQ(r->octets.substr(saut + 1), c.octets) << c.nom;
    EXPECT_EQ(r->fin.sortieCoupee, c.coupee) << c.nom;
    EXPECT_EQ(r->fin.code, 0u) << c.nom;
    EXPECT_FALSE(r->fin.erreur()) << c.nom;
    // Ce qui reste de l'arbre ne survit pas à l'exécution.
    EXPECT_TRUE(disparait(petitEnfant)) << c.nom;
  }
}

TEST(Processus, AnnulationTueLArbreOuSeulementLeProcessus) {
  outils::SystemRootTest sr;
  sr.comportement("enfant 30000\npid-enfant\nattendre 30000\n");
  for (const bool arbre : {true, false}) {
    auto ctx = commun::avecAnnulation(commun::Contexte::fond());
    Commande cmd = commande(sr);
    cmd.tuerArbre = arbre;
    cmd.delaiVidange = 300ms;
    std::string octets;
    auto r = plateforme::executer(ctx, cmd, [&](std::string_view m) {
      octets.append(m);
      if (octets.find('\n') != std::string::npos) ctx.annuler();
    });
    ASSERT_TRUE(r) << r.error().texte();
    ASSERT_NE(octets.find('\n'), std::string::npos);
    const long long petitEnfant = std::stoll(octets);
    ASSERT_GT(petitEnfant, 0);
    EXPECT_TRUE(r->tue);
    EXPECT_TRUE(r->erreur() && r->erreur()->est(Sorte::annulation));
    if (arbre) {
      EXPECT_FALSE(r->sortieCoupee);
      EXPECT_TRUE(disparait(petitEnfant));
    } else {
      // Le petit-enfant survit et garde la sortie : seule la vidange y met fin.
      EXPECT_TRUE(r->sortieCoupee);
      EXPECT_TRUE(vivant(petitEnfant));
      tuer(petitEnfant);
      EXPECT_TRUE(disparait(petitEnfant));
    }
  }
}

TEST(Processus, PlusieursALaFoisDepuisPlusieursFils) {
  outils::SystemRootTest sr;
  sr.comportement("sortie a\nerreur b\nattendre 20\nsortie c\ncode 4\n");
  constexpr int fils = 4;
  constexpr int tours = 5;
  std::vector<std::vector<plateforme::Sortie>> resultats(fils);
  std::vector<std::string> erreurs(fils);
  {
    std::vector<std::jthread> taches;
    for (int f = 0; f < fils; ++f) {
      taches.emplace_back([&, f] {
        for (int t = 0; t < tours; ++t) {
          Commande cmd = commande(sr);
          cmd.delaiVidange = 2s;
          auto r = executerCapture(commun::Contexte::fond(), cmd);
          if (!r) {
            erreurs[f] = r.error().texte();
            return;
          }
          resultats[f].push_back(std::move(*r));
        }
      });
    }
  }
  for (int f = 0; f < fils; ++f) {
    EXPECT_EQ(erreurs[f], "");
    ASSERT_EQ(resultats[f].size(), static_cast<std::size_t>(tours));
    for (const plateforme::Sortie& s : resultats[f]) {
      EXPECT_EQ(s.octets, "abc");
      EXPECT_EQ(s.fin.code, 4u);
      EXPECT_FALSE(s.fin.sortieCoupee);
    }
  }
}

#ifdef _WIN32
// Poignées ouvertes par ce processus. Wine répond 0 à GetProcessHandleCount : on compte alors
// dans la liste des poignées du système (SystemExtendedHandleInformation).
std::size_t ressourcesOuvertes() {
  DWORD n = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &n) && n != 0) return n;
  struct Entree {
    PVOID objet;
    ULONG_PTR processus;
    ULONG_PTR poignee;
    ULONG acces;
    USHORT createur;
    USHORT type;
    ULONG attributs;
    ULONG reserve;
  };
  using Question = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto questionner = reinterpret_cast<Question>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (questionner == nullptr) return 0;
  std::vector<ULONG_PTR> tampon(1 << 14);
  LONG statut;
  ULONG taille = 0;
  while ((statut = questionner(64, tampon.data(), static_cast<ULONG>(tampon.size() * sizeof(ULONG_PTR)),
                               &taille)) == static_cast<LONG>(0xC0000004))
    tampon.resize(tampon.size() * 2);
  if (statut != 0) return 0;
  // Le nombre d'entrées, un mot réservé, puis les entrées.
  const auto* entrees = reinterpret_cast<const Entree*>(tampon.data() + 2);
  std::size_t compte = 0;
  for (ULONG_PTR i = 0; i < tampon[0]; ++i) {
    if (entrees[i].processus == GetCurrentProcessId()) ++compte;
  }
  return compte;
}
#else
std::size_t ressourcesOuvertes() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}
#endif

TEST(Processus, RienNeFuitSurAucunChemin) {
  outils::SystemRootTest sr;
  auto tourner = [&] {
    sr.comportement("sortie x\nerreur y\n");
    (void)executerCapture(commun::Contexte::fond(), commande(sr));
    (void)plateforme::executerSepare(commun::Contexte::fond(), commande(sr));
    Commande absent;
    absent.programme = sr.racine() + "/absent.exe";
    (void)executerCapture(commun::Contexte::fond(), absent);
    sr.comportement("enfant 30000\nattendre 30000\n");
    auto ctx = commun::avecDelai(commun::Contexte::fond(), 200ms);
    (void)executerCapture(ctx, commande(sr));
    sr.comportement("enfant 30000\n");
    Commande vidange = commande(sr);
    vidange.delaiVidange = 100ms;
    (void)executerCapture(commun::Contexte::fond(), vidange);
  };
  tourner();  // premiers appels : ce que le système garde une fois pour toutes
  const std::size_t avant = ressourcesOuvertes();
  for (int i = 0; i < 3; ++i) tourner();
  EXPECT_EQ(ressourcesOuvertes(), avant);
#ifndef _WIN32
  // Aucun enfant laissé sans être attendu.
  int statut = 0;
  EXPECT_EQ(::waitpid(-1, &statut, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
}

}  // namespace

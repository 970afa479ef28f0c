// Les scripts du catalogue sous un vrai PowerShell 7 : sur Linux, ni registre, ni IIS, ni ODBC,
// ni annuaire ; ce que chaque script dit alors est vérifié.
#include <gtest/gtest.h>

#include "analyses/catalogue.hpp"
#include "analyses/powershell.hpp"
#include "commun/texte.hpp"
#include "outils/pwsh.hpp"
#include "plateforme/processus.hpp"

using namespace std::chrono_literals;

namespace {

// Comme le lanceur : préfixe puis script, sorties mêlées, texte rogné. `doublures` est placé
// avant le script : des fonctions qui y remplacent les commandes propres à Windows.
std::string lancer(const std::string& pwsh, std::string_view nom, const std::string& doublures = "") {
  const std::string_view script = tavelune::scriptAnalyse(nom);
  EXPECT_FALSE(script.empty()) << nom;
  plateforme::Commande cmd;
  cmd.programme = pwsh;
  cmd.arguments = {"-NoProfile", "-NonInteractive", "-Command",
                   std::string(tavelune::prefixePowerShell) + doublures + "\n" + std::string(script)};
  auto ctx = commun::avecDelai(commun::Contexte::fond(), 120s);
  auto r = plateforme::executerCapture(ctx, cmd);
  if (!r) {
    ADD_FAILURE() << nom << " : " << r.error().texte();
    return {};
  }
  EXPECT_FALSE(r->fin.tue) << nom;
  return std::string(commun::rogner(r->octets));
}

class ScriptsSousPwsh : public ::testing::Test {
 protected:
  void SetUp() override {
    pwsh_ = outils::cheminPwsh();
    if (!pwsh_) GTEST_SKIP() << "pwsh introuvable";
  }
  std::optional<std::string> pwsh_;
};

// Ce qui manque est dit par le script lui-même, ou rien quand il doit se taire.
TEST_F(ScriptsSousPwsh, CeQuiManqueSurCetteMachine) {
  struct Cas {
    const char* nom;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {"sql", "Aucune instance SQL Server déclarée."},
      {"web", "IIS non installé."},
      {"odbc", ""},       // erreurs des deux requêtes tues
      {"logiciels", ""},  // clés illisibles sautées en silence
  };
  for (const auto& c : cas) EXPECT_EQ(lancer(*pwsh_, c.nom), c.attendu) << c.nom;
}

TEST_F(ScriptsSousPwsh, VoisinsTroisSectionsMemeSansAnnuaire) {
  const std::string t = lancer(*pwsh_, "voisins");
  const auto dc = t.find("--- Contrôleurs de domaine\n");
  const auto ad = t.find("\n--- Ordinateurs de l'Active Directory\n");
  const auto arp = t.find("\n--- Voisins réseau (table ARP)");
  ASSERT_EQ(dc, 0u) << t;
  ASSERT_NE(ad, std::string::npos) << t;
  ASSERT_NE(arp, std::string::npos) << t;
  EXPECT_LT(ad, arp) << t;
  const auto annuaire = t.find("Annuaire inaccessible : ", ad);
  EXPECT_LT(annuaire, arp) << t;
  EXPECT_EQ(t.find("Annuaire inaccessible : \n"), std::string::npos) << "message vide\n" << t;
}

// Get-Process existe partout : en-têtes, 80 lignes au plus, mémoire en Mo entiers.
TEST_F(ScriptsSousPwsh, ProcessusTableBorneeA80) {
  const std::string t = lancer(*pwsh_, "processus");
  const auto lignes = commun::decouper(t, '\n');
  ASSERT_GE(lignes.size(), 3u) << t;
  const auto entetes = commun::decouper(std::string(commun::rogner(lignes[0])), ' ');
  std::vector<std::string> colonnes;
  for (const auto& e : entetes)
    if (!e.empty()) colonnes.push_back(e);
  EXPECT_EQ(colonnes, (std::vector<std::string>{"Id", "ProcessName", "Mo", "Path"})) << t;
  EXPECT_LE(lignes.size(), 82u) << t;
  EXPECT_NE(t.find("pwsh"), std::string::npos) << t;
  // Le rognage du texte a ôté les blancs de tête de l'en-tête, pas ceux de la ligne de tirets qui
  // commence à la même colonne : la colonne « Mo » se mesure depuis celle-ci, quelle que soit la
  // largeur des numéros de processus.
  const std::size_t marge = lignes[1].find_first_not_of(' ');
  ASSERT_NE(marge, std::string::npos) << t;
  const std::size_t colonneMo = marge + lignes[0].find("Mo");
  for (std::size_t i = 2; i < lignes.size(); ++i) {
    // Colonne alignée à droite : le nombre finit sous le « o » de « Mo », sans décimale.
    ASSERT_GT(lignes[i].size(), colonneMo + 1) << lignes[i];
    const std::string avant = lignes[i].substr(0, colonneMo + 2);
    const std::string mo = avant.substr(avant.find_last_of(' ') + 1);
    EXPECT_FALSE(mo.empty()) << lignes[i];
    EXPECT_EQ(mo.find_first_not_of("0123456789"), std::string::npos) << lignes[i];
  }
}

// Les commandes de Windows remplacées par des fonctions : calculs, filtres, tris et masquage
// de chaque script vérifiés sur des données connues.
TEST_F(ScriptsSousPwsh, CalculsFiltresEtTrisSurDesDonneesConnues) {
  struct Cas {
    const char* nom;
    std::string doublures;
    std::vector<std::string> dansLOrdre;  // présents, dans cet ordre
    std::vector<std::string> absents;
  };
  const std::vector<Cas> cas = {
      {"systeme",
       "function Get-CimInstance($ClassName) { switch ($ClassName) {\n"
       " 'Win32_OperatingSystem' { [pscustomobject]@{Caption='Windows 10 Pro'; Version='10.0.19045';"
       " BuildNumber='19045'; OSArchitecture='64 bits'; LastBootUpTime='hier';"
       " TotalVisibleMemorySize=8281432; FreePhysicalMemory=2097152} }\n"
       " 'Win32_ComputerSystem' { [pscustomobject]@{Name='POSTE1'; Domain='ecole.local';"
       " Manufacturer='Fab'; Model='M1'; NumberOfLogicalProcessors=8} }\n"
       " 'Win32_Processor' { [pscustomobject]@{Name='Processeur A'}; [pscustomobject]@{Name='Processeur B'} }\n"
       "} }",
       {"Caption", "Windows 10 Pro", "RAM_Go", ": 7.9", "RAM_libre_Go", ": 2", "POSTE1", "ecole.local",
        "NumberOfLogicalProcessors", "Processeur A", "Processeur B"},
       {"TotalVisibleMemorySize"}},
      {"disques",
       "function Get-CimInstance($ClassName) { [pscustomobject]@{DeviceID='C:'; VolumeName='Systeme';"
       " FileSystem='NTFS'; Size=[uint64]1610612736; FreeSpace=[uint64]1395864371};"
       " [pscustomobject]@{DeviceID='D:'; VolumeName=''; FileSystem=$null; Size=$null; FreeSpace=$null} }",
       {"DeviceID", "Taille_Go", "Libre_Go", "C:", "NTFS", "1.5", "1.3", "D:"},
       {}},
      // 670 Mio tout juste (la division tombe juste) puis 117,7 Mio : deux entiers, rangés par mémoire.
      {"processus",
       "function Get-Process {"
       " [pscustomobject]@{Id=7; ProcessName='petit'; WorkingSet64=[int64]123456789; Path='/bin/petit'};"
       " [pscustomobject]@{Id=8; ProcessName='juste'; WorkingSet64=[int64]702545920; Path='/bin/juste'} }",
       {"Mo", "juste", " 670 /bin/juste", "petit", " 118 /bin/petit"},
       {"670.", "118.", "117"}},
      {"ports",
       "function Get-Process { [pscustomobject]@{Id=22; ProcessName='serveurweb'} }\n"
       "function Get-NetTCPConnection($State) {"
       " [pscustomobject]@{LocalAddress='0.0.0.0'; LocalPort=8080; OwningProcess=[uint32]22};"
       " [pscustomobject]@{LocalAddress='::'; LocalPort=135; OwningProcess=[uint32]4000000} }",
       {"LocalAddress", "Processus", "135", "4000000", "8080", "22 serveurweb"},
       {}},
      {"sql",
       "function Get-ItemProperty { [pscustomobject]@{InstalledInstances=@('MSSQLSERVER', 'COMPTA')} }\n"
       "function New-Object { throw 'connexion refusée' }",
       {"Instances : MSSQLSERVER, COMPTA\n--- .\nConnexion impossible avec le compte courant : connexion refusée\n"
        "--- .\\COMPTA\nConnexion impossible avec le compte courant : connexion refusée"},
       {"Aucune instance"}},
      {"odbc",
       "function Get-OdbcDsn { [pscustomobject]@{Name='Compta'; DsnType='System'; Platform='64-bit';"
       " DriverName='SQL Server'; Attribute=@{Server='srv1'; PWD='s3cret'; Password='hunter2';"
       " UserPassWord='autre1'; Database='base'}};"
       " [pscustomobject]@{Name='Vide'; DsnType='User'; Platform='32-bit'; DriverName='Access'; Attribute=$null} }\n"
       "function Get-OdbcDriver { [pscustomobject]@{Name='Pilote SQL'; Platform='32-bit'} }",
       {"Attributs", "Compta", "Database=base; Server=srv1", "Vide", "Pilote SQL"},
       {"s3cret", "hunter2", "autre1", "PWD"}},
      {"voisins",
       "function cmd { 'Liste des DC : DC1' }\n"
       "function Get-NetNeighbor($AddressFamily) {\n"
       " foreach ($n in @(@('127.0.0.10', 'Reachable'), @('127.0.0.9', 'Stale'), @('10.0.0.255', 'Reachable'),"
       " @('224.0.0.22', 'Permanent'), @('239.255.255.250', 'Permanent'), @('255.255.255.255', 'Permanent'),"
       " @('127.0.0.7', 'Unreachable'), @('127.0.1.2', 'Permanent'), @('127.0.0.100', 'Delay'), @('127.0.0.11', 'Probe'))) {\n"
       "  [pscustomobject]@{IPAddress=$n[0]; State=$n[1]; LinkLayerAddress='00-11-22-33-44-55'} } }",
       {"--- Contrôleurs de domaine\nListe des DC : DC1\n", "--- Voisins réseau (table ARP)", "MAC",
        "127.0.0.9 ", "127.0.0.10 ", "127.0.0.11 ", "127.0.0.100 ", "127.0.1.2 ", "Permanent"},
       {"10.0.0.255", "224.0.0.22", "239.255", "255.255.255.255", "127.0.0.7 ", "Unreachable"}},
      {"taches",
       "function Get-ScheduledTask {\n"
       " [pscustomobject]@{TaskName='Sauvegarde'; TaskPath='\\'; State='Ready'; Actions=@("
       "[pscustomobject]@{Execute='C:\\bin\\save.exe'; Arguments='/all'},"
       " [pscustomobject]@{Execute='cmd.exe'; Arguments='/c echo fin'})}\n"
       " [pscustomobject]@{TaskName='Interne'; TaskPath='\\Microsoft\\Windows\\Defrag\\'; State='Ready'; Actions=@()}\n"
       " [pscustomobject]@{TaskName='Maj'; TaskPath='\\Editeur\\'; State='Disabled';"
       " Actions=@([pscustomobject]@{Execute='maj.exe'; Arguments=$null})} }",
       {"Nom", "Chemin", "Etat", "Action", "Sauvegarde", "C:\\bin\\save.exe /all | cmd.exe /c echo fin",
        "Maj", "\\Editeur\\", "Disabled", "maj.exe"},
       {"Interne", "Defrag"}},
      {"web",
       "function Get-Module { 'WebAdministration' }\nfunction Import-Module { }\n"
       "function Get-Website { [pscustomobject]@{Name='Site principal'; State='Started';"
       " PhysicalPath='C:\\inetpub\\wwwroot'; bindings=[pscustomobject]@{Collection=@("
       "[pscustomobject]@{protocol='http'; bindingInformation='*:80:'},"
       " [pscustomobject]@{protocol='https'; bindingInformation='*:443:site'})}} }",
       {"Liaisons", "Site principal", "Started", "http *:80:, https *:443:site"},
       {"IIS non installé."}},
  };
  for (const auto& c : cas) {
    const std::string t = lancer(*pwsh_, c.nom, c.doublures);
    std::size_t depuis = 0;
    for (const auto& m : c.dansLOrdre) {
      const auto p = t.find(m, depuis);
      EXPECT_NE(p, std::string::npos) << c.nom << " : « " << m << " »\n" << t;
      if (p != std::string::npos) depuis = p + m.size();
    }
    for (const auto& m : c.absents) EXPECT_EQ(t.find(m), std::string::npos) << c.nom << " : « " << m << " »\n" << t;
  }
}

}  // namespace

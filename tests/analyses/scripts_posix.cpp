// Les scripts du catalogue sous un vrai PowerShell 7 : sur Linux, ni registre, ni IIS, ni ODBC,
// ni annuaire ; ce que chaque script dit alors est vérifié.
#include <gtest/gtest.h>

#include <optional>

#include "analyses/catalogue.hpp"
#include "analyses/powershell.hpp"
#include "analyses/scripts_embarques.hpp"
#include "commun/texte.hpp"
#include "outils/dossier_temporaire.hpp"
#include "outils/pwsh.hpp"
#include "plateforme/processus.hpp"

using namespace std::chrono_literals;

namespace {

// Le script d'une analyse sans le préfixe du lanceur : celui du catalogue, ou celui qu'un autre
// module embarque sous ce nom (les partages locaux).
std::string texteScript(std::string_view nom) {
  if (const auto s = tavelune::scriptAnalyse(nom); !s.empty()) return std::string(s);
  for (const auto& e : tavelune::scriptsEmbarques())
    if (e.nom == nom && commun::commencePar(e.texte, tavelune::prefixePowerShell))
      return e.texte.substr(tavelune::prefixePowerShell.size());
  return {};
}

// Comme le lanceur : préfixe puis script, sorties mêlées, texte rogné. `doublures` est placé
// avant le script : des fonctions qui y remplacent les commandes propres à Windows.
std::string lancer(const std::string& pwsh, std::string_view nom, const std::string& doublures = "") {
  const std::string script = texteScript(nom);
  EXPECT_FALSE(script.empty()) << nom;
  plateforme::Commande cmd;
  cmd.programme = pwsh;
  cmd.arguments = {"-NoProfile", "-NonInteractive", "-Command",
                   std::string(tavelune::prefixePowerShell) + doublures + "\n" + script};
  auto ctx = commun::avecDelai(commun::Contexte::fond(), 120s);
  auto r = plateforme::executerCapture(ctx, cmd);
  if (!r) {
    ADD_FAILURE() << nom << " : " << r.error().texte();
    return {};
  }
  EXPECT_FALSE(r->fin.tue) << nom;
  EXPECT_TRUE(commun::utf8Valide(r->octets)) << nom << " : sortie hors UTF-8\n" << r->octets;
  return std::string(commun::rogner(r->octets));
}

// Une table de Format-Table lue case par case : les colonnes sont les plages de la ligne de tirets,
// comptées en caractères (l'alignement ne compte pas les octets d'UTF-8).
struct Table {
  std::vector<std::string> colonnes;
  std::vector<std::vector<std::string>> lignes;
};

std::vector<std::string> caracteres(std::string_view ligne) {
  std::vector<std::string> r;
  for (std::size_t i = 0; i < ligne.size();) {
    const auto c = commun::decoderRune(ligne, i);
    r.emplace_back(ligne.substr(i, c.longueur));
    i += c.longueur;
  }
  return r;
}

bool ligneDeTirets(std::string_view l) {
  return l.find('-') != std::string_view::npos && l.find_first_not_of("- ") == std::string_view::npos;
}

// La première table de `texte` qui commence après `depuis` ; `depuis` passe ensuite derrière elle.
std::optional<Table> lireTable(const std::string& texte, std::size_t& depuis) {
  const auto lignes = commun::decouper(std::string_view(texte).substr(std::min(depuis, texte.size())), '\n');
  std::size_t octets = depuis;
  for (std::size_t k = 1; k < lignes.size(); ++k) {
    octets += lignes[k - 1].size() + 1;
    if (!ligneDeTirets(lignes[k]) || commun::rogner(lignes[k - 1]).empty()) continue;
    Table t;
    for (const auto& c : commun::decouper(std::string(commun::rogner(lignes[k - 1])), ' '))
      if (!c.empty()) t.colonnes.push_back(c);
    std::vector<std::size_t> debuts;
    const auto tirets = caracteres(lignes[k]);
    for (std::size_t i = 0; i < tirets.size(); ++i)
      if (tirets[i] == "-" && (i == 0 || tirets[i - 1] == " ")) debuts.push_back(i);
    std::size_t j = k + 1;
    octets += lignes[k].size() + 1;
    for (; j < lignes.size() && !commun::rogner(lignes[j]).empty(); ++j) {
      const auto cs = caracteres(lignes[j]);
      std::vector<std::string> ligne;
      for (std::size_t c = 0; c < debuts.size(); ++c) {
        const std::size_t fin = c + 1 < debuts.size() ? debuts[c + 1] : cs.size();
        std::string cellule;
        for (std::size_t i = debuts[c]; i < std::min(fin, cs.size()); ++i) cellule += cs[i];
        ligne.emplace_back(commun::rogner(cellule));
      }
      t.lignes.push_back(std::move(ligne));
      octets += lignes[j].size() + 1;
    }
    depuis = octets;
    return t;
  }
  return std::nullopt;
}

// Les lignes « Nom : valeur » d'une sortie de Format-List, en « Nom=valeur ».
std::vector<std::string> lireListe(const std::string& texte) {
  std::vector<std::string> r;
  for (const auto& l : commun::decouper(texte, '\n')) {
    const auto deux = l.find(" : ");
    if (deux == std::string::npos || commun::rogner(l.substr(0, deux)).find(' ') != std::string_view::npos) continue;
    r.push_back(std::string(commun::rogner(l.substr(0, deux))) + "=" + std::string(commun::rogner(l.substr(deux + 3))));
  }
  return r;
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
      {"partages", ""},   // ni Get-SmbShare, ni Get-CimInstance : les deux requêtes se taisent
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


// ——— Windows 7 et Server 2008 R2 : sans les applets de commande de Windows 8 ———
// Sous Linux, Get-NetTCPConnection, Get-NetNeighbor, Get-ScheduledTask, Get-NetIPConfiguration et
// Get-SmbShare n'existent pas : chaque script prend sa branche de repli, nourrie par des doublures
// des outils de console ou de Get-CimInstance.

const std::string doublureProcessus =
    "function Get-Process { [pscustomobject]@{Id=22; ProcessName='serveurweb'};"
    " [pscustomobject]@{Id=888; ProcessName='svchost'}; [pscustomobject]@{Id=4; ProcessName='System'} }\n";

// netstat -ano d'un poste français : le nom de l'état est dans la langue du système (« ABHÖREN »
// d'un poste allemand), seul le port distant nul dit l'écoute.
const std::string doublureNetstat =
    "function netstat {\n"
    " ''\n 'Connexions actives'\n ''\n"
    " '  Proto  Adresse locale         Adresse distante       État'\n"
    " '  TCP    127.0.0.1:8080         0.0.0.0:0              LISTENING       22'\n"
    " '  TCP    0.0.0.0:8080           0.0.0.0:0              LISTENING       22'\n"
    " '  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       888'\n"
    " '  TCP    0.0.0.0:49664          0.0.0.0:0              ABHÖREN         4000000'\n"
    " '  TCP    192.168.1.10:49200     93.184.216.34:443      ÉTABLI          22'\n"
    " '  TCP    192.168.1.10:8080      192.168.1.20:50000     TIME_WAIT       0'\n"
    " '  TCP    [::]:445               [::]:0                 LISTENING       4'\n"
    " '  TCP    [fe80::1%11]:139       [::]:0                 LISTENING       4'\n"
    " '  UDP    0.0.0.0:500            *:*                                    700'\n"
    " '  UDP    [::]:500               *:*                                    700'\n"
    "}\n";

// Les mêmes écoutes comme les rend Get-NetTCPConnection -State Listen.
const std::string doublureConnexionsTcp =
    "function Get-NetTCPConnection($State) {\n"
    " foreach ($e in @(@('127.0.0.1', 8080, 22), @('0.0.0.0', 8080, 22), @('0.0.0.0', 135, 888),"
    " @('0.0.0.0', 49664, 4000000), @('::', 445, 4), @('fe80::1%11', 139, 4))) {\n"
    "  [pscustomobject]@{LocalAddress=$e[0]; LocalPort=[uint16]$e[1]; OwningProcess=[uint32]$e[2];"
    " RemoteAddress='0.0.0.0'; State='Listen'} } }\n";

// arp -a : un titre par interface, des entrées incomplètes, de diffusion et de multidiffusion.
const std::string doublureArp =
    "function cmd { 'DC1' }\n"
    "function arp {\n"
    " ''\n 'Interface : 192.168.1.10 --- 0xb'\n"
    " '  Adresse Internet      Adresse physique      Type'\n"
    " '  127.0.0.10            00-1a-2b-3c-4d-5e     dynamique'\n"
    " '  127.0.0.100           00-1a-2b-3c-4d-5f     dynamique'\n"
    " '  127.0.0.7             00-00-00-00-00-00     non valide'\n"
    " '  10.0.0.255            ff-ff-ff-ff-ff-ff     statique'\n"
    " '  224.0.0.22            01-00-5e-00-00-16     statique'\n"
    " '  239.255.255.250       01-00-5e-7f-ff-fa     statique'\n"
    " '  255.255.255.255       ff-ff-ff-ff-ff-ff     statique'\n"
    " ''\n 'Interface : 10.1.0.5 --- 0x10'\n"
    " '  Adresse Internet      Adresse physique      Type'\n"
    " '  127.0.1.2             00-aa-bb-cc-dd-ee     statique'\n"
    " '  127.0.0.9             00-aa-bb-cc-dd-01     dynamique'\n"
    "}\n";

// Les cartes de WMI : la requête filtrée sur IPEnabled n'a que les cartes où IP est active.
const std::string doublureCartesCim =
    "function Get-CimInstance($ClassName, $Filter) { switch ($ClassName) {\n"
    " 'Win32_NetworkAdapter' { [pscustomobject]@{Index=7; NetConnectionID='Connexion au réseau local'};"
    " [pscustomobject]@{Index=9; NetConnectionID=$null}; [pscustomobject]@{Index=3; NetConnectionID='Miniport'} }\n"
    " 'Win32_NetworkAdapterConfiguration' {\n"
    "  $toutes = @([pscustomobject]@{Index=7; IPEnabled=$true; Description='Intel 82574L';"
    " IPAddress=@('192.168.1.10', 'fe80::1c2d:3e4f'); DefaultIPGateway=@('192.168.1.1', 'fe80::1');"
    " DNSServerSearchOrder=@('192.168.1.2', '192.168.1.3')},\n"
    "   [pscustomobject]@{Index=9; IPEnabled=$true; Description='Carte VPN'; IPAddress=@('10.8.0.6');"
    " DefaultIPGateway=$null; DNSServerSearchOrder=$null},\n"
    "   [pscustomobject]@{Index=3; IPEnabled=$false; Description='WAN Miniport'; IPAddress=$null;"
    " DefaultIPGateway=$null; DNSServerSearchOrder=@('10.9.9.9')})\n"
    "  if ($Filter -eq 'IPEnabled = True') { $toutes | Where-Object { $_.IPEnabled } } else { $toutes } }\n"
    "} }\n";

// Les mêmes cartes comme les rend Get-NetIPConfiguration.
const std::string doublureConfigurationIp =
    "function Get-NetIPConfiguration {\n"
    " [pscustomobject]@{InterfaceAlias='Connexion au réseau local';"
    " IPv4Address=@([pscustomobject]@{IPAddress='192.168.1.10'});"
    " IPv4DefaultGateway=@([pscustomobject]@{NextHop='192.168.1.1'});"
    " DNSServer=@([pscustomobject]@{ServerAddresses=@('192.168.1.2', '192.168.1.3')})}\n"
    " [pscustomobject]@{InterfaceAlias='Carte VPN'; IPv4Address=@([pscustomobject]@{IPAddress='10.8.0.6'});"
    " IPv4DefaultGateway=$null; DNSServer=$null} }\n";

const std::string doublureLecteursCim =
    " 'Win32_MappedLogicalDisk' { [pscustomobject]@{Name='Z:'; ProviderName='\\\\srv1\\commun'; FileSystem='NTFS'} }\n";

const std::string doubluresPartagesCim =
    "function Get-CimInstance($ClassName) { switch ($ClassName) {\n"
    " 'Win32_Share' { [pscustomobject]@{Name='ADMIN$'; Path='C:\\Windows'; Description='Administration à distance';"
    " Type=[uint32]2147483648};"
    " [pscustomobject]@{Name='IPC$'; Path=''; Description='IPC distant'; Type=[uint32]2147483651};"
    " [pscustomobject]@{Name='Compta'; Path='D:\\Partages\\Compta'; Description=''; Type=[uint32]0} }\n" +
    doublureLecteursCim + "} }\n";

// Get-SmbShare rend les mêmes partages ; Win32_Share n'y répond rien : la branche compte.
const std::string doubluresPartagesSmb =
    "function Get-SmbShare { [pscustomobject]@{Name='ADMIN$'; ScopeName='*'; Path='C:\\Windows';"
    " Description='Administration à distance'};"
    " [pscustomobject]@{Name='IPC$'; ScopeName='*'; Path=''; Description='IPC distant'};"
    " [pscustomobject]@{Name='Compta'; ScopeName='*'; Path='D:\\Partages\\Compta'; Description=''} }\n"
    "function Get-CimInstance($ClassName) { switch ($ClassName) {\n" +
    doublureLecteursCim + "} }\n";

// schtasks et Get-ScheduledTask sur les mêmes tâches, sur un poste anglais.
const std::string doublureSchtasksAnglais =
    "function schtasks {\n"
    " '\"HostName\",\"TaskName\",\"Next Run Time\",\"Status\",\"Logon Mode\",\"Last Run Time\",\"Last Result\","
    "\"Author\",\"Task To Run\",\"Start In\",\"Comment\",\"Scheduled Task State\"'\n"
    " '\"POSTE\",\"\\Sauvegarde\",\"N/A\",\"Ready\",\"Interactive\",\"N/A\",\"0\",\"Admin\","
    "\"C:\\bin\\save.exe /all\",\"N/A\",\"N/A\",\"Enabled\"'\n"
    " '\"POSTE\",\"\\Microsoft\\Windows\\Defrag\\ScheduledDefrag\",\"N/A\",\"Ready\",\"Interactive\",\"N/A\",\"0\","
    "\"Microsoft\",\"defrag.exe -c\",\"N/A\",\"N/A\",\"Enabled\"'\n"
    " '\"HostName\",\"TaskName\",\"Next Run Time\",\"Status\",\"Logon Mode\",\"Last Run Time\",\"Last Result\","
    "\"Author\",\"Task To Run\",\"Start In\",\"Comment\",\"Scheduled Task State\"'\n"
    " '\"POSTE\",\"\\Editeur\\Maj\",\"N/A\",\"Disabled\",\"Interactive\",\"N/A\",\"0\",\"Editeur\","
    "\"maj.exe -q\",\"N/A\",\"N/A\",\"Disabled\"'\n"
    "}\n";

const std::string doublureTachesPlanifiees =
    "function Get-ScheduledTask {\n"
    " [pscustomobject]@{TaskName='Sauvegarde'; TaskPath='\\'; State='Ready';"
    " Actions=@([pscustomobject]@{Execute='C:\\bin\\save.exe'; Arguments='/all'})}\n"
    " [pscustomobject]@{TaskName='ScheduledDefrag'; TaskPath='\\Microsoft\\Windows\\Defrag\\'; State='Ready';"
    " Actions=@([pscustomobject]@{Execute='defrag.exe'; Arguments='-c'})}\n"
    " [pscustomobject]@{TaskName='Maj'; TaskPath='\\Editeur\\'; State='Disabled';"
    " Actions=@([pscustomobject]@{Execute='maj.exe'; Arguments='-q'})} }\n";

// Le texte d'un outil de console en page OEM 850 (celle d'un poste français ; les lettres
// accentuées employées ici ont les mêmes octets en 437) : é 82, â 83, à 85, ê 88, è 8A, É 90.
class ReplisSousPwsh : public ScriptsSousPwsh {
 protected:
  // Une doublure de `commande` qui écrit ces octets par un vrai programme : PowerShell les décode
  // comme la sortie de netstat ou de schtasks sous Windows.
  std::string sortieOem(const std::string& commande, const std::string& octets) {
    const auto f = dossier_.chemin() / (commande + std::to_string(++fichiers_) + ".txt");
    outils::ecrireFichier(f, octets);
    return "function " + commande + " { & /bin/cat '" + f.string() + "' }\n";
  }
  outils::DossierTemporaire dossier_;
  int fichiers_ = 0;
};

// Une ligne de schtasks /query /fo csv /v d'un poste français, ses douze premières colonnes
// suivies de celles qui ne sont pas lues.
std::string ligneSchtasks(const std::string& nom, const std::string& statut, const std::string& action,
                          const std::string& commentaire = "N/A") {
  return "\"POSTE\",\"" + nom + "\",\"N/A\",\"" + statut + "\",\"Interactive/en arri\x8a" "re-plan\",\"N/A\",\"0\","
         "\"Admin\",\"" + action + "\",\"N/A\",\"" + commentaire + "\",\"Activ\x82\",\"Planification\","
         "\"Quotidienne\",\"03:00:00\",\"N/A\"\r\n";
}

const std::string enteteSchtasks =
    "\"Nom de l'h\x93te\",\"Nom de la t\x83" "che\",\"Prochaine ex\x82" "cution\",\"Statut\","
    "\"Mode d'ouverture de session\",\"Derni\x8are ex\x82" "cution\",\"Dernier r\x82sultat\",\"Auteur\","
    "\"T\x83" "che \x85 ex\x82" "cuter\",\"D\x82marrer dans\",\"Commentaire\",\"\x90tat de la t\x83" "che planifi\x82" "e\","
    "\"Planification\",\"Type de planification\",\"Heure de d\x82" "but\",\"Date de fin\"\r\n";

// Chaque branche de repli sur des sorties connues : colonnes, cases, tri, filtres, en-têtes
// répétés, page OEM et largeur de 400 colonnes.
TEST_F(ReplisSousPwsh, LesOutilsDeConsoleDonnentLaMemeSorteDeTable) {
  struct TableAttendue {
    std::vector<std::string> colonnes;
    std::vector<std::vector<std::string>> lignes;  // « * » : case non vérifiée
  };
  struct Cas {
    const char* titre;
    const char* nom;
    std::string doublures;
    std::string apres;  // les tables sont cherchées après ce texte
    std::vector<TableAttendue> tables;
    std::vector<std::string> liste;  // Format-List : « Nom=valeur » dans l'ordre
    std::vector<std::string> presents;
    std::vector<std::string> absents;
  };
  const std::string action300 = "C:\\outils\\" + std::string(300, 'x') + ".exe";
  const std::string schtasks =
      "\r\n" + enteteSchtasks + ligneSchtasks("\\Sauvegarde", "Pr\x88t", "C:\\bin\\save.exe /all") +
      ligneSchtasks("\\Sauvegarde", "Pr\x88t", "C:\\bin\\save.exe /all") +  // second déclencheur
      "\r\n" + enteteSchtasks +
      ligneSchtasks("\\Editeur\\Mise \x85 jour", "D\x82sactiv\x82",
                    "\"\"C:\\Program Files\\\x90" "diteur\\maj.exe\"\" -q", "premi\x8are ligne\r\nseconde ligne") +
      enteteSchtasks + ligneSchtasks("\\Microsoft\\Windows\\Defrag\\ScheduledDefrag", "Pr\x88t", "defrag.exe -c") +
      ligneSchtasks("\\Outils\\Longue", "Pr\x88t", action300) +
      ligneSchtasks("\\Guillemets", "Pr\x88t", "\"C:\\g.exe\" \"a b\"");  // guillemets non doublés
  const std::vector<Cas> cas = {
      {"netstat", "ports", doublureProcessus + doublureNetstat, "",
       {{{"LocalAddress", "LocalPort", "OwningProcess", "Processus"},
         {{"0.0.0.0", "135", "888", "svchost"},
          {"fe80::1%11", "139", "4", "System"},
          {"::", "445", "4", "System"},
          {"0.0.0.0", "8080", "22", "serveurweb"},
          {"127.0.0.1", "8080", "22", "serveurweb"},
          {"0.0.0.0", "49664", "4000000", ""}}}},
       {}, {}, {"49200", "50000", "500", "700"}},
      {"arp", "voisins", doublureArp, "--- Voisins réseau (table ARP)",
       {{{"IP", "Nom", "MAC", "Etat"},
         {{"127.0.0.9", "*", "00-AA-BB-CC-DD-01", "dynamique"},
          {"127.0.0.10", "*", "00-1A-2B-3C-4D-5E", "dynamique"},
          {"127.0.0.100", "*", "00-1A-2B-3C-4D-5F", "dynamique"},
          {"127.0.1.2", "*", "00-AA-BB-CC-DD-EE", "statique"}}}},
       {}, {"--- Contrôleurs de domaine\nDC1\n"}, {"127.0.0.7", "255", "224.", "239.", "non valide"}},
      {"schtasks en page OEM", "taches", sortieOem("schtasks", schtasks), "",
       {{{"Nom", "Chemin", "Etat", "Action"},
         {{"Sauvegarde", "\\", "Prêt", "C:\\bin\\save.exe /all"},
          {"Mise à jour", "\\Editeur\\", "Désactivé", "\"C:\\Program Files\\Éditeur\\maj.exe\" -q"},
          {"Longue", "\\Outils\\", "Prêt", action300},
          {"Guillemets", "\\", "Prêt", "\"C:\\g.exe\" \"a b\""}}}},
       {}, {}, {"Defrag", "Nom de la tâche", "seconde ligne", "HostName", "Statut", "\xef\xbf\xbd"}},
      {"Win32_NetworkAdapterConfiguration et netsh en page OEM", "reseau",
       doublureCartesCim +
           sortieOem("netsh", "\r\nParam\x8atres actuels du proxy WinHTTP\xff:\r\n\r\n"
                              "    Acc\x8as direct (aucun serveur proxy).\r\n"),
       "",
       {},
       {"InterfaceAlias=Connexion au réseau local", "IPv4Address=192.168.1.10", "IPv4DefaultGateway=192.168.1.1",
        "DNSServer=192.168.1.2, 192.168.1.3", "InterfaceAlias=Carte VPN", "IPv4Address=10.8.0.6",
        "IPv4DefaultGateway=", "DNSServer="},
       {"Paramètres actuels du proxy WinHTTP\u00a0:", "Accès direct (aucun serveur proxy)."},
       {"fe80", "Miniport", "10.9.9.9", "Intel", "\xef\xbf\xbd"}},
      {"Win32_Share", "partages", doubluresPartagesCim, "",
       {{{"Name", "Path", "Description"},
         {{"ADMIN$", "C:\\Windows", "Administration à distance"},
          {"IPC$", "", "IPC distant"},
          {"Compta", "D:\\Partages\\Compta", ""}}},
        {{"Name", "ProviderName"}, {{"Z:", "\\\\srv1\\commun"}}}},
       {}, {}, {"2147483648", "Type", "NTFS"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.titre);
    const std::string t = lancer(*pwsh_, c.nom, c.doublures);
    std::size_t depuis = 0;
    if (!c.apres.empty()) {
      depuis = t.find(c.apres);
      ASSERT_NE(depuis, std::string::npos) << t;
    }
    for (const auto& attendue : c.tables) {
      const auto table = lireTable(t, depuis);
      ASSERT_TRUE(table) << t;
      EXPECT_EQ(table->colonnes, attendue.colonnes) << t;
      ASSERT_EQ(table->lignes.size(), attendue.lignes.size()) << t;
      for (std::size_t i = 0; i < attendue.lignes.size(); ++i) {
        ASSERT_EQ(table->lignes[i].size(), attendue.lignes[i].size()) << t;
        for (std::size_t j = 0; j < attendue.lignes[i].size(); ++j) {
          if (attendue.lignes[i][j] == "*") continue;
          EXPECT_EQ(table->lignes[i][j], attendue.lignes[i][j]) << "ligne " << i << ", colonne " << j << "\n" << t;
        }
      }
    }
    if (!c.liste.empty()) {
      EXPECT_EQ(lireListe(t), c.liste) << t;
    }
    std::size_t suite = 0;
    for (const auto& m : c.presents) {
      const auto p = t.find(m, suite);
      EXPECT_NE(p, std::string::npos) << "« " << m << " »\n" << t;
      if (p != std::string::npos) suite = p + m.size();
    }
    for (const auto& m : c.absents) EXPECT_EQ(t.find(m), std::string::npos) << "« " << m << " »\n" << t;
  }
}

// Sur les mêmes données, la branche moderne et celle de repli écrivent exactement le même texte.
TEST_F(ScriptsSousPwsh, AvecOuSansLesAppletsDeWindows8LeMemeTexte) {
  struct Cas {
    const char* nom;
    std::string moderne;
    std::string repli;
    std::string temoin;  // une donnée qui doit y être
  };
  const std::string netsh = "function netsh { 'Accès direct (aucun serveur proxy).' }\n";
  const std::vector<Cas> cas = {
      {"ports", doublureProcessus + doublureConnexionsTcp, doublureProcessus + doublureNetstat, "4000000"},
      {"taches", doublureTachesPlanifiees, doublureSchtasksAnglais, "C:\\bin\\save.exe /all"},
      {"reseau", doublureConfigurationIp + netsh, doublureCartesCim + netsh, "192.168.1.3"},
      {"partages", doubluresPartagesSmb, doubluresPartagesCim, "Administration à distance"},
  };
  for (const auto& c : cas) {
    const std::string moderne = lancer(*pwsh_, c.nom, c.moderne);
    EXPECT_NE(moderne.find(c.temoin), std::string::npos) << c.nom << "\n" << moderne;
    EXPECT_EQ(lancer(*pwsh_, c.nom, c.repli), moderne) << c.nom;
  }
}

// Sans tâche lisible, ce que schtasks a dit passe tel quel ; une panne de l'outil rend la console
// à UTF-8 (la sortie est vérifiée en UTF-8 valide par `lancer`).
TEST_F(ReplisSousPwsh, SchtasksSansTacheLisible) {
  struct Cas {
    const char* titre;
    std::string doublures;
    std::string attendu;
  };
  const std::vector<Cas> cas = {
      {"erreur en page OEM", sortieOem("schtasks", "ERREUR\xff: acc\x8as refus\x82.\r\n"), "ERREUR\u00a0: accès refusé."},
      {"information après un en-tête seul",
       sortieOem("schtasks", enteteSchtasks + "INFO\xff: il n'y a aucune t\x83" "che planifi\x82" "e.\r\n"),
       "INFO\u00a0: il n'y a aucune tâche planifiée."},
      {"panne", "function schtasks { throw 'tâche en panne' }", "tâche en panne"},
  };
  for (const auto& c : cas) {
    const std::string t = lancer(*pwsh_, "taches", c.doublures);
    EXPECT_NE(t.find(c.attendu), std::string::npos) << c.titre << "\n" << t;
    EXPECT_EQ(t.find("Statut"), std::string::npos) << c.titre << "\n" << t;
  }
}

}  // namespace

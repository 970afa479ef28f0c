// Les douze scripts du catalogue, pour Windows PowerShell 5.1. Ils ne reçoivent jamais rien du
// technicien : leur texte est fixe. Tables en largeur automatique rendues sur 400 colonnes
// (300 quand c'est dit), listes en largeur par défaut.
//
// Windows 7 et Server 2008 R2 n'ont pas les applets de commande réseau et de tâches venues avec
// Windows 8 : chaque script qui en use teste leur présence et se replie sinon sur l'outil de
// console d'autrefois, pour la même table.
#include <array>
#include <string>

#include "analyses/catalogue.hpp"
#include "analyses/scripts_embarques.hpp"

namespace tavelune {

namespace {

struct ScriptAnalyse {
  std::string_view nom;
  std::string_view texte;
  bool litConsole = false;  // précédé de LireConsole
};

// Les outils de console écrivent dans la page OEM du système (celle de la console, qu'elle prend
// ici), et PowerShell décode ce qu'ils écrivent selon [Console]::OutputEncoding : UTF-8 par le
// préfixe, cette page le temps de l'appel, UTF-8 de nouveau avant que rien ne s'écrive.
constexpr std::string_view fonctionLireConsole = R"PS(
function LireConsole([scriptblock]$commande) {
  $page = 0
  try {
    $page = [int](Get-ItemProperty -Path 'HKLM:\SYSTEM\CurrentControlSet\Control\Nls\CodePage' `
      -Name OEMCP -ErrorAction Stop).OEMCP
  } catch {}
  if ($page -le 0) { $page = [Globalization.CultureInfo]::CurrentCulture.TextInfo.OEMCodePage }
  $avant = [Console]::OutputEncoding
  $lignes = @()
  try {
    try { [Console]::OutputEncoding = [Text.Encoding]::GetEncoding($page) } catch {}
    $lignes = @(& $commande | ForEach-Object { [string]$_ })
  } finally {
    try { [Console]::OutputEncoding = $avant } catch {}
  }
  $lignes
}
)PS";

constexpr std::string_view scriptSysteme = R"PS(
Get-CimInstance Win32_OperatingSystem |
  Select-Object Caption, Version, BuildNumber, OSArchitecture, LastBootUpTime,
    @{n='RAM_Go'; e={[math]::Round($_.TotalVisibleMemorySize / 1MB, 1)}},
    @{n='RAM_libre_Go'; e={[math]::Round($_.FreePhysicalMemory / 1MB, 1)}} |
  Format-List | Out-String
Get-CimInstance Win32_ComputerSystem |
  Select-Object Name, Domain, Manufacturer, Model, NumberOfLogicalProcessors |
  Format-List | Out-String
Get-CimInstance Win32_Processor | Select-Object Name | Format-List | Out-String
)PS";

constexpr std::string_view scriptDisques = R"PS(
Get-CimInstance Win32_LogicalDisk |
  Select-Object DeviceID, VolumeName, FileSystem,
    @{n='Taille_Go'; e={[math]::Round($_.Size / 1GB, 1)}},
    @{n='Libre_Go'; e={[math]::Round($_.FreeSpace / 1GB, 1)}} |
  Format-Table -AutoSize | Out-String -Width 400
)PS";

constexpr std::string_view scriptLogiciels = R"PS(
$cles = @('HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\*',
          'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*')
$entrees = foreach ($c in $cles) {
  try { Get-ItemProperty -Path $c -ErrorAction SilentlyContinue } catch {}
}
$entrees | Where-Object { $_.DisplayName } | Sort-Object DisplayName -Unique |
  Select-Object DisplayName, DisplayVersion, Publisher, InstallLocation, InstallDate |
  Format-Table -AutoSize | Out-String -Width 400
)PS";

constexpr std::string_view scriptServices = R"PS(
Get-CimInstance Win32_Service | Sort-Object Name |
  Select-Object Name, DisplayName, State, StartMode, StartName, PathName |
  Format-Table -AutoSize | Out-String -Width 400
)PS";

// [math]::Round rend un décimal quand la division tombe juste, un réel sinon, et la table les
// écrit avec deux décimales : la colonne est convertie en entier.
constexpr std::string_view scriptProcessus = R"PS(
Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First 80 |
  Select-Object Id, ProcessName, @{n='Mo'; e={[int64][math]::Round($_.WorkingSet64 / 1MB)}}, Path |
  Format-Table -AutoSize | Out-String -Width 400
)PS";

// Le nom du processus vient d'une table prise juste avant : une connexion peut survivre à
// son processus, elle garde alors une colonne vide. Repli : les lignes TCP de netstat sans port
// distant (« 0.0.0.0:0 », « [::]:0 ») sont les écoutes, quelle que soit la langue du nom de l'état.
constexpr std::string_view scriptPorts = R"PS(
$noms = @{}
Get-Process | ForEach-Object { $noms[[int]$_.Id] = $_.ProcessName }
if (Get-Command Get-NetTCPConnection -ErrorAction SilentlyContinue) {
  $ecoutes = Get-NetTCPConnection -State Listen | Select-Object LocalAddress, LocalPort, OwningProcess
} else {
  $ecoutes = foreach ($l in @(LireConsole { netstat -ano })) {
    $c = @($l.Trim() -split '\s+')
    if ($c.Count -eq 5 -and $c[0] -eq 'TCP' -and $c[2] -match ':0$' -and $c[4] -match '^\d{1,9}$' -and
        $c[1] -match '^\[?(.+?)\]?:(\d{1,5})$') {
      New-Object PSObject -Property ([ordered]@{
        LocalAddress = $Matches[1]
        LocalPort = [int]$Matches[2]
        OwningProcess = [uint32]$c[4]
      })
    }
  }
}
$ecoutes | Sort-Object LocalPort, LocalAddress |
  Select-Object LocalAddress, LocalPort, OwningProcess,
    @{n='Processus'; e={$noms[[int]$_.OwningProcess]}} |
  Format-Table -AutoSize | Out-String -Width 400
)PS";

constexpr std::string_view scriptSql = R"PS(
$instances = $null
try {
  $instances = (Get-ItemProperty -Path 'HKLM:\SOFTWARE\Microsoft\Microsoft SQL Server' `
    -Name InstalledInstances -ErrorAction Stop).InstalledInstances
} catch {}
if (-not $instances) {
  'Aucune instance SQL Server déclarée.'
} else {
  'Instances : ' + (@($instances) -join ', ')
  foreach ($i in @($instances)) {
    if ($i -eq 'MSSQLSERVER') { $serveur = '.' } else { $serveur = '.\' + $i }
    '--- ' + $serveur
    $cnx = $null
    try {
      $cnx = New-Object System.Data.SqlClient.SqlConnection(
        'Server=' + $serveur + ';Integrated Security=SSPI;Connect Timeout=5;ApplicationIntent=ReadOnly')
      $cnx.Open()
      $cmd = $cnx.CreateCommand()
      $cmd.CommandText = 'SELECT @@VERSION; ' +
        'SELECT d.name AS base, d.state_desc AS etat, d.recovery_model_desc AS recup, ' +
        'CAST(SUM(CAST(f.size AS bigint)) * 8 / 1024 AS bigint) AS Mo ' +
        'FROM sys.databases d JOIN sys.master_files f ON f.database_id = d.database_id ' +
        'GROUP BY d.name, d.state_desc, d.recovery_model_desc ORDER BY d.name'
      $lecteur = $cmd.ExecuteReader()
      try {
        while ($lecteur.Read()) { [string]$lecteur.GetValue(0) }
        [void]$lecteur.NextResult()
        $bases = New-Object System.Data.DataTable
        $bases.Load($lecteur)
        $bases.Rows | Select-Object base, etat, recup, Mo | Format-Table -AutoSize | Out-String -Width 300
      } finally { $lecteur.Dispose() }
    } catch {
      $e = $_.Exception
      if ($e -is [System.Management.Automation.MethodInvocationException] -and $e.InnerException) {
        $e = $e.InnerException
      }
      'Connexion impossible avec le compte courant : ' + $e.Message
    } finally {
      if ($cnx) { $cnx.Dispose() }
    }
  }
}
)PS";

// Les attributs qui portent un mot de passe ne sortent pas de la machine.
constexpr std::string_view scriptOdbc = R"PS(
try {
  Get-OdbcDsn -ErrorAction SilentlyContinue |
    Select-Object Name, DsnType, Platform, DriverName,
      @{n='Attributs'; e={
        $a = $_.Attribute
        if ($a) {
          (@($a.Keys) | Sort-Object | Where-Object { [string]$_ -notmatch 'pwd|password' } |
            ForEach-Object { [string]$_ + '=' + [string]$a[$_] }) -join '; '
        }
      }} |
    Format-Table -AutoSize | Out-String -Width 400
} catch {}
try {
  Get-OdbcDriver -ErrorAction SilentlyContinue | Select-Object Name, Platform |
    Format-Table -AutoSize | Out-String -Width 400
} catch {}
)PS";

constexpr std::string_view scriptVoisins = R"PS(
function MessageDe($err) {
  $e = $err.Exception
  if ($e -is [System.Management.Automation.MethodInvocationException] -and $e.InnerException) {
    $e = $e.InnerException
  }
  $e.Message
}
function Valeur($proprietes, [string]$nom) {
  $v = $proprietes[$nom]
  if ($null -ne $v -and $v.Count -gt 0) { $v[0] } else { $null }
}

'--- Contrôleurs de domaine'
LireConsole { cmd /c 'nltest /dclist: 2>&1' }

'--- Ordinateurs de l''Active Directory'
$resultats = $null
try {
  $recherche = New-Object System.DirectoryServices.DirectorySearcher
  $recherche.Filter = '(objectCategory=computer)'
  $recherche.PageSize = 1000
  foreach ($p in @('name', 'dnshostname', 'operatingsystem', 'description', 'lastlogontimestamp',
                   'distinguishedname')) {
    [void]$recherche.PropertiesToLoad.Add($p)
  }
  $resultats = $recherche.FindAll()
  $ordinateurs = foreach ($r in $resultats) {
    $pr = $r.Properties
    $dns = [string](Valeur $pr 'dnshostname')
    $ip = ''
    if ($dns) {
      try {
        $v4 = @([System.Net.Dns]::GetHostAddresses($dns) |
          Where-Object { $_.AddressFamily -eq [System.Net.Sockets.AddressFamily]::InterNetwork })
        if ($v4.Count -gt 0) { $ip = $v4[0].ToString() }
      } catch {}
    }
    $connexion = ''
    $horodatage = Valeur $pr 'lastlogontimestamp'
    if ($null -ne $horodatage) {
      try { $connexion = [DateTime]::FromFileTime([int64]$horodatage).ToString('yyyy-MM-dd') } catch {}
    }
    $dn = [string](Valeur $pr 'distinguishedname')
    $ou = $dn
    if ($dn -match '^CN=') {
      $virgule = $dn.IndexOf(',')
      if ($virgule -ge 0) { $ou = $dn.Substring($virgule + 1) } else { $ou = '' }
    }
    New-Object PSObject -Property ([ordered]@{
      Nom = [string](Valeur $pr 'name')
      IP = $ip
      Systeme = [string](Valeur $pr 'operatingsystem')
      Description = [string](Valeur $pr 'description')
      DerniereConnexion = $connexion
      OU = $ou
    })
  }
  $ordinateurs | Sort-Object Systeme, Nom | Format-Table -AutoSize | Out-String -Width 400
} catch {
  'Annuaire inaccessible : ' + (MessageDe $_)
} finally {
  if ($resultats) { $resultats.Dispose() }
}

'--- Voisins réseau (table ARP)'
if (Get-Command Get-NetNeighbor -ErrorAction SilentlyContinue) {
  $etats = @('Reachable', 'Stale', 'Delay', 'Probe', 'Permanent')
  $voisins = Get-NetNeighbor -AddressFamily IPv4 |
    Where-Object { $etats -contains [string]$_.State } |
    ForEach-Object {
      New-Object PSObject -Property ([ordered]@{
        IP = [string]$_.IPAddress
        MAC = [string]$_.LinkLayerAddress
        Etat = [string]$_.State
      })
    }
} else {
  # arp -a : sous le titre de chaque interface, « adresse  adresse physique  type », le type
  # dans la langue du système ; une entrée incomplète a une adresse physique nulle.
  $voisins = foreach ($l in @(LireConsole { arp -a })) {
    if ($l -match '^\s*(\d{1,3}(?:\.\d{1,3}){3})\s+([0-9A-Fa-f]{2}(?:-[0-9A-Fa-f]{2}){5})\s+(\S.*?)\s*$' -and
        $Matches[2] -ne '00-00-00-00-00-00') {
      New-Object PSObject -Property ([ordered]@{
        IP = $Matches[1]
        MAC = $Matches[2].ToUpperInvariant()
        Etat = $Matches[3]
      })
    }
  }
}
$voisins |
  Where-Object { ($_.IP -notmatch '^(224|239|255)\.') -and ($_.IP -notmatch '\.255$') } |
  ForEach-Object {
    $nom = ''
    try { $nom = [System.Net.Dns]::GetHostEntry($_.IP).HostName } catch {}
    New-Object PSObject -Property ([ordered]@{
      IP = $_.IP
      Nom = $nom
      MAC = $_.MAC
      Etat = $_.Etat
    })
  } |
  Sort-Object { [version]$_.IP } | Format-Table -AutoSize | Out-String -Width 400
)PS";

// Repli : schtasks /v donne une ligne par déclencheur, ses en-têtes dans la langue du système et
// répétés avant chaque dossier. Chaque champ y est entre guillemets : on coupe sur « "," », ce qui
// garde les colonnes à leur place qu'un guillemet intérieur soit doublé ou non (un commentaire sur
// plusieurs lignes ne coupe la ligne qu'après les colonnes lues). Les colonnes se
// prennent par leur rang (1 nom complet, 3 statut, 8 tâche à exécuter) ; un en-tête se reconnaît
// à son nom, qui ne commence pas par « \ ». Si aucune tâche n'a pu être lue, ce que schtasks a dit
// hors de ses lignes CSV (erreur, information) est montré tel quel.
constexpr std::string_view scriptTaches = R"PS(
if (Get-Command Get-ScheduledTask -ErrorAction SilentlyContinue) {
  $taches = Get-ScheduledTask |
    Select-Object @{n='Nom'; e={$_.TaskName}}, @{n='Chemin'; e={$_.TaskPath}},
      @{n='Etat'; e={[string]$_.State}},
      @{n='Action'; e={(@($_.Actions) | ForEach-Object { [string]$_.Execute + ' ' + [string]$_.Arguments }) -join ' | '}}
} else {
  $sortie = @(LireConsole { schtasks /query /fo csv /v 2>&1 })
  $vues = [ordered]@{}
  foreach ($l in $sortie) {
    $l = $l.Trim()
    if (-not $l.StartsWith('"')) { continue }
    if ($l.Length -gt 1 -and $l.EndsWith('"')) { $l = $l.Substring(0, $l.Length - 1) }
    $c = @($l.Substring(1) -split '","' | ForEach-Object { $_.Replace('""', '"') })
    if ($c.Count -lt 9 -or -not $c[1].StartsWith('\')) { continue }
    $n = $c[1]
    if (-not $vues.Contains($n)) {
      $vues[$n] = @{ Etat = $c[3]; Actions = New-Object 'System.Collections.Generic.List[string]' }
    }
    $a = $c[8].Trim()
    if ($a -and -not $vues[$n].Actions.Contains($a)) { $vues[$n].Actions.Add($a) }
  }
  if ($vues.Count -eq 0) { $sortie | Where-Object { $_.Trim() -and -not $_.Trim().StartsWith('"') } }
  $taches = foreach ($n in @($vues.Keys)) {
    $i = $n.LastIndexOf('\')
    New-Object PSObject -Property ([ordered]@{
      Nom = $n.Substring($i + 1)
      Chemin = $n.Substring(0, $i + 1)
      Etat = $vues[$n].Etat
      Action = $vues[$n].Actions -join ' | '
    })
  }
}
$taches | Where-Object { $_.Chemin -notlike '\Microsoft\*' } |
  Format-Table -AutoSize | Out-String -Width 400
)PS";

// Les adresses sont des objets CIM : on en montre la valeur, sous le nom de la propriété. Repli :
// les cartes où IP est active, leurs seules adresses IPv4, sous le nom de leur connexion.
constexpr std::string_view scriptReseau = R"PS(
if (Get-Command Get-NetIPConfiguration -ErrorAction SilentlyContinue) {
  $cartes = Get-NetIPConfiguration |
    Select-Object InterfaceAlias,
      @{n='IPv4Address'; e={(@($_.IPv4Address) | ForEach-Object { $_.IPAddress }) -join ', '}},
      @{n='IPv4DefaultGateway'; e={(@($_.IPv4DefaultGateway) | ForEach-Object { $_.NextHop }) -join ', '}},
      @{n='DNSServer'; e={(@($_.DNSServer) | ForEach-Object { $_.ServerAddresses }) -join ', '}}
} else {
  $connexions = @{}
  Get-CimInstance -ClassName Win32_NetworkAdapter |
    ForEach-Object { $connexions[[int]$_.Index] = [string]$_.NetConnectionID }
  $ipv4 = '^\d{1,3}(\.\d{1,3}){3}$'
  $cartes = Get-CimInstance -ClassName Win32_NetworkAdapterConfiguration -Filter 'IPEnabled = True' |
    ForEach-Object {
      $alias = $connexions[[int]$_.Index]
      if (-not $alias) { $alias = [string]$_.Description }
      New-Object PSObject -Property ([ordered]@{
        InterfaceAlias = $alias
        IPv4Address = (@($_.IPAddress) | Where-Object { $_ -match $ipv4 }) -join ', '
        IPv4DefaultGateway = (@($_.DefaultIPGateway) | Where-Object { $_ -match $ipv4 }) -join ', '
        DNSServer = @($_.DNSServerSearchOrder) -join ', '
      })
    }
}
$cartes | Format-List | Out-String -Width 300
LireConsole { netsh winhttp show proxy }
)PS";

constexpr std::string_view scriptWeb = R"PS(
if (Get-Module -ListAvailable -Name WebAdministration) {
  Import-Module WebAdministration
  Get-Website |
    Select-Object Name, State, PhysicalPath,
      @{n='Liaisons'; e={(@($_.bindings.Collection) | ForEach-Object { [string]$_.protocol + ' ' + [string]$_.bindingInformation }) -join ', '}} |
    Format-Table -AutoSize | Out-String -Width 400
} else {
  'IIS non installé.'
}
)PS";

constexpr std::array<ScriptAnalyse, 12> scripts = {{
    {"systeme", scriptSysteme},
    {"disques", scriptDisques},
    {"logiciels", scriptLogiciels},
    {"services", scriptServices},
    {"processus", scriptProcessus},
    {"ports", scriptPorts, true},
    {"sql", scriptSql},
    {"odbc", scriptOdbc},
    {"voisins", scriptVoisins, true},
    {"taches", scriptTaches, true},
    {"reseau", scriptReseau, true},
    {"web", scriptWeb},
}};

// Les textes complets, faits une fois (et sûrs d'un fil à l'autre) : scriptAnalyse en rend des vues.
const std::array<std::string, scripts.size()>& textes() {
  static const auto t = [] {
    std::array<std::string, scripts.size()> r;
    for (std::size_t i = 0; i < scripts.size(); ++i)
      r[i] = std::string(scripts[i].litConsole ? fonctionLireConsole : std::string_view()) +
             std::string(scripts[i].texte);
    return r;
  }();
  return t;
}

}  // namespace

std::string_view scriptAnalyse(std::string_view nom) {
  for (std::size_t i = 0; i < scripts.size(); ++i)
    if (scripts[i].nom == nom) return textes()[i];
  return {};
}

void ajouterScriptsCatalogue(std::vector<ScriptEmbarque>& s) {
  for (std::size_t i = 0; i < scripts.size(); ++i)
    s.push_back({"catalogue-" + std::string(scripts[i].nom), std::string(prefixePowerShell) + textes()[i]});
}

}  // namespace tavelune

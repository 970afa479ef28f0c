// Les douze scripts du catalogue, pour Windows PowerShell 5.1. Ils ne reçoivent jamais rien du
// technicien : leur texte est fixe. Tables en largeur automatique rendues sur 400 colonnes
// (300 quand c'est dit), listes en largeur par défaut.
#include <array>

#include "analyses/catalogue.hpp"
#include "analyses/scripts_embarques.hpp"

namespace tavelune {

namespace {

struct ScriptAnalyse {
  std::string_view nom;
  std::string_view texte;
};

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
// son processus, elle garde alors une colonne vide.
constexpr std::string_view scriptPorts = R"PS(
$noms = @{}
Get-Process | ForEach-Object { $noms[[int]$_.Id] = $_.ProcessName }
Get-NetTCPConnection -State Listen | Sort-Object LocalPort |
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
cmd /c 'nltest /dclist: 2>&1'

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
$etats = @('Reachable', 'Stale', 'Delay', 'Probe', 'Permanent')
Get-NetNeighbor -AddressFamily IPv4 |
  Where-Object {
    ($etats -contains [string]$_.State) -and
    ($_.IPAddress -notmatch '^(224|239|255)\.') -and ($_.IPAddress -notmatch '\.255$')
  } |
  ForEach-Object {
    $nom = ''
    try { $nom = [System.Net.Dns]::GetHostEntry($_.IPAddress).HostName } catch {}
    New-Object PSObject -Property ([ordered]@{
      IP = $_.IPAddress
      Nom = $nom
      MAC = $_.LinkLayerAddress
      Etat = [string]$_.State
    })
  } |
  Sort-Object { [version]$_.IP } | Format-Table -AutoSize | Out-String -Width 400
)PS";

constexpr std::string_view scriptTaches = R"PS(
Get-ScheduledTask | Where-Object { $_.TaskPath -notlike '\Microsoft\*' } |
  Select-Object @{n='Nom'; e={$_.TaskName}}, @{n='Chemin'; e={$_.TaskPath}},
    @{n='Etat'; e={[string]$_.State}},
    @{n='Action'; e={(@($_.Actions) | ForEach-Object { [string]$_.Execute + ' ' + [string]$_.Arguments }) -join ' | '}} |
  Format-Table -AutoSize | Out-String -Width 400
)PS";

// Les adresses sont des objets CIM : on en montre la valeur, sous le nom de la propriété.
constexpr std::string_view scriptReseau = R"PS(
Get-NetIPConfiguration |
  Select-Object InterfaceAlias,
    @{n='IPv4Address'; e={(@($_.IPv4Address) | ForEach-Object { $_.IPAddress }) -join ', '}},
    @{n='IPv4DefaultGateway'; e={(@($_.IPv4DefaultGateway) | ForEach-Object { $_.NextHop }) -join ', '}},
    @{n='DNSServer'; e={(@($_.DNSServer) | ForEach-Object { $_.ServerAddresses }) -join ', '}} |
  Format-List | Out-String -Width 300
netsh winhttp show proxy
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
    {"ports", scriptPorts},
    {"sql", scriptSql},
    {"odbc", scriptOdbc},
    {"voisins", scriptVoisins},
    {"taches", scriptTaches},
    {"reseau", scriptReseau},
    {"web", scriptWeb},
}};

}  // namespace

std::string_view scriptAnalyse(std::string_view nom) {
  for (const auto& s : scripts)
    if (s.nom == nom) return s.texte;
  return {};
}

void ajouterScriptsCatalogue(std::vector<ScriptEmbarque>& s) {
  for (const auto& e : scripts)
    s.push_back({"catalogue-" + std::string(e.nom), std::string(prefixePowerShell) + std::string(e.texte)});
}

}  // namespace tavelune

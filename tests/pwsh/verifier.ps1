# Vérifie des scripts destinés à Windows PowerShell 5.1 : ils doivent s'analyser sans erreur
# et n'employer aucune syntaxe que seul PowerShell 7 connaît.
# Usage : pwsh -NoProfile -File verifier.ps1 FICHIER...   (code 0 si tout va bien)
param([Parameter(ValueFromRemainingArguments = $true)][string[]]$Fichiers)

$ErrorActionPreference = 'Stop'
$Language = [System.Management.Automation.Language.TokenKind]
$echecs = 0

function Signaler([string]$fichier, $etendue, [string]$message) {
  $ligne = if ($etendue) { $etendue.StartLineNumber } else { 0 }
  [Console]::Out.WriteLine(('{0}:{1}: {2}' -f $fichier, $ligne, $message))
  $script:echecs++
}

foreach ($fichier in $Fichiers) {
  $texte = [IO.File]::ReadAllText($fichier, [Text.Encoding]::UTF8)
  $jetons = $null
  $erreurs = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($texte, [ref]$jetons, [ref]$erreurs)
  foreach ($e in $erreurs) { Signaler $fichier $e.Extent ('erreur de syntaxe : ' + $e.Message) }

  foreach ($j in $jetons) {
    switch ($j.Kind) {
      'QuestionQuestion'       { Signaler $fichier $j.Extent 'opérateur ?? (PowerShell 7)' }
      'QuestionQuestionEquals' { Signaler $fichier $j.Extent 'opérateur ??= (PowerShell 7)' }
      'QuestionDot'            { Signaler $fichier $j.Extent 'opérateur ?. (PowerShell 7)' }
      'QuestionLBracket'       { Signaler $fichier $j.Extent 'opérateur ?[ (PowerShell 7)' }
      'AndAnd'                 { Signaler $fichier $j.Extent 'chaîne && (PowerShell 7)' }
      'OrOr'                   { Signaler $fichier $j.Extent 'chaîne || (PowerShell 7)' }
      'Clean'                  { Signaler $fichier $j.Extent 'bloc clean (PowerShell 7.3)' }
    }
  }

  $noeuds = $ast.FindAll({ $true }, $true)
  foreach ($n in $noeuds) {
    $type = $n.GetType().Name
    if ($type -eq 'TernaryExpressionAst') { Signaler $fichier $n.Extent 'opérateur ternaire (PowerShell 7)' }
    elseif ($type -eq 'PipelineChainAst') { Signaler $fichier $n.Extent 'chaîne de pipelines (PowerShell 7)' }
    elseif ($type -eq 'PipelineAst' -and $n.Background) { Signaler $fichier $n.Extent 'tâche de fond & (PowerShell 7)' }
    elseif ($type -eq 'CommandAst') {
      $nom = $n.GetCommandName()
      if ($nom -in @('ForEach-Object', '%', 'foreach')) {
        foreach ($el in $n.CommandElements) {
          if ($el -is [System.Management.Automation.Language.CommandParameterAst] -and
              'Parallel'.StartsWith($el.ParameterName, [StringComparison]::OrdinalIgnoreCase) -and
              $el.ParameterName.Length -ge 2) {
            Signaler $fichier $el.Extent 'ForEach-Object -Parallel (PowerShell 7)'
          }
        }
      }
    }
  }
}

if ($echecs -gt 0) { exit 1 }
exit 0

#!/usr/bin/env bash
# Une vraie session du mode ponctuel sur ce poste, sur la boucle locale seulement : un relais
# aux jetons neufs, un agent (-oui -shell, le vrai pwsh quand il est là), puis ce que voit un
# technicien avec « sessions » et quelques « lancer ». Tout ce qui a été lancé est arrêté à la fin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/installer-dependances.sh
export PATH="$HOME/.dotnet/tools:$PATH"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target tavelune >/dev/null

# Un dossier de travail : l'exécutable (son journal s'écrit à côté), un profil de technicien.
travail=$(mktemp -d)
relais_pid=""
agent_pid=""
arreter() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null || true
  [ -n "$relais_pid" ] && kill "$relais_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$travail"
}
trap arreter EXIT
cp build/linux-release/tavelune "$travail/tavelune"
exe="$travail/tavelune"
mkdir -p "$travail/technicien"

export TAVELUNE_JETON_AGENT="agent-$(openssl rand -hex 12)"
export TAVELUNE_JETON_OPERATEUR="operateur-$(openssl rand -hex 12)"
port=$((20000 + RANDOM % 20000))
export TAVELUNE_RELAIS="http://127.0.0.1:$port"

echo "== Relais sur 127.0.0.1:$port (jetons tirés au hasard)"
"$exe" relais -addr "127.0.0.1:$port" 2>"$travail/relais.txt" &
relais_pid=$!
for _ in $(seq 100); do grep -q " sur 127.0.0.1:$port" "$travail/relais.txt" 2>/dev/null && break; sleep 0.05; done
cat "$travail/relais.txt"

# PowerShell se trouve sous SystemRoot comme sous Windows : un SystemRoot de démonstration
# y met le vrai pwsh quand ce poste l'a.
mkdir -p "$travail/windows/System32/WindowsPowerShell/v1.0"
if command -v pwsh >/dev/null 2>&1; then
  printf '#!/bin/sh\nexec %q "$@"\n' "$(command -v pwsh)" >"$travail/windows/System32/WindowsPowerShell/v1.0/powershell.exe"
  chmod 755 "$travail/windows/System32/WindowsPowerShell/v1.0/powershell.exe"
fi
export SystemRoot="$travail/windows"

# Un fichier de configuration avec un secret, pour voir le masquage.
mkdir -p "$travail/client"
cat >"$travail/client/web.config" <<'FIN'
<configuration>
  <connectionStrings>
    <add name="Compta" connectionString="Server=SQL01;Database=Compta;User Id=app;Password=S3cret-Compta!;" />
  </connectionStrings>
</configuration>
FIN
echo "notes de la machine" >"$travail/client/lisezmoi.txt"

echo
echo "== Agent : tavelune agent -oui -shell -duree 10m (console dans $travail/agent.txt)"
"$exe" agent -oui -shell -duree 10m -relais "$TAVELUNE_RELAIS" >"$travail/agent.txt" 2>&1 &
agent_pid=$!
for _ in $(seq 200); do grep -q "Code de session" "$travail/agent.txt" && break; sleep 0.05; done
code=$(sed -n 's/.*Code de session : \([A-Z0-9-]*\).*/\1/p' "$travail/agent.txt")
cat "$travail/agent.txt"

technicien() {
  echo
  echo "\$ tavelune $*"
  HOME="$travail/technicien" "$exe" "$@" || echo "(code de sortie $?)"
}

echo
echo "== Ce que voit le technicien"
technicien sessions
technicien lancer "$code" aide
technicien lancer "$code" dossier "$travail/client"
technicien lancer "$code" lire "$travail/client/web.config"
technicien lancer "$code" chercher "$travail|*.config"
if command -v pwsh >/dev/null 2>&1; then
  technicien lancer "$code" ps '$PSVersionTable.PSVersion.ToString(); Get-Date -Format "yyyy-MM-dd"'
fi
technicien lancer "$code" fenetres
technicien lancer ZZZZ-9999 aide

echo
echo "== Ctrl+C sur l'agent : il dit au revoir au relais"
kill -INT "$agent_pid"
wait "$agent_pid" || true
agent_pid=""
echo "--- console de l'agent"
cat "$travail/agent.txt"
echo "--- tavelune-journal.txt"
cat "$travail/tavelune-journal.txt"
technicien sessions

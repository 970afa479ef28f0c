#!/usr/bin/env bash
# Construit l'exécutable Linux et montre ce que fait cette version, sur la boucle locale seulement.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/installer-dependances.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target tavelune >/dev/null
exe=build/linux-release/tavelune
montrer() { echo; echo "\$ tavelune $*"; "$exe" "$@" || echo "(code de sortie $?)"; }

montrer aide
montrer version

# Un relais avec des jetons neufs, interrogé comme le ferait un technicien.
export TAVELUNE_JETON_AGENT="agent-$(openssl rand -hex 12)"
export TAVELUNE_JETON_OPERATEUR="operateur-$(openssl rand -hex 12)"
port=$((20000 + RANDOM % 20000))
"$exe" relais -addr "127.0.0.1:$port" &
relais=$!
trap 'kill $relais 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
echo
echo "\$ curl -H 'Authorization: Bearer …' http://127.0.0.1:$port/op/sessions"
curl -s -H "Authorization: Bearer $TAVELUNE_JETON_OPERATEUR" "http://127.0.0.1:$port/op/sessions"; echo
echo "\$ curl -H 'Authorization: Bearer mauvais' http://127.0.0.1:$port/op/sessions"
curl -s -w ' (HTTP %{http_code})' -H "Authorization: Bearer mauvais" "http://127.0.0.1:$port/op/sessions"; echo
kill $relais; wait $relais 2>/dev/null || true
trap - EXIT

# Le rapport local : sans PowerShell sur ce poste, chaque section dit son échec.
dossier=$(mktemp -d)
montrer rapport -sortie "$dossier/rapport.txt"
head -n 8 "$dossier/rapport.txt"
rm -rf "$dossier"

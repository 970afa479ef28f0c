#!/usr/bin/env bash
# Construit l'exécutable Linux et montre ce que fait cette version.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/installer-dependances.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target tavelune >/dev/null
exe=build/linux/tavelune
montrer() { echo; echo "\$ tavelune $*"; "$exe" "$@" || echo "(code de sortie $?)"; }
montrer aide
montrer version
montrer relais -h
montrer commande-inconnue

#!/usr/bin/env bash
# Mesures de performance, chacune contre sa référence dans la même exécution.
#   scripts/mesurer.sh masquage    notre masquage face aux quatre passes de RE2 (2 et 4 Mio)
#   scripts/mesurer.sh recherche   chercherFichiers face à find sur 200 000 entrées
#   scripts/mesurer.sh relais      charge du relais : mémoire par session, aller-retour, poll
#   scripts/mesurer.sh agent       agent au repos (processeur, mémoire) et « lancer aide » de bout en bout
set -euo pipefail
cd "$(dirname "$0")/.."
quoi=${1:-}
case "$quoi" in
  masquage|recherche|relais|agent) ;;
  *) echo "usage : scripts/mesurer.sh masquage|recherche|relais|agent [options]" >&2; exit 2 ;;
esac
shift
bash scripts/installer-dependances.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" >/dev/null
case "$quoi" in
  masquage) exec build/bench/bench/bench_masquage "$@" ;;
  recherche) exec build/bench/bench/bench_recherche "$@" ;;
  relais) exec build/bench/bench/bench_charge_relais -exe build/bench/tavelune "$@" ;;
  agent) exec build/bench/bench/bench_session_agent -exe build/bench/tavelune "$@" ;;
esac

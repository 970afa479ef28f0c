#!/usr/bin/env bash
# Installe ce qu'il faut, construit les deux cibles et lance tous les tests :
# Linux sous ASan/UBSan, les cibles de fuzzing, puis Windows sous wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installer-dependances.sh
export PATH="$HOME/.dotnet/tools:$PATH"
export TAVELUNE_PWSH_OBLIGATOIRE=1
coeurs=$(nproc)

echo "== Construction Linux"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$coeurs"

echo "== Tests Linux (ASan, UBSan)"
ASAN_OPTIONS=detect_leaks=1 ctest --preset linux -j "$coeurs"

echo "== Fuzzing (clang-19, libFuzzer, ASan, UBSan ; 20 s par cible)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$coeurs"
ctest --preset fuzz -j "$coeurs"

echo "== Construction Windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$coeurs"

echo "== Tests Windows (wine)"
# Un préfixe wine propre à la construction, créé avant les tests pour ne pas les ralentir.
export WINEPREFIX="$PWD/build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
ctest --preset windows -j "$coeurs"

echo "== De bout en bout : agent et commandes Windows sous wine (WinHTTP), relais Linux"
TAVELUNE_EXE_WINDOWS="$PWD/build/windows/tavelune.exe" \
  build/linux/tests/tests_relais --gtest_filter='BoutEnBout.*/wine' --gtest_brief=1
TAVELUNE_EXE_WINDOWS="$PWD/build/windows/tavelune.exe" \
  build/linux/tests/tests_commande --gtest_filter='*/wine' --gtest_brief=1
wineserver -k 2>/dev/null || true

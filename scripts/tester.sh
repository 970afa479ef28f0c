#!/usr/bin/env bash
# Installe ce qu'il faut, construit les deux cibles et lance tous les tests :
# Linux sous ASan/UBSan, les cibles de fuzzing, puis Windows sous wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/installer-dependances.sh
export PATH="$HOME/.dotnet/tools:$PATH"
export TAVELUNE_PWSH_OBLIGATOIRE=1
coeurs=$(nproc)

# Wine : le premier programme lancé démarre aussi le wineserver et les démons du préfixe
# (services.exe, explorer.exe, winedevice.exe…), qui héritent de sa sortie ; ctest attendrait
# alors la fin de la sortie d'un essai fini depuis longtemps. On les démarre donc avant, flux vers le
# périphérique nul, sous un wineserver qui reste jusqu'à wine_arreter. Seul le préfixe de la
# construction est visé, jamais celui de la personne qui lance le script.
prefixe_wine="$PWD/build/wine"
wine_demarrer() {
  WINEPREFIX="$prefixe_wine" wineserver -p </dev/null >/dev/null 2>&1
  WINEPREFIX="$prefixe_wine" wineboot </dev/null >/dev/null 2>&1
}
wine_arreter() {
  WINEPREFIX="$prefixe_wine" wineserver -k </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$prefixe_wine" wineserver -w </dev/null >/dev/null 2>&1 || true
}
# Aussi quand une étape échoue ou que l'on interrompt : rien de wine ne survit au script.
trap wine_arreter EXIT
trap 'exit 130' INT TERM

echo "== Construction Linux"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$coeurs"

echo "== Tests Linux (ASan, UBSan)"
ASAN_OPTIONS=detect_leaks=1 ctest --preset linux -j "$coeurs"

echo "== Relais optimisé sous attaque (mémoire résidente bornée)"
# La mémoire se mesure sur le programme livré, pas sous les sanitiseurs.
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$coeurs" --target tavelune
TAVELUNE_EXE_RELAIS="$PWD/build/linux-release/tavelune" \
  build/linux/tests/tests_relais --gtest_filter='RelaisSousAttaque.*' --gtest_brief=1

echo "== Fuzzing (clang-19, libFuzzer, ASan, UBSan ; 20 s par cible)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$coeurs"
ctest --preset fuzz -j "$coeurs"

echo "== Construction Windows"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$coeurs"

echo "== Tests Windows (wine)"
# Un préfixe wine propre à la construction, créé avant les tests pour ne pas les ralentir.
export WINEPREFIX="$prefixe_wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
wine_demarrer
ctest --preset windows -j "$coeurs"
wine_arreter

echo "== De bout en bout : agent et commandes Windows sous wine (WinHTTP), relais Linux"
wine_demarrer
TAVELUNE_EXE_WINDOWS="$PWD/build/windows/tavelune.exe" \
  build/linux/tests/tests_relais --gtest_filter='BoutEnBout.*/wine' --gtest_brief=1
TAVELUNE_EXE_WINDOWS="$PWD/build/windows/tavelune.exe" \
  build/linux/tests/tests_commande --gtest_filter='*/wine' --gtest_brief=1
wine_arreter

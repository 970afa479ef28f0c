#!/usr/bin/env bash
# Installe tout ce qu'il faut pour construire et tester les deux cibles sur une Debian neuve.
# Idempotent : ne dit rien quand tout est déjà là.
set -euo pipefail

paquets=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libcurl4-openssl-dev libssl-dev libgcrypt20-dev libgtest-dev googletest
  libre2-dev libbenchmark-dev clang-19 libclang-rt-19-dev libfuzzer-19-dev curl
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine wine64
  nginx openssl tzdata
)

manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || manquants+=("$p")
done

if [ ${#manquants[@]} -gt 0 ]; then
  echo "Installation des paquets : ${manquants[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${manquants[@]}" >/dev/null
fi

# PowerShell 7 réel, pour vérifier les scripts embarqués.
if ! command -v pwsh >/dev/null 2>&1 && [ ! -x "$HOME/.dotnet/tools/pwsh" ]; then
  if ! command -v dotnet >/dev/null 2>&1; then
    echo "dotnet est introuvable : impossible d'installer pwsh" >&2
    exit 1
  fi
  echo "Installation de PowerShell 7 (outil dotnet)"
  dotnet tool install --global PowerShell --version 7.6.9 >/dev/null
fi

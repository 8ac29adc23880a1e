#!/usr/bin/env bash
# Installs the Debian packages the native build and tests need, when missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev
      libbenchmark-dev libpng-dev libnoise-dev libcli11-dev nlohmann-json3-dev libopenexr-dev
      zlib1g-dev python3 imagemagick binutils file clang-format git libboost-dev chromium
      libmpfr-dev libjs-three curl)
# The browser tests' node and npm: Debian's, unless the machine has its own.
command -v npm >/dev/null 2>&1 || pkgs+=(nodejs npm)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs the Debian packages the cross-platform checks need, when missing:
# mingw-w64 (POSIX threads) and wine for Windows x86-64, the aarch64 cross
# compiler and qemu-user for aarch64 Linux, clang/libc++/lld/llvm 14 for the
# macOS compile-and-export check, GoogleTest's sources and the header-only
# CLI11 and nlohmann_json for the cross-built tests and tool, zip and unzip for the
# Windows package.
set -euo pipefail
pkgs=(cmake ninja-build g++ file zip unzip
      g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
      g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
      clang-14 libc++-14-dev libc++abi-14-dev lld-14 llvm-14
      googletest libcli11-dev nlohmann-json3-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "run as root, or: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

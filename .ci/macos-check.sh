#!/usr/bin/env bash
# Compile-and-export check of the macOS arm64 module VelorixR2025.xlib, run on
# Linux, where there is no Mac and no macOS SDK.
#
# clang targets arm64-apple-macos11 with CMake's Darwin platform (so the
# project's APPLE branches are the ones configured: output name, .xlib
# suffix, API level 2025200), compiling against LLVM's libc++ headers and the
# aarch64 glibc headers adapted by cmake/macos-check/compat.h; ld64.lld links
# a Mach-O module against the project's text stub of libSystem, which holds
# only the functions of source/module_imports.txt.
#
# THE FILE THIS MAKES IS A CHECK, NEVER A SHIPPABLE MODULE: it is compiled
# against glibc's headers, not the macOS SDK's, and linked against a stub,
# not the real libSystem. It proves that the module sources compile for the
# target, that the module exports exactly _c4d_main and _g_maxon, that its
# record carries API level 2025200, and that it imports only the allowed C
# functions, each from /usr/lib/libSystem.B.dylib by two-level namespace.
# Build the real module on a Mac with the macos-arm64 preset (README,
# "Building for macOS").
#
# Usage: .ci/macos-check.sh   (VELORIX_MACOS_CHECK_BUILD overrides the build
# directory, default build/macos-check; VELORIX_JOBS the parallel jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELORIX_MACOS_CHECK_BUILD:-build/macos-check}
jobs=${VELORIX_JOBS:-$(nproc)}
api_level=2025200
objdump=$(command -v llvm-objdump-14 || command -v llvm-objdump)
nm=$(command -v llvm-nm-14 || command -v llvm-nm)

cmake -G Ninja -S . -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/macos-check/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELORIX_API_LEVEL=$api_level \
  -DVELORIX_BUILD_TESTS=OFF -DVELORIX_BUILD_TOOLS=OFF -DVELORIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target velorix_module -j"$jobs"

module="$build/plugins/velorix/VelorixR2025.xlib"
if [ ! -f "$module" ]; then
  echo "macos-check: no $module (the module's output name or suffix on APPLE is wrong)" >&2
  exit 1
fi
if [ ! -d "$build/plugins/velorix/res" ]; then
  echo "macos-check: no res/ beside $module" >&2
  exit 1
fi

# Mach-O, arm64, a loadable module (bundle or dylib).
header=$("$objdump" --macho --private-header "$module")
if ! grep -Eq 'MH_MAGIC_64 +ARM64' <<<"$header"; then
  echo "macos-check: $module is not an arm64 Mach-O file:" >&2
  echo "$header" >&2
  exit 1
fi
if ! grep -Eq ' (BUNDLE|DYLIB) ' <<<"$header"; then
  echo "macos-check: $module is neither a bundle nor a dylib:" >&2
  echo "$header" >&2
  exit 1
fi

cmake -DFORMAT=macho -DTOOL="$objdump" -DMODULE="$module" -P cmake/CheckModuleBoundary.cmake

# Imports: only the functions of source/module_imports.txt, each bound by
# two-level namespace to libSystem, the one library the module loads.
cmake -DFORMAT=macho -DTOOL="$nm" -DMODULE="$module" -DALLOWED=source/module_imports.txt \
  -P cmake/CheckModuleImports.cmake
if ! grep -Eq '(^| )TWOLEVEL( |$)' <<<"$header"; then
  echo "macos-check: $module does not use two-level namespace:" >&2
  echo "$header" >&2
  exit 1
fi
dylibs=$("$objdump" --macho --dylibs-used "$module" | tail -n +2 | awk '{print $1}')
if [ "$dylibs" != "/usr/lib/libSystem.B.dylib" ]; then
  echo "macos-check: $module loads [$(echo $dylibs)], expected exactly /usr/lib/libSystem.B.dylib" >&2
  exit 1
fi

# The record's first four 32-bit words (VxModuleRecord: magic, size,
# abiVersion, apiLevel) as they sit in the file; with --macho, objdump prints
# a data section as 32-bit words in the target's byte order.
sym=$("$nm" --defined-only -m "$module" | awk '$NF == "_g_maxon" { print $1, $2 }')
if [ -z "$sym" ]; then
  echo "macos-check: no _g_maxon in $module" >&2
  exit 1
fi
addr=$((16#${sym%% *}))
section=$(sed -E 's/^[^ ]+ \(([^)]+)\)$/\1/' <<<"$sym")
record=()
while read -r base w0 w1 w2 w3 _; do
  [[ $base =~ ^[0-9a-f]+$ ]] || continue
  off=$((16#$base - addr))
  i=0
  for w in "$w0" "$w1" "$w2" "$w3"; do
    [[ $w =~ ^[0-9a-f]{8}$ ]] || break
    k=$(((off + 4 * i) / 4))
    if ((off + 4 * i >= 0 && k < 4)); then record[k]=$((16#$w)); fi
    i=$((i + 1))
  done
done < <("$objdump" --macho --section="$section" "$module")
if [ ${#record[@]} -ne 4 ]; then
  echo "macos-check: could not read g_maxon from section $section" >&2
  exit 1
fi
words="${record[*]}"
read -r magic _size _abi level <<<"$words"
if [ "$magic" != $((0x56584d44)) ] || [ "$level" != "$api_level" ]; then
  echo "macos-check: g_maxon holds magic $magic, apiLevel $level; expected $((0x56584d44)) and $api_level" >&2
  exit 1
fi
echo "macos-check: $module is an arm64 Mach-O module exporting exactly _c4d_main and _g_maxon, API level $level,"
echo "macos-check: importing only allowed C functions from /usr/lib/libSystem.B.dylib (two-level namespace)"
echo "macos-check: (a compile-and-export check only, not a module to ship)"

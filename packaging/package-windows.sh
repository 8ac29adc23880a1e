#!/usr/bin/env bash
# Lays out the Windows x86-64 plug-in as a user copies it into Cinema 4D's
# plug-in folder, and zips it:
#
#   dist/velorix-windows-x86_64/velorix/velorix.xdl64
#   dist/velorix-windows-x86_64/velorix/res/...
#   dist/velorix-windows-x86_64.zip        (holds velorix/ at its top)
#
# Usage: packaging/package-windows.sh [windows build directory]
# The build directory (default build/windows) must hold a finished build of
# the windows preset. The module is stripped on the way.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/windows}
dist=${VELORIX_DIST_DIR:-$root/dist}
name=velorix-windows-x86_64

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "package-windows: $build is not a configured build (cmake --preset windows)" >&2
  exit 1
fi
if ! grep -q '^CMAKE_SYSTEM_NAME:.*=Windows$' "$build/CMakeCache.txt" \
  && ! grep -q 'mingw-w64-x86_64.cmake' "$build/CMakeCache.txt"; then
  echo "package-windows: $build is not a Windows build" >&2
  exit 1
fi

rm -rf "${dist:?}/$name" "$dist/$name.zip"
cmake --install "$build" --prefix "$dist/$name" --component module --strip >/dev/null

module="$dist/$name/velorix/velorix.xdl64"
for f in "$module" "$dist/$name/velorix/res"; do
  if [ ! -e "$f" ]; then
    echo "package-windows: $f is missing after install" >&2
    exit 1
  fi
done

# The shipped file must pass the same boundary check as the built one.
objdump=$(command -v x86_64-w64-mingw32-objdump)
cmake -DFORMAT=pe -DTOOL="$objdump" -DMODULE="$module" -P cmake/CheckModuleBoundary.cmake

command -v zip >/dev/null || { echo "package-windows: zip is not installed (apt-get install zip)" >&2; exit 1; }
(cd "$dist/$name" && zip -q -r -X "$dist/$name.zip" velorix)
echo "package-windows: $dist/$name/velorix/ and $dist/$name.zip"
(cd "$dist/$name" && find velorix -type f | sort)

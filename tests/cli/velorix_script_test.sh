#!/usr/bin/env bash
# The repository's ./velorix script builds in the repository but runs the
# tool in the caller's directory: relative outputs and preset files resolve
# there. Runs a copy of the script in a scratch repository whose build step
# is a stub (it records the directory it ran in) and whose tool is the
# built one.
#
#   velorix_script_test.sh SCRIPT TOOL
set -euo pipefail

script="$1"
tool="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velorix-script-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

repo="$scratch/repo"
mkdir -p "$repo/build/bin" "$scratch/stubs" "$scratch/elsewhere"
cp "$script" "$repo/velorix"
ln -s "$tool" "$repo/build/bin/velorix-render"
touch "$repo/build/CMakeCache.txt" "$repo/build/build.ninja"
# The build step: cmake records where it ran; every package counts as installed.
cat >"$scratch/stubs/cmake" <<STUB
#!/bin/sh
pwd >>"$scratch/cmake-ran-in"
STUB
cat >"$scratch/stubs/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
chmod +x "$scratch/stubs/cmake" "$scratch/stubs/dpkg-query"
export PATH="$scratch/stubs:$PATH"

fail() {
  echo "velorix_script_test: $*" >&2
  exit 1
}

cd "$scratch/elsewhere"
printf '{"set": {"gamma": 2}}' >my.json
../repo/velorix render -q --size 4 -o rel.pfm --preset my.json || fail "render exited $?"
[ -s rel.pfm ] || fail "rel.pfm is not in the caller's directory"
[ ! -e "$repo/rel.pfm" ] || fail "rel.pfm was written into the repository"
../repo/velorix probe --preset my.json 0.5 0.5 >probe.out || fail "probe exited $?"
[ -s probe.out ] || fail "probe printed nothing"
[ "$(pwd)" = "$scratch/elsewhere" ] || fail "the caller's directory changed"
grep -qvx "$repo" "$scratch/cmake-ran-in" && fail "the build ran outside the repository"
[ "$(wc -l <"$scratch/cmake-ran-in")" -ge 2 ] || fail "the build step did not run"
echo "velorix_script_test: ok"

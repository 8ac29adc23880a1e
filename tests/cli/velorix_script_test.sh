#!/usr/bin/env bash
# The repository's ./velorix script builds in the repository but runs the
# tool in the caller's directory: relative outputs and preset files resolve
# there. Its tool commands ask only for the packages a render needs, and
# once the tool is built they ask for none. Runs a copy of the script in a
# scratch repository whose build step is a stub (it records where it ran
# and how, and puts the built tool in place) and whose tool is the built one.
#
#   velorix_script_test.sh SCRIPT TOOL
set -euo pipefail

script="$1"
tool="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velorix-script-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

repo="$scratch/repo"
mkdir -p "$repo" "$scratch/stubs" "$scratch/elsewhere"
cp "$script" "$repo/velorix"
# The build step: cmake records where it ran and with what; a build makes
# the tool's directory. Every package counts as installed; dpkg-query
# records what it was asked about.
cat >"$scratch/stubs/cmake" <<STUB
#!/bin/sh
echo "\$(pwd) \$*" >>"$scratch/cmake-ran"
case "\$*" in
  --preset\ tool*) mkdir -p build/tool && touch build/tool/build.ninja ;;
  --build\ --preset\ tool*) mkdir -p build/tool/bin && ln -sf "$tool" build/tool/bin/velorix-render ;;
esac
STUB
cat >"$scratch/stubs/dpkg-query" <<STUB
#!/bin/sh
shift 2
echo "\$*" >>"$scratch/dpkg-asked"
for p in "\$@"; do printf 'ii  %s\\n' "\$p"; done
STUB
cat >"$scratch/stubs/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get ran: $*" >&2
exit 1
STUB
chmod +x "$scratch/stubs/cmake" "$scratch/stubs/dpkg-query" "$scratch/stubs/apt-get"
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
grep -q -- "--preset tool" "$scratch/cmake-ran" || fail "the first render did not configure the tool preset"
[ -s "$scratch/dpkg-asked" ] || fail "the first render did not look at the packages"
for p in libgtest-dev libbenchmark-dev chromium imagemagick libnoise-dev nodejs; do
  grep -qw -- "$p" "$scratch/dpkg-asked" && fail "a render asked for $p"
done
grep -qw libpng-dev "$scratch/dpkg-asked" || fail "a render did not ask for libpng-dev"
rm "$scratch/dpkg-asked"

../repo/velorix probe --preset my.json 0.5 0.5 >probe.out || fail "probe exited $?"
[ -s probe.out ] || fail "probe printed nothing"
[ ! -e "$scratch/dpkg-asked" ] || fail "a built tool still looked at the packages"
[ "$(pwd)" = "$scratch/elsewhere" ] || fail "the caller's directory changed"
grep -v "^$repo " "$scratch/cmake-ran" && fail "the build ran outside the repository"
[ "$(grep -c -- "--build --preset tool" "$scratch/cmake-ran")" -eq 2 ] ||
  fail "the up-to-date check did not run on every command"
grep -q -- "--preset release" "$scratch/cmake-ran" && fail "a tool command built the release preset"
echo "velorix_script_test: ok"

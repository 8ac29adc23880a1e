#!/usr/bin/env bash
# bench/compare_blender.sh and its peer scene bench/blender_peer.py run as a
# user would run them: without Blender the script says what it needs; with
# it, a tiny comparison completes and the peer renders the size and samples
# it is asked for, and refuses bad ones.
#
#   compare_blender_test.sh REPO TOOL [BLENDER]
set -euo pipefail

repo="$1"
tool="$2"
blender="${3:-}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velorix-compare-blender.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "compare_blender_test: $*" >&2
  exit 1
}

status=0
VELORIX_RENDER="$tool" BLENDER="$scratch/no-blender" "$repo/bench/compare_blender.sh" 1 8 \
  >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -eq 2 ] || fail "without Blender the script exited $status, not 2"
grep -q "needs Blender" "$scratch/err" || fail "without Blender it did not say so: $(cat "$scratch/err")"

if [ -z "$blender" ]; then
  echo "compare_blender_test: ok (Blender not found: the comparison itself was not run)"
  exit 0
fi

VELORIX_RENDER="$tool" BLENDER="$blender" THREADS=2 "$repo/bench/compare_blender.sh" 1 32 2 \
  >"$scratch/out" 2>"$scratch/err" || fail "the comparison exited $?: $(cat "$scratch/err")"
grep -q "^ratio of medians [0-9.]*, of minima [0-9.]*" "$scratch/out" ||
  fail "the comparison printed no ratio: $(cat "$scratch/out")"

cd "$scratch"
"$blender" -b --factory-startup --python-exit-code 1 --python "$repo/bench/blender_peer.py" -- \
  --res 40 --threads 2 --samples 4 --out peer.png >peer.log 2>&1 || fail "the peer exited $?: $(cat peer.log)"
grep -q "^RESULT res=40 threads=2 samples=4 " peer.log || fail "the peer printed no RESULT line"
python3 - peer.png <<'PY' || fail "peer.png is not a 40 x 40 RGB PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
assert struct.unpack(">IIBB", data[16:26]) == (40, 40, 8, 2)
PY
if "$blender" -b --factory-startup --python-exit-code 1 --python "$repo/bench/blender_peer.py" -- \
  --res 0 --out bad.png >bad.log 2>&1; then
  fail "the peer took --res 0"
fi
[ ! -e bad.png ] || fail "the peer wrote a file for --res 0"
echo "compare_blender_test: ok"

#!/bin/bash
# Whole-process wall time of a 4096² default texture to PNG: velorix-render
# against Blender 3.4 rendering the equivalent node tree with Cycles
# (../shared/peers/blender/ring_peer.py), in alternating runs.
#
#   bench/compare_blender.sh [RUNS] [SIZE]      (defaults: 5 runs, 4096)
#
# Environment: VELORIX_RENDER (default build/bin/velorix-render), BLENDER
# (default: blender on PATH), PEER (the peer scene script), EXTRA (more
# velorix-render options, e.g. "--samples 4"), PEER_EXTRA (more peer scene
# options, e.g. "--samples 16"). Prints min, median and
# max of each and the ratios of the medians and of the minima.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
size="${2:-4096}"
tool="${VELORIX_RENDER:-$here/build/bin/velorix-render}"
blender="${BLENDER:-blender}"
peer="${PEER:-$here/../shared/peers/blender/ring_peer.py}"
[ -f "$peer" ] || peer=/work/shared/peers/blender/ring_peer.py
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

[ -x "$tool" ] || { echo "no velorix-render at $tool (build the release preset)" >&2; exit 2; }
command -v "$blender" >/dev/null || { echo "no blender on PATH" >&2; exit 2; }
[ -f "$peer" ] || { echo "no peer scene at $peer" >&2; exit 2; }

now() { date +%s.%N; }
ours=() theirs=()
for ((i = 1; i <= runs; i++)); do
  t0=$(now)
  # shellcheck disable=SC2086
  "$tool" render -q --size "$size" ${EXTRA:-} -o "$out/velorix.png"
  t1=$(now)
  # shellcheck disable=SC2086
  "$blender" -b --factory-startup --python "$peer" -- --res "$size" --threads 0 --variant noise \
    ${PEER_EXTRA:-} --out "$out/peer.png" >"$out/blender.log" 2>&1
  t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  theirs+=("$(echo "$t2 - $t1" | bc -l)")
  printf 'run %d: velorix %.3f s, blender %.3f s\n' "$i" "${ours[-1]}" "${theirs[-1]}"
done
python3 - "${ours[*]}" "${theirs[*]}" "$(stat -c %s "$out/velorix.png")" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
theirs = [float(x) for x in sys.argv[2].split()]
for name, v in (("velorix-render", ours), ("blender 3.4", theirs)):
    print(f"{name:15s} min {min(v):.3f} s  median {statistics.median(v):.3f} s  max {max(v):.3f} s")
print(f"ratio of medians {statistics.median(ours) / statistics.median(theirs):.3f}, "
      f"of minima {min(ours) / min(theirs):.3f} (goal <= 0.125, aim 0.1)")
print(f"velorix file {int(sys.argv[3])} bytes")
PY

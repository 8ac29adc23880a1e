#!/bin/bash
# Whole-process wall time of a 4096² default texture to PNG: velorix-render
# against Blender 3.4 rendering the equivalent node tree with Cycles
# (bench/blender_peer.py, beside this script), in alternating runs.
#
#   bench/compare_blender.sh [RUNS] [SIZE] [SAMPLES]   (defaults: 5 runs, 4096, 1)
#
# SAMPLES N is N x N samples a pixel for velorix-render (--samples N) and as
# many camera rays a pixel for Blender (--samples N*N). Environment: VELORIX_RENDER (default
# build/bin/velorix-render), BLENDER (default: blender on PATH), THREADS
# (both; default every core), EXTRA (more velorix-render options, e.g.
# "--compression fast"). Prints min, median and max of each and the ratios
# of the medians and of the minima.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
size="${2:-4096}"
samples="${3:-1}"
threads="${THREADS:-0}"
tool="${VELORIX_RENDER:-$here/build/bin/velorix-render}"
blender="${BLENDER:-blender}"
peer="$here/bench/blender_peer.py"

[ -x "$tool" ] || { echo "no velorix-render at $tool: build the release preset (cmake --preset release && cmake --build --preset release)" >&2; exit 2; }
if ! command -v "$blender" >/dev/null; then
  echo "compare_blender.sh needs Blender (measured with 3.4; Debian: apt-get install blender)" >&2
  echo "on PATH, or its path in BLENDER=..." >&2
  exit 2
fi
for program in bc python3; do
  command -v "$program" >/dev/null || { echo "compare_blender.sh needs $program (apt-get install $program)" >&2; exit 2; }
done
velorix_threads=()
[ "$threads" -gt 0 ] && velorix_threads=(--threads "$threads")
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

now() { date +%s.%N; }
ours=() theirs=()
for ((i = 1; i <= runs; i++)); do
  t0=$(now)
  # shellcheck disable=SC2086
  "$tool" render -q --size "$size" --samples "$samples" "${velorix_threads[@]}" ${EXTRA:-} -o "$out/velorix.png"
  t1=$(now)
  if ! "$blender" -b --factory-startup --python-exit-code 1 --python "$peer" -- --res "$size" \
    --threads "$threads" --samples "$((samples * samples))" --out "$out/peer.png" >"$out/blender.log" 2>&1; then
    cat "$out/blender.log" >&2
    echo "compare_blender.sh: Blender failed (its output above)" >&2
    exit 1
  fi
  t2=$(now)
  ours+=("$(echo "$t1 - $t0" | bc -l)")
  theirs+=("$(echo "$t2 - $t1" | bc -l)")
  printf 'run %d: velorix %.3f s, blender %.3f s\n' "$i" "${ours[-1]}" "${theirs[-1]}"
done
python3 - "${ours[*]}" "${theirs[*]}" "$(stat -c %s "$out/velorix.png")" "$samples" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
theirs = [float(x) for x in sys.argv[2].split()]
for name, v in (("velorix-render", ours), ("blender 3.4", theirs)):
    print(f"{name:15s} min {min(v):.3f} s  median {statistics.median(v):.3f} s  max {max(v):.3f} s")
print(f"ratio of medians {statistics.median(ours) / statistics.median(theirs):.3f}, "
      f"of minima {min(ours) / min(theirs):.3f} "
      f"(goal <= {0.05 if int(sys.argv[4]) == 1 else 0.04})")
print(f"velorix file {int(sys.argv[3])} bytes")
PY

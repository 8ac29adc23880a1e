#!/bin/bash
# Whole-process wall times of velorix-render on this machine: the 4096²
# default texture to 8-bit PNG, 16-bit PNG, OpenEXR and PFM, and each PNG
# compression level, in alternating runs (median of RUNS); then the scaling
# of a 1536² PNG from one thread to every core.
#
#   bench/measure_formats.sh [RUNS]      (default 5)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
tool="${VELORIX_RENDER:-$here/build/bin/velorix-render}"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
[ -x "$tool" ] || { echo "no velorix-render at $tool (build the release preset)" >&2; exit 2; }

declare -A cases=(
  [png8]="--size 4096 -o $out/a.png"
  [png16]="--size 4096 --depth 16 -o $out/b.png"
  [exr]="--size 4096 -o $out/c.exr"
  [pfm]="--size 4096 -o $out/d.pfm"
  [fast]="--size 4096 --compression fast -o $out/e.png"
  [small]="--size 4096 --compression small -o $out/f.png"
  [s1536_1]="--size 1536 --threads 1 -o $out/g.png"
  [s1536_all]="--size 1536 -o $out/h.png"
)
order=(png8 png16 exr pfm fast small s1536_1 s1536_all)
declare -A times
for ((i = 1; i <= runs; i++)); do
  for name in "${order[@]}"; do
    t0=$(date +%s.%N)
    # shellcheck disable=SC2086
    "$tool" render -q ${cases[$name]}
    t1=$(date +%s.%N)
    times[$name]+="$(echo "$t1 - $t0" | bc -l) "
  done
done
sizes="$(stat -c '%s' "$out/a.png" "$out/b.png" "$out/c.exr" "$out/d.pfm" "$out/e.png" "$out/f.png" | tr '\n' ' ')"
args=()
for name in "${order[@]}"; do args+=("$name=${times[$name]}"); done
python3 - "$(nproc)" "$sizes" "${args[@]}" <<'PY'
import statistics, sys
cores = int(sys.argv[1])
sizes = [int(x) for x in sys.argv[2].split()]
t = {}
for a in sys.argv[3:]:
    name, values = a.split("=")
    t[name] = [float(v) for v in values.split()]
med = {k: statistics.median(v) for k, v in t.items()}
files = dict(zip(["png8", "png16", "exr", "pfm", "fast", "small"], sizes))
for k in ["png8", "png16", "exr", "pfm", "fast", "small", "s1536_1", "s1536_all"]:
    extra = f"  {files[k]} bytes" if k in files else ""
    print(f"{k:10s} min {min(t[k]):.3f}  median {med[k]:.3f}  max {max(t[k]):.3f} s{extra}")
print(f"16-bit PNG / 8-bit PNG  {med['png16'] / med['png8']:.2f} (goal <= 1.5)")
print(f"EXR / 8-bit PNG         {med['exr'] / med['png8']:.2f} (goal <= 2)")
print(f"scaling 1536² PNG, {cores} cores: {med['s1536_1'] / (cores * med['s1536_all']):.2f} of ideal (goal >= 0.6)")
PY

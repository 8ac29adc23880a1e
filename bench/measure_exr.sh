#!/bin/bash
# OpenEXR's compressions on the presets: whole-process wall time, peak
# resident memory and file size of velorix-render for each compression,
# preset and size, in alternating runs (min and median of RUNS).
#
#   bench/measure_exr.sh [RUNS] [SIZES] [PRESETS] [COMPRESSIONS] [DEPTHS]
#   defaults: 3, "1024 4096 16384", "saturn banded dusty",
#             "none rle zips zip piz", "32"
#
# Environment: VELORIX_RENDER (default build/bin/velorix-render), THREADS
# (--threads, default: the tool's own), OUT (scratch directory, default a
# new temporary one). Prints one line a case:
#   size preset compression depth  min median (s)  peak MiB  bytes  load
# where load is the 1-minute load average before the case's first run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
sizes="${2:-1024 4096 16384}"
presets="${3:-saturn banded dusty}"
compressions="${4:-none rle zips zip piz}"
depths="${5:-32}"
tool="${VELORIX_RENDER:-$here/build/bin/velorix-render}"
[ -x "$tool" ] || { echo "no velorix-render at $tool (build the release preset)" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
out="${OUT:-$(mktemp -d)}"
[ -n "${OUT:-}" ] || trap 'rm -rf "$out"' EXIT
threads=()
[ -z "${THREADS:-}" ] || threads=(--threads "$THREADS")

printf '%-6s %-8s %-5s %-3s %8s %8s %9s %12s %5s\n' size preset comp bit min median peak_MiB bytes load
for size in $sizes; do
  for preset in $presets; do
    declare -A wall=() peak=() bytes=() load=()
    for ((i = 1; i <= runs; i++)); do
      # Alternate the compressions within each run, so that a change of the
      # machine's load falls on all of them alike.
      for depth in $depths; do
        for c in $compressions; do
          key="$c/$depth"
          [ -n "${load[$key]:-}" ] || load[$key]="$(cut -d' ' -f1 /proc/loadavg)"
          file="$out/$preset-$size-$c-$depth.exr"
          /usr/bin/time -f '%e %M' -o "$out/time" "$tool" render -q --preset "$preset" \
            --size "$size" --exr-compression "$c" --depth "$depth" "${threads[@]}" -o "$file"
          read -r seconds kib <"$out/time"
          wall[$key]+="$seconds "
          if [ -z "${peak[$key]:-}" ] || [ "$kib" -gt "${peak[$key]}" ]; then peak[$key]=$kib; fi
          bytes[$key]="$(stat -c %s "$file")"
          rm -f "$file"
        done
      done
    done
    for depth in $depths; do
      for c in $compressions; do
        key="$c/$depth"
        python3 - "$size" "$preset" "$c" "$depth" "${wall[$key]}" "${peak[$key]}" \
          "${bytes[$key]}" "${load[$key]}" <<'PY'
import statistics, sys
size, preset, c, depth, walls, kib, nbytes, load = sys.argv[1:]
t = [float(x) for x in walls.split()]
print(f"{size:6s} {preset:8s} {c:5s} {depth:3s} {min(t):8.2f} {statistics.median(t):8.2f} "
      f"{int(kib) / 1024:9.0f} {int(nbytes):12d} {float(load):5.1f}")
PY
      done
    done
    unset wall peak bytes load
  done
done

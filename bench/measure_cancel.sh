#!/usr/bin/env bash
# How long velorix-render takes to end after SIGTERM (background jobs of a script ignore SIGINT), from the signal to the
# process's exit, in the situations where stopping is hardest: the
# preparation of 2^31 - 1 bands (at several points of it: filling the start
# list, 1 GiB of it full, both lists full at 2 GiB), a 4096 x 4096 RGBA
# OpenEXR at 16 samples, and a PNG at 16 samples; then the preview server's
# work after a client leaves (bench/measure_cancel_serve.py). A measurement,
# not a test: note the machine's load beside the figures. Under load: run it
# beside as many busy loops as the cores it runs on.
#
#   bench/measure_cancel.sh [BUILD_DIR] [RUNS] [LATEST_POINT_S]
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
latest="${3:-50}"
tool="$build/bin/velorix-render"
[ -x "$tool" ] || { echo "measure_cancel: no $tool; build first" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

now() { date +%s.%N; }
# measure NAME DELAY ARGS...: starts the tool, sends SIGTERM after DELAY
# seconds (SIGTERM), prints the time from the signal to the exit and the exit status.
measure() {
  local name="$1" delay="$2"
  shift 2
  local times=() rss=()
  for ((i = 1; i <= runs; i++)); do
    "$tool" render -q "$@" &
    local pid=$!
    sleep "$delay"
    rss+=("$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)")
    local t0
    t0=$(now)
    kill -TERM "$pid" 2>/dev/null || true
    local status=0
    wait "$pid" || status=$?
    local t1
    t1=$(now)
    times+=("$(echo "$t1 - $t0" | bc -l)")
    [ "$status" = 143 ] || echo "  $name run $i: exit $status (not interrupted?)"
  done
  python3 - "$name" "${times[*]}" "${rss[*]}" <<'PY'
import statistics, sys
v = [float(x) for x in sys.argv[2].split()]
rss = statistics.median(float(x) for x in sys.argv[3].split()) / 1024
print(f"{sys.argv[1]:40s} min {min(v):.3f} s  median {statistics.median(v):.3f} s  max {max(v):.3f} s"
      f"  (RSS {rss:.0f} MiB)")
PY
}

uptime
bands=(--set generate_bands=true --set band_count=2147483647 --set color_mode=1 --size 64x64)
for delay in 0.05 0.5 2 10 "$latest"; do
  measure "2^31-1 bands, SIGTERM at ${delay} s" "$delay" "${bands[@]}" -o "$out/bands.png"
done
measure "4096^2 RGBA EXR, 16 samples, at 1 s" 1 --size 4096x4096 --samples 16 --alpha -o "$out/a.exr"
measure "4096^2 PNG, 16 samples, at 1 s" 1 --size 4096x4096 --samples 16 -o "$out/a.png"
uptime
python3 "$(dirname "$0")/measure_cancel_serve.py" "$tool" "$runs"
uptime

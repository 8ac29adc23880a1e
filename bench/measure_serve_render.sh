#!/usr/bin/env bash
# The preview server's render of a 512 x 512 Saturn preview with alpha:
# `velorix-render serve --preset saturn`, the alpha button pressed, then
# RUNS timed `GET /api/render?size=512&alpha=1` (curl's time_total), min,
# median and max. A measurement, not a test: note the machine's load.
#
#   bench/measure_serve_render.sh [BUILD_DIR] [RUNS] [PORT]
set -euo pipefail
build="${1:-build}"
runs="${2:-20}"
port="${3:-18517}"
tool="$build/bin/velorix-render"
[ -x "$tool" ] || { echo "measure_serve_render: no $tool; build first" >&2; exit 1; }
out="$(mktemp -d)"
"$tool" serve --preset saturn --port "$port" >"$out/serve.log" 2>&1 &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
url="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -s -o /dev/null "$url/api/status" && break; sleep 0.1; done
curl -s -o /dev/null -f -H "Host: 127.0.0.1:$port" -H "Origin: $url" \
  -H 'Content-Type: application/json' -d '{"id": 10025}' "$url/api/press"
uptime
times=()
for _ in $(seq "$runs"); do
  times+=("$(curl -s -f -o "$out/preview.png" -w '%{time_total}' -H "Host: 127.0.0.1:$port" \
    "$url/api/render?size=512&alpha=1")")
done
file "$out/preview.png"
python3 - "${times[*]}" <<'PY'
import statistics, sys
v = [float(x) * 1000 for x in sys.argv[1].split()]
print(f"512^2 saturn with alpha: min {min(v):.1f} ms  median {statistics.median(v):.1f} ms  max {max(v):.1f} ms")
PY
uptime

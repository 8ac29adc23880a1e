#!/usr/bin/env bash
# Time and peak memory of `velorix-render bands` for a band count (default
# 2^31 - 1, the largest the parameter takes), its lines sent to /dev/null.
# A measurement, not a test: run it by hand on a quiet machine.
#
#   bench/measure_bands.sh [BUILD_DIR] [BAND_COUNT]
set -euo pipefail
build="${1:-build}"
count="${2:-2147483647}"
tool="$build/bin/velorix-render"
[ -x "$tool" ] || { echo "measure_bands: no $tool; build first" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "measure_bands: needs GNU time (/usr/bin/time)" >&2; exit 1; }
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
/usr/bin/time -v "$tool" bands --plugin "$build/plugins/velorix" --set band_count="$count" \
  >/dev/null 2>"$report"
grep -E "Elapsed \(wall clock\)|Maximum resident set size|Exit status" "$report"

#!/usr/bin/env bash
# velorix-render serve hands over to velorix-serve beside it: the tool
# itself holds no HTTP server (nor links what one would), the server answers
# the same serve command line, and a tool without its server says so.
#
#   hand_over_test.sh TOOL SERVER
set -euo pipefail

tool="$1"
server="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velorix-hand-over.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

needed="$(readelf -d "$tool" | grep NEEDED || true)"
if grep -Eq 'httplib|libssl|libcrypto|brotli' <<<"$needed"; then
  fail "velorix-render links the server's libraries:"$'\n'"$needed"
fi
# The HTTP server (Boost.Beast, headers only) is compiled into the server
# alone: its error category's name is in one program, not the other.
grep -q "beast.http" "$server" || fail "velorix-serve holds no HTTP server"
if grep -q "beast.http" "$tool"; then fail "velorix-render holds the HTTP server"; fi

# The same help, whichever program answers it.
"$tool" serve --help >"$scratch/tool-help" || fail "velorix-render serve --help failed"
"$server" serve --help >"$scratch/server-help" || fail "velorix-serve serve --help failed"
cmp -s "$scratch/tool-help" "$scratch/server-help" || fail "serve --help differs between the two"
grep -q -- '--port' "$scratch/tool-help" || fail "serve --help names no --port"

# The hand-over is an exec: the server runs under the tool's process id.
"$tool" serve --port 0 --bind 127.0.0.1 >"$scratch/out" 2>"$scratch/err" &
pid=$!
for _ in $(seq 1 200); do
  grep -q serving "$scratch/err" && break
  sleep 0.05
done
grep -q serving "$scratch/err" || { kill "$pid" 2>/dev/null; fail "no server: $(cat "$scratch/err")"; }
[ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$server")" ] || { kill "$pid"; fail "pid $pid is not velorix-serve"; }
kill -INT "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the server stopped with $status after Ctrl-C"

# Without its server beside it, the tool says which program it could not start.
mkdir "$scratch/alone"
cp "$tool" "$scratch/alone/velorix-render"
status=0
"$scratch/alone/velorix-render" serve --port 0 2>"$scratch/alone-err" || status=$?
[ "$status" -eq 1 ] || fail "a tool without velorix-serve exits $status, not 1"
grep -q "serve: cannot start $scratch/alone/velorix-serve" "$scratch/alone-err" ||
  fail "no message naming velorix-serve: $(cat "$scratch/alone-err")"
echo "hand-over checks passed"

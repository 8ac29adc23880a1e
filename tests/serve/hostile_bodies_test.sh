#!/usr/bin/env bash
# The server over HTTP under hostile JSON: 100,000 nested levels sent to
# every endpoint that takes a body get 400 naming the fault, and the
# server goes on answering; a preset file nested as deep is refused at
# start-up.
#
#   hostile_bodies_test.sh SERVER CURL
set -euo pipefail

server="$1"
curl="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velorix-hostile-bodies.XXXXXX")"
pid=""
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deep="$scratch/deep.json"
{ printf '{"name":"gamma","value":'; head -c 100000 /dev/zero | tr '\0' '['; } >"$deep"

status=0
"$server" serve --port 0 --preset "$deep" 2>"$scratch/preset-err" || status=$?
[ "$status" -eq 2 ] || fail "serve --preset with 100,000 levels exits $status, not 2"
grep -q "nested too deeply" "$scratch/preset-err" || fail "no reason: $(cat "$scratch/preset-err")"

"$server" serve --port 0 --bind 127.0.0.1 -q >"$scratch/out" 2>"$scratch/err" &
pid=$!
url=""
for _ in $(seq 1 200); do
  url="$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$scratch/err" | head -n 1 || true)"
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || fail "no server: $(cat "$scratch/err")"

for endpoint in set scene preset press; do
  code="$("$curl" -s -o "$scratch/reply" -w '%{http_code}' --max-time 10 \
            -H 'Content-Type: application/json' -H "Origin: $url" \
            --data-binary @"$deep" "$url/api/$endpoint" || true)"
  [ "$code" = 400 ] || fail "/api/$endpoint answered '$code' to 100,000 levels"
  grep -q "/api/$endpoint: nested too deeply (more than 64 levels)" "$scratch/reply" ||
    fail "/api/$endpoint: $(head -c 200 "$scratch/reply")"
done
code="$("$curl" -s -o /dev/null -w '%{http_code}' --max-time 5 "$url/api/status" || true)"
[ "$code" = 200 ] || fail "after the hostile bodies /api/status answered '$code'"
kill -0 "$pid" 2>/dev/null || fail "the server is gone"
echo "hostile bodies refused; the server answers"

#!/usr/bin/env bash
# cmake --install into a scratch prefix, then velorix-render from PATH in
# another directory: it finds its module (a render, a probe) and, when the
# build has one, its server beside it (serve runs the installed
# velorix-serve).
#
#   install_test.sh BUILD_DIR MODULE_FILE_NAME WITH_SERVE(ON|OFF)
set -euo pipefail
build="$1"
module="$2"
with_serve="$3"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velorix-install-test.XXXXXX")"
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() {
  echo "install_test: $*" >&2
  exit 1
}

prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || fail "cmake --install failed"
for f in bin/velorix-render "plugins/velorix/$module" plugins/velorix/res/module.res; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ "$with_serve" = ON ] && { [ -x "$prefix/bin/velorix-serve" ] || fail "bin/velorix-serve is not installed"; }

mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
export PATH="$prefix/bin:$PATH"
[ "$(command -v velorix-render)" = "$prefix/bin/velorix-render" ] || fail "velorix-render is not the installed one"
velorix-render render -q --preset saturn --size 16 -o rings.pfm || fail "render exited $?"
[ "$(head -c 2 rings.pfm)" = PF ] || fail "rings.pfm is no PFM file"
read -r r g b < <(velorix-render probe --preset saturn 0.9 0.5) || fail "probe failed"
[ -n "$b" ] || fail "probe printed no colour"
# The installed module, not the build tree's: without it the tool fails.
mv "$prefix/plugins/velorix/$module" "$scratch/moved"
velorix-render probe 0.9 0.5 >/dev/null 2>"$scratch/err" && fail "probe ran without the installed module"
grep -q "$prefix/bin/../plugins/velorix" "$scratch/err" || fail "the error names another module: $(cat "$scratch/err")"
mv "$scratch/moved" "$prefix/plugins/velorix/$module"

if [ "$with_serve" = ON ]; then
  velorix-render serve --port 0 --bind 127.0.0.1 >"$scratch/out" 2>"$scratch/serve-err" &
  pid=$!
  for _ in $(seq 1 200); do
    grep -q serving "$scratch/serve-err" && break
    sleep 0.05
  done
  grep -q serving "$scratch/serve-err" || fail "no server: $(cat "$scratch/serve-err")"
  [ "$(readlink "/proc/$pid/exe")" = "$prefix/bin/velorix-serve" ] || fail "serve did not run the installed velorix-serve"
  kill -INT "$pid"
  wait "$pid" || fail "the server stopped with $? after Ctrl-C"
  pid=
fi
echo "install_test: ok"

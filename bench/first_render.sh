#!/usr/bin/env bash
# How long a newcomer waits for the first texture, and what each later
# ./velorix call adds over the tool itself.
#
#   bench/first_render.sh [REPO]     (REPO: a clone to copy; default: this one)
#
# 1. The build: a fresh clone of REPO's HEAD, then
#    ./velorix render --preset saturn -o saturn.png, timed, with ccache off
#    (CCACHE_DISABLE=1) so nothing built earlier is reused. The packages
#    must be installed already (they cannot be taken off a shared machine).
# 2. The packages: what apt would install for the render's packages on a
#    minimal Debian system (below), downloaded into a scratch directory and
#    unpacked into a scratch root, each timed. Configuring them (triggers,
#    maintainer scripts) is not counted.
# 3. The overhead: ./velorix params against the built tool's params, the
#    median of 11 runs each.
# VELORIX_JOBS is passed on (default: every core).
set -euo pipefail
repo="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/velorix-first-render.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
now() { date +%s.%N; }
echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), jobs ${VELORIX_JOBS:-$(nproc)}"

git clone -q --no-hardlinks "$repo" "$scratch/clone"
cd "$scratch/clone"
t0=$(now)
CCACHE_DISABLE=1 ./velorix render -q --preset saturn -o "$scratch/saturn.png" >"$scratch/build.log" 2>&1 ||
  { tail -20 "$scratch/build.log"; exit 1; }
t1=$(now)
steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$scratch/build.log" || true)
printf 'build and first render from a fresh clone: %.1f s (%s build steps)\n' "$(echo "$t1 - $t0" | bc)" "$steps"

# The packages a render asks for, read from the script itself, and what
# apt would install for them on a minimal system: the packages of Priority
# required or important, the essential ones and what they depend on, taken
# from this machine's dpkg status.
mapfile -t wanted < <(bash -c 'source <(sed -n "/^render_packages=(/,/)/p" ./velorix); printf "%s\n" "${render_packages[@]}"')
python3 - "$scratch/status" <<'PY'
import re, sys
stanzas = [s for s in open("/var/lib/dpkg/status").read().split("\n\n") if s.strip()]
installed = {}
for s in stanzas:
    if "Status: install ok installed" in s:
        installed.setdefault(re.search(r"^Package: (\S+)", s, re.M).group(1), []).append(s)
def depends(s):
    for field in ("Depends", "Pre-Depends"):
        m = re.search(r"^%s: (.*)$" % field, s, re.M)
        for alt in (m.group(1).split(",") if m else []):
            for a in alt.split("|"):
                yield a.strip().split()[0].split(":")[0]
base = {n for n, ss in installed.items() for s in ss
        if re.search(r"^(Priority: (required|important)|Essential: yes)", s, re.M)}
todo = list(base)
while todo:
    for s in installed.get(todo.pop(), []):
        for d in depends(s):
            if d in installed and d not in base:
                base.add(d)
                todo.append(d)
open(sys.argv[1], "w").write("\n\n".join(s for n in base for s in installed[n]) + "\n\n")
print("minimal system: %d packages" % len(base))
PY
mapfile -t extra < <(apt-get -s -o Dir::State::status="$scratch/status" install --no-install-recommends \
                       "${wanted[@]}" | sed -n 's/^Inst \([^ ]*\) .*/\1/p')
mkdir -p "$scratch/debs" "$scratch/root"
t0=$(now)
(cd "$scratch/debs" && apt-get download -qq "${extra[@]}" >/dev/null 2>&1)
t1=$(now)
for deb in "$scratch"/debs/*.deb; do dpkg-deb -x "$deb" "$scratch/root"; done
t2=$(now)
size=$(du -sm "$scratch/debs" | cut -f1)
printf 'packages a render adds to a minimal system: %d (%s MB), downloaded in %.1f s, unpacked in %.1f s\n' \
  "$(ls "$scratch"/debs/*.deb | wc -l)" "$size" "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t1" | bc)"

median() { sort -n | sed -n 6p; }
tool="$scratch/clone/build/tool/bin/velorix-render"
cd "$scratch"
script_t=$(for i in $(seq 11); do s=$(now); "$scratch/clone/velorix" params >/dev/null 2>&1; e=$(now); echo "$e - $s" | bc; done | median)
tool_t=$(for i in $(seq 11); do s=$(now); "$tool" params >/dev/null 2>&1; e=$(now); echo "$e - $s" | bc; done | median)
printf './velorix params %.3f s, the tool alone %.3f s: the script adds %.3f s\n' \
  "$script_t" "$tool_t" "$(echo "$script_t - $tool_t" | bc)"

#!/usr/bin/env bash
# Cross-platform builds and checks, run by .ci/run after the native tests:
#
#   windows   mingw-w64 build of velorix.xdl64, velorix-render.exe and the
#             tests; the tests under wine; module boundary (exports, imports)
#   aarch64   cross build for aarch64 Linux; the cross test set under qemu-user
#   compare   probes, band lists and renders of both against Linux x86-64
#   macos     compile-and-export check of VelorixR2025.xlib (not a module to ship)
#   package   dist/velorix-windows-x86_64/ and its zip
#
# Usage: .ci/cross.sh [STEP...]   (default: every step, in that order)
# Environment: VELORIX_JOBS (parallel jobs, default nproc),
#   VELORIX_NATIVE_BUILD (the Linux x86-64 reference build, default build/,
#   built when it lacks velorix-render), VELORIX_WINDOWS_BUILD (build/windows),
#   VELORIX_AARCH64_BUILD (build/aarch64), VELORIX_MACOS_CHECK_BUILD
#   (build/macos-check), VELORIX_DIST_DIR (dist/). CI starts from a clean
#   tree, so every cross build is a full one; locally the build directories
#   are reused.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${VELORIX_JOBS:-$(nproc)}
native=$(realpath -m "${VELORIX_NATIVE_BUILD:-build}")
win=$(realpath -m "${VELORIX_WINDOWS_BUILD:-build/windows}")
arm=$(realpath -m "${VELORIX_AARCH64_BUILD:-build/aarch64}")
export VELORIX_MACOS_CHECK_BUILD=${VELORIX_MACOS_CHECK_BUILD:-build/macos-check}
export VELORIX_JOBS=$jobs
# The test set under qemu (code runs ~20 times slower there): every test
# that starts no other program, or those matching this regular expression.
arm_tests=${VELORIX_AARCH64_TESTS:-}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(windows aarch64 compare macos package)
want() { local s; for s in "${steps[@]}"; do [ "$s" = "$1" ] && return 0; done; return 1; }

times=()
step() { printf '\n---- %s (%s)\n' "$*" "$(date -u +%H:%M:%S)"; }
timed() { # label command...
  local label=$1 start end
  shift
  start=$(date +%s)
  "$@"
  end=$(date +%s)
  times+=("$(printf '%-34s %5d s' "$label" $((end - start)))")
}
report_times() {
  if [ ${#times[@]} -gt 0 ]; then
    printf '\n---- wall times (%s jobs)\n' "$jobs"
    printf '%s\n' "${times[@]}"
  fi
}
# shellcheck source=wine-env.sh
source .ci/wine-env.sh "$win/wineprefix"
trap 'stop_wine; report_times' EXIT

configure() { # dir preset extra-args...
  local dir=$1 preset=$2
  shift 2
  cmake --preset "$preset" -B "$dir" -DVELORIX_BUILD_BENCH=OFF -DVELORIX_BUILD_FUZZ=OFF "$@" >/dev/null
}

start_wine() { wine_start; }
stop_wine() { wine_stop; }

# Once in several full runs under load, wine failed to start a test program
# (failed in 0.01 s, no output at all). Failed tests run once more, alone;
# a test that passes then is named in the log, one that fails again fails
# the step.
windows_tests() {
  if ctest --test-dir "$win" -j"$jobs" --output-on-failure --timeout 600; then return 0; fi
  echo "windows: running the failed tests once more, one at a time"
  ctest --test-dir "$win" --rerun-failed --output-on-failure --timeout 600
  echo "windows: WARNING: the tests above failed once under wine and passed when run again"
}

step "packages"
timed "packages" bash .ci/install-cross-deps.sh

if want windows || want compare; then
  if [ ! -x "$native/bin/velorix-render" ]; then
    step "native reference build ($native)"
    timed "native reference build" bash -c "cmake --preset release -B '$native' >/dev/null && cmake --build '$native' -j$jobs"
  fi
fi

if want windows || { want compare && [ ! -f "$win/bin/velorix-render.exe" ]; } || { want package && [ ! -f "$win/CMakeCache.txt" ]; }; then
  step "windows: configure and build ($win)"
  timed "windows wine prefix" start_wine
  timed "windows configure" configure "$win" windows
  timed "windows build" cmake --build "$win" -j"$jobs"
  if want windows; then
    step "windows: tests under wine"
    timed "windows tests (wine)" windows_tests
  fi
fi

if want aarch64 || { want compare && [ ! -f "$arm/bin/velorix-render" ]; }; then
  step "aarch64: configure and build ($arm)"
  timed "aarch64 configure" configure "$arm" aarch64
  timed "aarch64 build" cmake --build "$arm" -j"$jobs"
  if want aarch64; then
    step "aarch64: cross test set under qemu-user"
    if [ -n "$arm_tests" ]; then
      filter=(-R "$arm_tests")
    else
      # Without binfmt registration, a program under qemu-user cannot start
      # another aarch64 program. Left out: tests whose program has the
      # tool's path built in (they spawn velorix-render; compare-platforms
      # runs the tool under qemu instead) and gtest death tests (they
      # re-execute the test program).
      exclude=$(ctest --test-dir "$arm" -N -V | awk '
        / Test command: / { n = split($0, q, "\""); exe = (n >= 6) ? q[6] : "" }
        /^ +Test +#[0-9]+: / { print exe, $3 }' |
        while read -r exe name; do
          if [[ $name == *DeathTest* ]] || { [ -f "$exe" ] && grep -qaF "$arm/bin/velorix-render" "$exe"; }; then
            echo "${name//./\\.}"
          fi
        done | paste -sd'|')
      filter=()
      # A value-parameterised test's name ends in "  # GetParam() = ...".
      if [ -n "$exclude" ]; then filter=(-E "^(${exclude})( |\$)"); fi
      echo "aarch64: $(ctest --test-dir "$arm" -N "${filter[@]}" | tail -1 | sed 's/Total Tests: //') of $(ctest --test-dir "$arm" -N | tail -1 | sed 's/Total Tests: //') tests (the others start programs)"
    fi
    timed "aarch64 tests (qemu)" ctest --test-dir "$arm" -j"$jobs" --output-on-failure --timeout 900 --no-tests=error "${filter[@]}"
  fi
fi

if want compare; then
  step "compare: windows against Linux x86-64"
  start_wine
  timed "compare windows" bash .ci/compare-platforms.sh windows "$native" "$win" "$win/platform-compare"
  step "compare: aarch64 against Linux x86-64"
  timed "compare aarch64" bash .ci/compare-platforms.sh aarch64 "$native" "$arm" "$arm/platform-compare"
fi
stop_wine

if want macos; then
  step "macOS arm64: compile-and-export check (not a module to ship)"
  timed "macos check" bash .ci/macos-check.sh
fi

if want package; then
  step "package: Windows x86-64"
  timed "package windows" bash packaging/package-windows.sh "$win"
  # The packaged (stripped, zipped) module, unpacked as a user would, must
  # load and shade as the built one does.
  unpacked=$(mktemp -d)
  (cd "$unpacked" && unzip -q "${VELORIX_DIST_DIR:-$root/dist}/velorix-windows-x86_64.zip")
  start_wine
  shipped=$(wine "$win/bin/velorix-render.exe" probe --plugin "$unpacked/velorix" 0.7 0.5 0 </dev/null | tr -d '\r')
  stop_wine
  rm -rf "$unpacked"
  reference=$("$native/bin/velorix-render" probe 0.7 0.5 0 </dev/null)
  if [ "$shipped" != "$reference" ]; then
    echo "package: the packaged module shades '$shipped', the Linux build '$reference'" >&2
    exit 1
  fi
  echo "package: the unpacked zip's module shades (0.7, 0.5) as $shipped, as on Linux"
fi

#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time on its
# seed corpus.
#
#   .ci/fuzz.sh                 every target, FUZZ_SECONDS (30) each
#   .ci/fuzz.sh TARGET...       only these (fuzz_resource_parser,
#                               fuzz_cli_values, fuzz_command_line,
#                               fuzz_json_reader, fuzz_kept_settings,
#                               fuzz_serve_api)
#
# FUZZ_BUILD_DIR (default build/fuzz) is the build directory; new inputs the
# fuzzer finds go to <build dir>/corpus/<target>, never into the repository's
# seed corpus fuzz/corpus/<target>. A crash leaves its input as
# <build dir>/artifacts/<target>/crash-* and fails the script: turn it into a
# regression test in the normal test suite, fix it, and add the input to the
# seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-$(nproc)}"
build="${FUZZ_BUILD_DIR:-build/fuzz}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_resource_parser fuzz_cli_values fuzz_command_line fuzz_json_reader
           fuzz_kept_settings)
  # The server's handlers where this build has the server (Boost.Beast).
  [ -f /usr/include/boost/beast.hpp ] && targets+=(fuzz_serve_api)
fi

mkdir -p "$build"
# Absolute paths, whatever directory the targets run in.
build="$(cd "$build" && pwd)"
root="$(pwd)"

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target velorix_fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
for target in "${targets[@]}"; do
  exe="$build/fuzz/$target"
  seeds="$root/fuzz/corpus/$target"
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  log="$build/$target.log"
  printf '\n---- %s: %s s\n' "$target" "$seconds"
  if "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$work" "$seeds" </dev/null >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$log" || true
  else
    status=1
    echo "$target FAILED; the last lines of $log:"
    tail -n 40 "$log"
  fi
done
# The command-line fuzzer keeps the working directory it is started in:
# under -jobs its workers' logs land there, and a relative corpus path
# resolves there.
for target in "${targets[@]}"; do
  [ "$target" = fuzz_command_line ] || continue
  scratch="$build/jobs-check"
  rm -rf "$scratch"
  mkdir -p "$scratch/seeds"
  cp "$root/fuzz/corpus/$target/"* "$scratch/seeds/"
  if ! (cd "$scratch" && "$build/fuzz/$target" -jobs=2 -workers=2 -runs=500 seeds \
          </dev/null >jobs.log 2>&1) ||
     [ ! -s "$scratch/fuzz-0.log" ] || [ ! -s "$scratch/fuzz-1.log" ]; then
    status=1
    echo "$target: a run with -jobs=2 in $scratch left no worker logs there; jobs.log:"
    tail -n 20 "$scratch/jobs.log"
  else
    echo "$target: -jobs workers log in their working directory"
  fi
done
exit "$status"

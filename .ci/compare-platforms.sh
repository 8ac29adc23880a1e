#!/usr/bin/env bash
# Runs the same velorix-render probes, band lists and renders on the Linux
# x86-64 build and on a cross build (Windows x86-64 under wine, or aarch64
# Linux under qemu-user), and compares the results bit by bit.
#
#   .ci/compare-platforms.sh windows|aarch64 NATIVE_BUILD TARGET_BUILD [OUT_DIR]
#
# Must be identical: every band list, every probe and every rendered PFM
# with gamma 1, also with non-finite parameters (numbers compared by value
# after parsing, images sample by sample and byte for byte; a NaN channel is
# the one positive quiet NaN everywhere). Then the same scenes with
# gamma != 1, where the colour's final power step is glibc's pow on Linux and
# the module's own velorix::Power on Windows, and that power itself on the
# colours of a render (powsweep): identical on aarch64 (glibc's pow, as on
# x86-64); on Windows every value within 1 ulp of Linux's, with the share
# that is identical reported. Then, on threads with x87 control word 0x27F
# (the Windows x64 default): the module's samples on a host thread started
# before the module loaded (velorix_thread_state_probe), which must be
# identical and keep its floating-point state, and velorix::Power's digest
# over a fixed sample under 0x27F and 0x37F (velorix_power_digest), which
# must equal the Linux build's. Exit status 1 when anything that must hold
# does not.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
platform=${1:?platform: windows or aarch64}
native=$(cd "${2:?native build directory}" && pwd)
target=$(cd "${3:?target build directory}" && pwd)
out=${4:-$target/platform-compare}
mkdir -p "$out"
out=$(cd "$out" && pwd)
render_size=${VELORIX_COMPARE_SIZE:-256}
gamma_size=${VELORIX_COMPARE_GAMMA_SIZE:-384}
probe_count=${VELORIX_COMPARE_PROBES:-24}

native_tool=$native/bin/velorix-render
case $platform in
  windows)
    target_tool=$target/bin/velorix-render.exe
    # shellcheck source=wine-env.sh
    source "$here/wine-env.sh" "${WINEPREFIX:-$target/wineprefix}"
    wine_start
    trap wine_stop EXIT
    emulate() { wine "$@" </dev/null; }
    cross_cxx=x86_64-w64-mingw32-g++-posix
    # The Windows module's power function, as the module compiles it.
    cross_flags=(-static -static-libgcc -static-libstdc++ -DVELORIX_MODULE_POWER
                 -I"$here/../source" "$here/../source/power.cpp")
    sweep_exe=$out/powsweep.exe
    exe=.exe
    ;;
  aarch64)
    target_tool=$target/bin/velorix-render
    emulate() { qemu-aarch64-static -L /usr/aarch64-linux-gnu "$@" </dev/null; }
    cross_cxx=aarch64-linux-gnu-g++
    cross_flags=()
    sweep_exe=$out/powsweep
    exe=
    ;;
  *)
    echo "compare-platforms: unknown platform $platform" >&2
    exit 2
    ;;
esac
for f in "$native_tool" "$target_tool"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "compare-platforms: no $f" >&2; exit 2; }
done

g++ -std=c++17 -O2 -o "$out/ulpdiff" "$here/tools/ulpdiff.cpp"
g++ -std=c++17 -O2 -ffp-contract=off -o "$out/powsweep-native" "$here/tools/powsweep.cpp"
"$cross_cxx" -std=c++17 -O2 -ffp-contract=off "${cross_flags[@]}" -o "$sweep_exe" "$here/tools/powsweep.cpp"

run_native() { "$native_tool" "$@" </dev/null; }
# A target run that fails (a crash, say) is a difference, not the end of the
# comparison. Under load, wine once in a while fails to start a program at
# all; a failed run is tried once more, and one that passes then is named in
# the log (on standard error: standard output is the run's result).
run_target() {
  local status=0 tmp
  tmp=$(mktemp)
  emulate "$target_tool" "$@" >"$tmp" || status=$?
  if [ "$status" -ne 0 ]; then
    status=0
    emulate "$target_tool" "$@" >"$tmp" || status=$?
    if [ "$status" -eq 0 ]; then
      echo "compare-platforms: WARNING: velorix-render $* failed once on $platform and passed when run again" >&2
    fi
  fi
  cat "$tmp"
  rm -f "$tmp"
  if [ "$status" -ne 0 ]; then fail "velorix-render $* exited with status $status on $platform" >&2; fi
}

failures=0
summary=$out/summary.txt
: >"$summary"
note() { echo "$*" | tee -a "$summary"; }
fail() {
  note "DIFFERENT: $*"
  failures=$((failures + 1))
}

# Scenes: name|arguments. Together they reach every colour and gradient
# mode, wrap and clamp, thresholds, fractional and maximal octave counts,
# non-default lacunarity and roughness (the noise table's own power
# function), generated bands with jitter, negative seeds and the finishing
# with contrast, brightness and saturation.
scenes=(
  "default|"
  "clamped|--set wrap=false --set density_offset=0.3 --set contrast=0.4 --set brightness=0.05 --set saturation=0.5"
  "single|--set color_mode=0 --set threshold_low=0.3 --set threshold_high=0.8 --set noise_octaves=5.5 --set noise_lacunarity=2.3 --set noise_roughness=0.6"
  "radius|--set gradient_mode=0 --set inner_radius=0.2 --set saturation=-0.4"
  "bands|--set gradient_mode=0 --set generate_bands=true --set band_count=60 --set band_width=8 --set band_position_variation=3 --set band_width_variation=0.5 --set band_seed=-7 --set inner_radius=0.3"
  "noise|--set noise_offset=3.7 --set noise_octaves=18 --set noise_roughness=0.1 --set noise_lacunarity=1.7 --set contrast=-0.3 --set density_offset=-0.2"
  "saturn|--preset saturn"
  "banded|--preset banded"
  "dusty|--preset dusty"
  "narrow|--preset narrow"
  "ice|--preset ice"
  "nan-brightness|--set brightness=nan"
  "inf-contrast|--set contrast=inf --set saturation=0.5"
  "minus-inf-saturation|--set saturation=-inf --set brightness=0.1"
  "nan-inner-radius|--set inner_radius=nan --set gradient_mode=0"
  "inf-noise-offset|--set noise_offset=inf"
  "nan-colour|--set color_mode=0 --set color=nan,0.5,inf"
)
# Band lists: the generator alone, including the edge cases of its seed.
band_sets=(
  "default|"
  "jitter|--set band_seed=1234 --set band_count=3 --set inner_radius=0.2 --set band_position_variation=10 --set band_width=10 --set band_width_variation=0.5"
  "negative-seed|--set band_seed=-1 --set band_count=40 --set band_width_variation=0.9"
  "top-bit|--set band_seed=-2147483648 --set band_count=25 --set band_position_variation=50"
  "none|--set band_count=0"
  "many|--set band_count=5000 --set band_width=2 --set band_width_variation=1.5 --set band_position_variation=0.7 --set band_seed=987654321"
)

# Probe points spread over the unit disc (and a few beyond), the same on
# both platforms: a golden-angle spiral plus the centre, an edge and a corner.
probe_points() {
  awk -v n="$probe_count" 'BEGIN {
    print "0.5 0.5 0"; print "1 0.5 0"; print "0 0 0"; print "0.5 0.9 0.25"
    for (i = 1; i <= n; i++) {
      r = 1.05 * sqrt(i / n); a = i * 2.399963229728653
      printf "%.9f %.9f %.6f\n", 0.5 + 0.5 * r * cos(a), 0.5 + 0.5 * r * sin(a), (i % 5) * 0.37
    }
  }'
}

# On Windows measured, not required to match (mingw-w64's pow); but the two
# must be comparable at all (both written, the same size). aarch64 uses
# glibc's pow like x86-64, and must match there too.
# On Windows every value within 1 ulp, and the identical share reported.
measure() { # label mode native-file target-file
  local res status=0 bound=--within=1 values differing
  [ "$platform" = aarch64 ] && bound=--exact
  res=$("$out/ulpdiff" "$2" "$3" "$4" "$bound" 2>&1) || status=$?
  read -r _ values _ differing _ <<<"$res" || true
  if [[ $values =~ ^[0-9]+$ && $differing =~ ^[0-9]+$ && $values -gt 0 ]]; then
    res="$res, identical $(awk -v n="$values" -v d="$differing" 'BEGIN { printf "%.4f%%", 100 * (n - d) / n }')"
    gamma_values=$((gamma_values + values))
    gamma_differing=$((gamma_differing + differing))
  fi
  if [ "$status" -ne 0 ]; then fail "$1: $res"; else note "$1: $res"; fi
}
gamma_values=0
gamma_differing=0

compare_text() { # label native-file target-file
  local res
  tr -d '\r' <"$3" >"$3.lf"
  if res=$("$out/ulpdiff" text "$2" "$3.lf" --exact); then
    if cmp -s "$2" "$3.lf"; then note "identical: $1 ($res)"; else note "identical values, other text: $1 ($res)"; fi
  else
    fail "$1: $res"
  fi
}

note "== $platform against Linux x86-64"
for entry in "${band_sets[@]}"; do
  name=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  run_native bands "${args[@]}" >"$out/bands-$name.native"
  run_target bands "${args[@]}" >"$out/bands-$name.target"
  compare_text "bands $name ($(wc -l <"$out/bands-$name.native") bands)" "$out/bands-$name.native" "$out/bands-$name.target"
done

probe_points >"$out/points"
for entry in "${scenes[@]}"; do
  name=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  : >"$out/probe-$name.native"
  : >"$out/probe-$name.target"
  while read -r u v w; do
    run_native probe "${args[@]}" "$u" "$v" "$w" >>"$out/probe-$name.native"
    run_target probe "${args[@]}" "$u" "$v" "$w" >>"$out/probe-$name.target"
  done <"$out/points"
  compare_text "probes $name ($(wc -l <"$out/points") points)" "$out/probe-$name.native" "$out/probe-$name.target"

  run_native render "${args[@]}" --size "$render_size" --quiet -o "$out/render-$name.native.pfm"
  run_target render "${args[@]}" --size "$render_size" --quiet -o "$out/render-$name.target.pfm"
  if res=$("$out/ulpdiff" pfm "$out/render-$name.native.pfm" "$out/render-$name.target.pfm" --exact) \
    && cmp -s "$out/render-$name.native.pfm" "$out/render-$name.target.pfm"; then
    note "identical: render $name ${render_size}x$render_size PFM ($res)"
  else
    fail "render $name ${render_size}x$render_size PFM: ${res:-files differ}"
  fi
done

# gamma != 1. The PFM holds floats, so a last-bit difference of a
# double shows only where it changes the float; the probes and the sweep
# compare doubles.
note "== gamma != 1 (the platform's pow; measured on windows, required on aarch64)"
for gamma in 2.2 0.45; do
  for name in default bands saturn; do
    for entry in "${scenes[@]}"; do [ "${entry%%|*}" = "$name" ] && break; done
    read -r -a args <<<"${entry#*|}"
    args+=(--set "gamma=$gamma")
    run_native render "${args[@]}" --size "$gamma_size" --quiet -o "$out/gamma-$gamma-$name.native.pfm"
    run_target render "${args[@]}" --size "$gamma_size" --quiet -o "$out/gamma-$gamma-$name.target.pfm"
    measure "gamma $gamma render $name ${gamma_size}x$gamma_size PFM (float samples)" pfm \
      "$out/gamma-$gamma-$name.native.pfm" "$out/gamma-$gamma-$name.target.pfm"
    : >"$out/gprobe-$gamma-$name.native"
    : >"$out/gprobe-$gamma-$name.target"
    while read -r u v w; do
      run_native probe "${args[@]}" "$u" "$v" "$w" >>"$out/gprobe-$gamma-$name.native"
      run_target probe "${args[@]}" "$u" "$v" "$w" >>"$out/gprobe-$gamma-$name.target"
    done <"$out/points"
    tr -d '\r' <"$out/gprobe-$gamma-$name.target" >"$out/gprobe-$gamma-$name.target.lf"
    measure "gamma $gamma probes $name (doubles)" text \
      "$out/gprobe-$gamma-$name.native" "$out/gprobe-$gamma-$name.target.lf"
  done
done
# Non-finite gammas: NaN and infinite results, canonical on every platform.
for gamma in nan -inf inf; do
  args=(--set "gamma=$gamma" --set brightness=0.05)
  run_native render "${args[@]}" --size "$render_size" --quiet -o "$out/gamma-$gamma.native.pfm"
  run_target render "${args[@]}" --size "$render_size" --quiet -o "$out/gamma-$gamma.target.pfm"
  if res=$("$out/ulpdiff" pfm "$out/gamma-$gamma.native.pfm" "$out/gamma-$gamma.target.pfm" --exact) \
    && cmp -s "$out/gamma-$gamma.native.pfm" "$out/gamma-$gamma.target.pfm"; then
    note "identical: render gamma $gamma ${render_size}x$render_size PFM ($res)"
  else
    fail "render gamma $gamma ${render_size}x$render_size PFM: ${res:-files differ}"
  fi
done
# The platform's pow on every colour of the default render (gamma 1 values),
# at double precision.
sweep_input=$out/sweep-input.pfm
run_native render --size "$gamma_size" --quiet -o "$sweep_input"
"$out/powsweep-native" "$sweep_input" 2.2 0.45 1.8 0.7 >"$out/powsweep.native"
emulate "$sweep_exe" "$sweep_input" 2.2 0.45 1.8 0.7 | tr -d '\r' >"$out/powsweep.target"
measure "pow sweep (gamma 2.2, 0.45, 1.8, 0.7 on the default render's samples other than 0 and 1, doubles)" text \
  "$out/powsweep.native" "$out/powsweep.target"

if [ "$gamma_values" -gt 0 ]; then
  note "gamma != 1, all of the above: $gamma_values values, $((gamma_values - gamma_differing)) identical to Linux x86-64 ($(awk -v n="$gamma_values" -v d="$gamma_differing" 'BEGIN { printf "%.4f%%", 100 * (n - d) / n }'))"
fi

note "== threads with x87 control word 0x27F"
# A host thread started before the module loads, with 0x27F: its state is
# kept across the load and shading, and its samples are Linux's.
probe_native=$native/bin/velorix_thread_state_probe
probe_target=$target/bin/velorix_thread_state_probe$exe
module_native=$native/plugins/velorix/velorix.so
module_target=$target/plugins/velorix/velorix$([ "$platform" = windows ] && echo .xdl64 || echo .so)
if [ -f "$probe_native" ] && [ -f "$probe_target" ]; then
  "$probe_native" "$module_native" >"$out/threads.native" || fail "velorix_thread_state_probe on Linux x86-64"
  status=0
  emulate "$probe_target" "$module_target" >"$out/threads.target.raw" || status=$?
  tr -d '\r' <"$out/threads.target.raw" >"$out/threads.target"
  if [ "$status" -ne 0 ]; then
    fail "velorix_thread_state_probe on $platform: the module changed a thread's floating-point state ($(grep -c . "$out/threads.target") lines)"
  else
    note "thread state on $platform: $(grep -m1 'early thread after shading' "$out/threads.target")"
  fi
  grep '^sample' "$out/threads.native" >"$out/threads-samples.native"
  grep '^sample' "$out/threads.target" >"$out/threads-samples.target" || true
  if cmp -s "$out/threads-samples.native" "$out/threads-samples.target"; then
    note "identical: $(wc -l <"$out/threads-samples.native") samples shaded on the 0x27F thread"
  else
    fail "samples shaded on the 0x27F thread differ from Linux's"
  fi
else
  fail "no velorix_thread_state_probe in $native/bin or $target/bin"
fi
# velorix::Power over a fixed sample, under both control words.
digest_native=$native/bin/velorix_power_digest
digest_target=$target/bin/velorix_power_digest$exe
if [ -f "$digest_native" ] && [ -f "$digest_target" ]; then
  reference=$("$digest_native" 1000000 0x37f)
  for cw in 0x27f 0x37f; do
    got=$(emulate "$digest_target" 1000000 "$cw" | tr -d '\r')
    if [ "$got" = "$reference" ]; then
      note "identical: velorix::Power digest over 1000000 inputs under control word $cw ($got)"
    else
      fail "velorix::Power digest under control word $cw: $got on $platform, $reference on Linux"
    fi
  done
else
  fail "no velorix_power_digest in $native/bin or $target/bin"
fi

if [ "$failures" -ne 0 ]; then
  note "compare-platforms $platform: $failures comparison(s) that must be identical differ"
  exit 1
fi
note "compare-platforms $platform: every result that must be bit-identical is"

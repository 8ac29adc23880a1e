#!/usr/bin/env bash
# Runs the same velorix-render probes, band lists and renders on the Linux
# x86-64 build and on a cross build (Windows x86-64 under wine, or aarch64
# Linux under qemu-user), and compares the results bit by bit.
#
#   .ci/compare-platforms.sh windows|aarch64 NATIVE_BUILD TARGET_BUILD [OUT_DIR]
#
# Must be identical: every band list, every probe and every rendered PFM
# with gamma 1 (numbers compared by value after parsing, images sample by
# sample and byte for byte). Then the same scenes with gamma != 1, where the
# colour's final power step uses the platform's pow, and that pow itself on
# the colours of a render (powsweep): identical on aarch64 (glibc's pow, as
# on x86-64), measured and reported on Windows, where mingw-w64's pow differs
# from glibc's in the last bit on a small share of inputs. Exit status 1
# when anything that must be identical is not.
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
    cross_flags=(-static -static-libgcc -static-libstdc++)
    sweep_exe=$out/powsweep.exe
    ;;
  aarch64)
    target_tool=$target/bin/velorix-render
    emulate() { qemu-aarch64-static -L /usr/aarch64-linux-gnu "$@" </dev/null; }
    cross_cxx=aarch64-linux-gnu-g++
    cross_flags=()
    sweep_exe=$out/powsweep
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
# comparison.
run_target() {
  local status=0
  emulate "$target_tool" "$@" || status=$?
  if [ "$status" -ne 0 ]; then fail "velorix-render $* exited with status $status on $platform"; fi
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
measure() { # label mode native-file target-file
  local res status=0 exact=()
  [ "$platform" = aarch64 ] && exact=(--exact)
  res=$("$out/ulpdiff" "$2" "$3" "$4" "${exact[@]}" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then fail "$1: $res"; else note "$1: $res"; fi
}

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
# The platform's pow on every colour of the default render (gamma 1 values),
# at double precision.
sweep_input=$out/sweep-input.pfm
run_native render --size "$gamma_size" --quiet -o "$sweep_input"
"$out/powsweep-native" "$sweep_input" 2.2 0.45 1.8 0.7 >"$out/powsweep.native"
emulate "$sweep_exe" "$sweep_input" 2.2 0.45 1.8 0.7 | tr -d '\r' >"$out/powsweep.target"
measure "pow sweep (gamma 2.2, 0.45, 1.8, 0.7 on the default render's samples other than 0 and 1, doubles)" text \
  "$out/powsweep.native" "$out/powsweep.target"

if [ "$failures" -ne 0 ]; then
  note "compare-platforms $platform: $failures comparison(s) that must be identical differ"
  exit 1
fi
note "compare-platforms $platform: every result that must be bit-identical is"

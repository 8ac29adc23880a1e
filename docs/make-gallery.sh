#!/usr/bin/env bash
# Regenerates the gallery (docs/gallery.md): small PNGs made by velorix-render, one
# per colour mode, gradient mode, band mode and preset, and one RGBA. Run from anywhere:
#   docs/make-gallery.sh [path/to/velorix-render]
# Without an argument it builds the tool (./velorix build) and uses
# build/bin/velorix-render. With --markdown it also prints the table of docs/gallery.md.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/docs/gallery"
markdown=false
tool=""
for arg in "$@"; do
  case "$arg" in
    --markdown) markdown=true ;;
    *) tool="$arg" ;;
  esac
done
if [ -z "$tool" ]; then
  "$root/velorix" build >&2
  tool="$root/build/bin/velorix-render"
fi
mkdir -p "$out"

# name|caption|options (split on spaces; no option here holds a space)
gallery=(
  "single|Colour mode 0: the single colour cut by the thresholds|--set color_mode=0 --set inner_radius=0.4 --set threshold_low=0.49 --set threshold_high=0.53"
  "density|Gradient by density: the defaults|"
  "radius|Gradient by radius|--set gradient_mode=0"
  "bands|Gradient in generated bands (20 bands, the default band settings)|--set gradient_mode=0 --set generate_bands=true"
  "bands-varied|Generated bands with jittered spacing and widths|--set gradient_mode=0 --set generate_bands=true --set inner_radius=0.3 --set band_count=40 --set band_width=12 --set band_position_variation=0.8 --set band_width_variation=0.7"
  "custom-gradient|Gradient by radius with a gradient of one's own|--set gradient_mode=0 --set inner_radius=0.35 --gradient 0:0.15,0.1,0.05;0.3:0.8,0.6,0.4;0.55:0.9,0.75,0.5:0.5:1:5;0.6:0.05,0.03,0.02:0.5:1:5;0.66:0.7,0.55,0.4;1:0.3,0.22,0.15"
  "preset-saturn|Preset saturn|--preset saturn"
  "preset-saturn-wide|Preset saturn-wide: out to the F ring|--preset saturn-wide"
  "strip-saturn|Preset saturn as a radial strip (--layout strip), inner edge left, 512 x 16|--preset saturn --layout strip --size 512x16"
  "preset-banded|Preset banded|--preset banded"
  "preset-dusty|Preset dusty|--preset dusty"
  "preset-narrow|Preset narrow|--preset narrow"
  "preset-ice|Preset ice|--preset ice"
  "preset-jupiter|Preset jupiter: halo, main ring, Amalthea and Thebe gossamer rings, opacity on a log scale (1024 x 1024)|--preset jupiter --size 1024"
  "preset-uranus|Preset uranus: the ten narrow rings at their true widths, most far below a texel (1024 x 1024)|--preset uranus --size 1024"
  "preset-neptune|Preset neptune: Galle, Le Verrier, Lassell, Arago and Adams, opacity on a log scale (1024 x 1024)|--preset neptune --size 1024"
  "finishing|Preset saturn with saturation 1, contrast 0.3 and gamma 1.4|--preset saturn --set saturation=1 --set contrast=0.3 --set gamma=1.4"
  "alpha|Preset saturn as RGBA (--alpha): A is the luminance of the copy in the material's alpha channel, so the gaps and the empty centre are transparent|--preset saturn --alpha"
)

$markdown && printf '| image | what | command |\n|---|---|---|\n'
for entry in "${gallery[@]}"; do
  IFS='|' read -r name caption options <<<"$entry"
  # shellcheck disable=SC2086  # options are split on purpose
  # Final textures take 4 x 4 samples a pixel; 256 x 256 unless options
  # name a size.
  size=(--size 256)
  case " $options " in *" --size "*) size=() ;; esac
  "$tool" render --quiet "${size[@]}" --samples 4 $options -o "$out/$name.png"
  if $markdown; then
    shown="velorix-render render ${size[*]} --samples 4"
    shown="${shown/render  --samples/render --samples}"
    for option in $options; do
      case "$option" in
        *";"*) shown+=" '$option'" ;;
        *) shown+=" $option" ;;
      esac
    done
    shown+=" -o $name.png"
    printf '| ![%s](gallery/%s.png) | %s | `%s` |\n' "$name" "$name" "$caption" "$shown"
  fi
done

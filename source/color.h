// Colour finishing and the RGB/HSV conversions: pure functions, no host types.
#ifndef VELORIX_SOURCE_COLOR_H
#define VELORIX_SOURCE_COLOR_H

namespace velorix {

struct Color {
  double r, g, b;
};

// H in [0, 1) of a full turn (0 red, 1/3 green, 2/3 blue).
struct Hsv {
  double h, s, v;
};

// Hexcone model with a near-grey threshold of 0.001.
Hsv RgbToHsv(const Color& c) noexcept;
Color HsvToRgb(const Hsv& hsv) noexcept;

// Contrast and brightness, the HSV saturation boost, then the per-channel
// power. [thread-safe]
Color FinishColor(const Color& base, double contrast, double brightness, double saturation,
                  double gamma) noexcept;

}  // namespace velorix

#endif

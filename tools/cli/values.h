// Parsing and printing of the plain values that velorix-render takes on its
// command line and prints: numbers, booleans, colours and image sizes.
#ifndef VELORIX_TOOLS_CLI_VALUES_H
#define VELORIX_TOOLS_CLI_VALUES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vxcli {

struct Colour {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
};

// A 64-bit float written in C syntax (decimal or hexadecimal), or one of
// nan, inf, infinity, each optionally signed and in any case. The whole text
// must be the number: no surrounding blanks, no trailing characters. A value
// too large for a double reads as an infinity of its sign, as strtod gives it.
bool ParseFloat(std::string_view text, double* out);

// A decimal 32-bit signed integer, optionally signed. On failure *why tells
// whether the text is no integer or one out of the int32 range.
bool ParseInt32(std::string_view text, int32_t* out, std::string* why);

// true, false, 1 or 0.
bool ParseBool(std::string_view text, bool* out);

// Three floats (ParseFloat) separated by commas: R,G,B.
bool ParseColour(std::string_view text, Colour* out);

constexpr int kMaxImageSide = 65536;

// N (a square) or WxH, each side from 1 to kMaxImageSide.
bool ParseSize(std::string_view text, int* width, int* height, std::string* why);

// %.17g for finite values (enough digits to read the same double back);
// "nan", "inf" and "-inf" otherwise, so every platform prints the same.
// One snprintf: the form for long outputs (bands, probe).
std::string FormatDouble(double value);

// The shortest text that reads back as the same double, fixed or
// scientific, whichever is shorter (0.74, not 0.73999999999999999; 10, not
// 1e+01), or FormatDouble's text for non-finite values: the form for values
// a user reads (params, the page, its command line, gradient specs).
std::string FormatShortest(double value);

// FormatShortest's text through snprintf and strtod alone: what a library
// without floating-point std::to_chars (mingw's) uses, public so that a
// build with to_chars can hold the two to the same text.
std::string FormatShortestWithPrintf(double value);

// R,G,B with FormatDouble and no spaces.
std::string FormatColour(const Colour& colour);

// text with its control characters shown as \u00XX (C0, DEL and the UTF-8
// C1 range, the terminal escapes among them), so that a name or a value
// from a file can be quoted in a message without acting on the terminal.
std::string Printable(std::string_view text);

std::string ToLower(std::string_view text);

}  // namespace vxcli

#endif

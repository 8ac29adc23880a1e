/*
 * Converts gradient text into knots and knots back into text. Parsing works in two levels: the
 * text is cut at semicolons into knots, then each knot at colons into fields, which are read and
 * range-checked one after another. Knots gather in a local list that replaces the caller's only
 * after the last one is accepted, so the first error ends the parse with nothing half filled.
 * Formatting walks the list in its given order and writes the same separators.
 */
#include "gradient_spec.h"

#include <cmath>

namespace vxcli {

namespace {

// Empty pieces are kept, so n separators give n + 1 parts: "a;" yields "a" and "". The parts are
// views into text and are valid only as long as its characters are.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  while (true) {
    const size_t at = text.find(sep, begin);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, at - begin));
    begin = at + 1;
  }
}

bool ParseFinite(std::string_view text, double* out) {
  return ParseFloat(text, out) && std::isfinite(*out);
}

// Fields go by position, so a brightness can be given only after a bias. Fields left off the end
// keep KnotSpec's defaults, while an empty one in the middle is still handed to the number parser.
bool ParseKnot(std::string_view text, KnotSpec* knot, std::string* why) {
  const std::vector<std::string_view> fields = Split(text, ':');
  if (fields.size() < 2 || fields.size() > 5) {
    *why = "expected POS:R,G,B[:BIAS[:BRIGHTNESS[:INTERPOLATION]]]";
    return false;
  }
  KnotSpec k;
  if (!ParseFinite(fields[0], &k.position)) {
    *why = "position '" + std::string(fields[0]) + "' is not a finite number";
    return false;
  }
  if (!ParseColour(fields[1], &k.colour) || !std::isfinite(k.colour.r) ||
      !std::isfinite(k.colour.g) || !std::isfinite(k.colour.b)) {
    *why = "colour '" + std::string(fields[1]) + "' is not R,G,B with finite numbers";
    return false;
  }
  if (fields.size() > 2 && !ParseFinite(fields[2], &k.bias)) {
    *why = "bias '" + std::string(fields[2]) + "' is not a finite number";
    return false;
  }
  if (fields.size() > 3 && !ParseFinite(fields[3], &k.brightness)) {
    *why = "brightness '" + std::string(fields[3]) + "' is not a finite number";
    return false;
  }
  if (fields.size() > 4) {
    std::string inner;
    // ParseInt32's own message lands in inner and is dropped, so that a malformed number and one
    // out of range give the same answer.
    if (!ParseInt32(fields[4], &k.interpolation, &inner) || k.interpolation < kMinInterpolation ||
        k.interpolation > kMaxInterpolation) {
      *why = "interpolation '" + std::string(fields[4]) + "' is not a kind from 0 to 5";
      return false;
    }
  }
  *knot = k;
  return true;
}

}  // namespace

bool ParseGradientSpec(std::string_view text, std::vector<KnotSpec>* out, std::string* error) {
  if (text.empty()) {
    *error = "empty gradient: give at least one knot POS:R,G,B";
    return false;
  }
  const std::vector<std::string_view> items = Split(text, ';');
  // Counted before any knot is parsed; empty pieces count too.
  if (items.size() > kMaxKnots) {
    *error = "more than " + std::to_string(kMaxKnots) + " knots";
    return false;
  }
  std::vector<KnotSpec> knots;
  knots.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    KnotSpec knot;
    std::string why;
    // Knots are numbered from 1 in messages: in "0:0,0,0;x" the second piece has a single field
    // and is reported as knot 2 'x'.
    if (!ParseKnot(items[i], &knot, &why)) {
      *error = "knot " + std::to_string(i + 1) + " '" + std::string(items[i]) + "': " + why;
      return false;
    }
    knots.push_back(knot);
  }
  *out = std::move(knots);
  return true;
}

// An empty list gives an empty string, which ParseGradientSpec refuses.
std::string FormatGradientSpec(const std::vector<KnotSpec>& knots) {
  std::string text;
  for (size_t i = 0; i < knots.size(); ++i) {
    const KnotSpec& k = knots[i];
    // The separator goes before every knot but the first; a trailing one would read back as an
    // empty knot and fail.
    if (i > 0) text += ';';
    text += FormatShortest(k.position) + ":" + FormatShortest(k.colour.r) + "," +
            FormatShortest(k.colour.g) + "," + FormatShortest(k.colour.b) + ":" +
            FormatShortest(k.bias) + ":" + FormatShortest(k.brightness) + ":" +
            std::to_string(k.interpolation);
  }
  return text;
}

}  // namespace vxcli

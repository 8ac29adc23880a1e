/*
 * Turns the argument of --preset into a list of edits plus optional look and scene settings.
 * LoadPreset tries the named presets first, then opens a file; a PNG or EXR yields the settings
 * text kept inside it, any other file is taken as JSON text, and both end in ParsePresetJson. That
 * function hands each block to its own helper, which checks shape and keys before converting
 * anything. Results gather in locals and reach the caller only once the whole document has passed.
 * A failure returns false with a message that starts with the source. The looks of several layers
 * are then combined field by field by MergeLook and ResolveRenderLook.
 */
#include "cli/presets/file.h"

#include "cli/kept_settings.h"
#include "cli/presets/named.h"
#include "cli/regular_file.h"
#include "json/bounded_json.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vxcli {

using vximage::ColourSpace;
using vximage::kMaxSamples;
using vximage::kMinSamples;
using vximage::Layout;
using vximage::ParseColourSpace;
using vximage::ParseLayout;
using vximage::ParseOrientation;
using vximage::RenderLook;
using vximage::StripOrientation;

namespace {

using Json = nlohmann::ordered_json;

// Rewrites a JSON value as text, so that an edit from a file carries the same kind of value as one
// from --set. Strings pass through unchecked. Integers keep their full 64-bit digits instead of
// going through double, and is_number_integer is also true for unsigned values, hence the inner
// test that keeps numbers above the int64_t range intact. Colour channels are all read as double,
// so [1, 0, 0] is accepted as well as [1.0, 0.0, 0.0].
bool JsonToValueText(const Json& v, std::string* text, std::string* why) {
  if (v.is_boolean()) {
    *text = v.get<bool>() ? "true" : "false";
  } else if (v.is_number_integer()) {
    *text = v.is_number_unsigned() ? std::to_string(v.get<uint64_t>())
                                   : std::to_string(v.get<int64_t>());
  } else if (v.is_number_float()) {
    *text = FormatDouble(v.get<double>());
  } else if (v.is_string()) {
    *text = v.get<std::string>();
  } else if (v.is_array() && v.size() == 3 && v[0].is_number() && v[1].is_number() &&
             v[2].is_number()) {
    *text = FormatDouble(v[0].get<double>()) + "," + FormatDouble(v[1].get<double>()) + "," +
            FormatDouble(v[2].get<double>());
  } else {
    *why = "expected a number, true or false, [r, g, b] or a string";
    return false;
  }
  return true;
}

// An absent key counts as success and leaves *out alone, so the caller's default stands; a
// required key has to be checked for by the caller. The contains test must come first, because
// operator[] on a const Json may not be used with a missing key.
bool JsonNumber(const Json& knot, const char* key, double* out, std::string* why) {
  if (!knot.contains(key)) return true;
  const Json& v = knot[key];
  if (!v.is_number()) {
    *why = std::string("\"") + key + "\" must be a number";
    return false;
  }
  *out = v.get<double>();
  return true;
}

bool JsonKnot(const Json& k, KnotSpec* out, std::string* why) {
  if (!k.is_object()) {
    *why = "expected an object {\"pos\": .., \"color\": [r, g, b], ...}";
    return false;
  }
  // Unknown keys are looked for before missing ones, so a knot with "colour" is told that this key
  // is unknown, not merely that "color" is required.
  for (auto it = k.begin(); it != k.end(); ++it) {
    const std::string& key = it.key();
    if (key != "pos" && key != "color" && key != "bias" && key != "brightness" &&
        key != "interpolation") {
      *why = "unknown key \"" + Printable(key) + "\"";
      return false;
    }
  }
  // JsonNumber would let a missing "pos" through, and the const lookup of "color" below needs the
  // key to exist.
  if (!k.contains("pos") || !k.contains("color")) {
    *why = "\"pos\" and \"color\" are required";
    return false;
  }
  KnotSpec knot;
  if (!JsonNumber(k, "pos", &knot.position, why)) return false;
  const Json& c = k["color"];
  if (!c.is_array() || c.size() != 3 || !c[0].is_number() || !c[1].is_number() ||
      !c[2].is_number()) {
    *why = "\"color\" must be [r, g, b]";
    return false;
  }
  knot.colour = {c[0].get<double>(), c[1].get<double>(), c[2].get<double>()};
  if (!JsonNumber(k, "bias", &knot.bias, why) ||
      !JsonNumber(k, "brightness", &knot.brightness, why)) {
    return false;
  }
  if (k.contains("interpolation")) {
    // Only JSON integers pass: 2 is accepted, 2.0 is a float and is refused. An unsigned value too
    // large for int64_t turns negative in get and fails the lower bound.
    const Json& v = k["interpolation"];
    if (!v.is_number_integer() || v.get<int64_t>() < kMinInterpolation ||
        v.get<int64_t>() > kMaxInterpolation) {
      *why = "\"interpolation\" must be a kind from 0 to 5";
      return false;
    }
    knot.interpolation = static_cast<int32_t>(v.get<int64_t>());
  }
  // Re-check through the text form's rules (finite numbers only).
  std::vector<KnotSpec> check;
  // The knot is tried as a gradient of one knot, so nothing about the order or number of knots is
  // tested here. The parsed copy in check is dropped; the caller gets the doubles read from the
  // JSON, untouched by the trip through text.
  std::string inner;
  if (!ParseGradientSpec(FormatGradientSpec({knot}), &check, &inner)) {
    *why = inner;
    return false;
  }
  *out = knot;
  return true;
}

// The "set" and "gradient" of obj (the top level, or the "alpha" block)
// into edits; where names the block in messages ("" or "alpha.").
bool ParseEditBlock(const Json& obj, const std::string& source, const std::string& where,
                    bool alphaCopy, std::vector<Edit>* edits, std::string* error) {
  // Edits are appended in the order they are to be applied, so this block has to stay ahead of
  // "gradient". On failure the edits already appended remain in *edits; ParsePresetJson passes a
  // local vector and discards it.
  if (obj.contains("set")) {
    const Json& set = obj["set"];
    if (!set.is_object()) {
      *error = source + ": \"" + where + "set\" must be an object of NAME: value";
      return false;
    }
    // ordered_json iterates in insertion order, which is what keeps the file's order; plain
    // nlohmann::json would sort the names. The names themselves are not looked up here, so an
    // unknown NAME still becomes an edit.
    for (auto it = set.begin(); it != set.end(); ++it) {
      Edit e;
      e.kind = Edit::Kind::kSet;
      e.key = it.key();
      e.source = source + ": " + where + "set." + it.key();
      e.alphaCopy = alphaCopy;
      std::string why;
      if (!JsonToValueText(it.value(), &e.value, &why)) {
        *error = Printable(e.source) + ": " + why;
        return false;
      }
      edits->push_back(std::move(e));
    }
  }
  if (obj.contains("gradient")) {
    const Json& g = obj["gradient"];
    Edit e;
    e.kind = Edit::Kind::kGradient;
    e.source = source + ": " + where + "gradient";
    e.alphaCopy = alphaCopy;
    // A string goes whole through the gradient parser, while an array is read knot by knot so that
    // a message can give the knot's number, counted from 1. The size limit is tested before any
    // knot is read, and an empty array falls through to the last branch as an error.
    if (g.is_string()) {
      std::string why;
      if (!ParseGradientSpec(g.get<std::string>(), &e.knots, &why)) {
        *error = e.source + ": " + Printable(why);
        return false;
      }
    } else if (g.is_array() && g.size() > kMaxKnots) {
      // The string form's words: the limit, then how many there were.
      *error = e.source + ": more than " + std::to_string(kMaxKnots) + " knots (" +
               std::to_string(g.size()) + ")";
      return false;
    } else if (g.is_array() && !g.empty()) {
      for (size_t i = 0; i < g.size(); ++i) {
        KnotSpec knot;
        std::string why;
        if (!JsonKnot(g[i], &knot, &why)) {
          *error = e.source + ": knot " + std::to_string(i + 1) + ": " + why;
          return false;
        }
        e.knots.push_back(knot);
      }
    } else {
      *error = e.source + ": expected a non-empty array of knots or a gradient string";
      return false;
    }
    edits->push_back(std::move(e));
  }
  return true;
}

// Makes a misspelt key an error instead of a setting silently lost. obj must already be known to
// be an object, since it.key() throws for other JSON types; each caller checks that first.
bool OnlyKeys(const Json& obj, std::initializer_list<const char*> keys, const std::string& where,
              std::string* error) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) {
      *error = where + ": unknown key \"" + Printable(it.key()) + "\"";
      return false;
    }
  }
  return true;
}

// One name of the "render" block, read with parse (ParseLayout, ...).
template <typename T>
bool LookName(const Json& render, const char* key, bool (*parse)(std::string_view, T*),
              const char* expected, std::optional<T>* out, const std::string& where,
              std::string* error) {
  // An absent key leaves *out unset, which MergeLook later reads as "no opinion", so the lower
  // layer or the default shows through.
  if (!render.contains(key)) return true;
  const Json& v = render[key];
  T value{};
  if (!v.is_string() || !parse(v.get<std::string>(), &value)) {
    *error = where + "." + key + ": expected " + expected;
    return false;
  }
  *out = value;
  return true;
}

bool ParseRenderBlock(const Json& render, const std::string& source, PresetLook* look,
                      std::string* error) {
  const std::string where = source + ": render";
  if (!render.is_object()) {
    *error = where + ": expected an object";
    return false;
  }
  if (!OnlyKeys(render,
                {kRenderLayoutKey, kRenderOrientationKey, kRenderSamplesKey, kRenderColourSpaceKey,
                 kRenderDepthKey},
                where, error)) {
    return false;
  }
  // PresetLook has no field for the depth, so the value is dropped after this check. It must be a
  // JSON integer: 16.0 is refused.
  if (render.contains(kRenderDepthKey)) {
    const Json& v = render[kRenderDepthKey];
    if (!v.is_number_integer() || (v.get<int64_t>() != 16 && v.get<int64_t>() != 32)) {
      *error = where + "." + kRenderDepthKey + ": expected 16 or 32";
      return false;
    }
  }
  // Filled locally and copied to *look at the end, so a bad key late in the block leaves *look as
  // it was.
  PresetLook l;
  if (!LookName<Layout>(render, kRenderLayoutKey, ParseLayout, "\"disc\" or \"strip\"", &l.layout,
                        where, error) ||
      !LookName<StripOrientation>(render, kRenderOrientationKey, ParseOrientation,
                                  "\"outward\", \"inward\" or \"vertical\"", &l.orientation, where,
                                  error) ||
      !LookName<ColourSpace>(render, kRenderColourSpaceKey, ParseColourSpace, "\"srgb\" or \"raw\"",
                             &l.colourSpace, where, error)) {
    return false;
  }
  if (render.contains(kRenderSamplesKey)) {
    const Json& v = render[kRenderSamplesKey];
    // The range is compared in 64 bits before the cast to int below; narrowing first would turn
    // 4294967300 into 4.
    if (!v.is_number_integer() || v.get<int64_t>() < kMinSamples ||
        v.get<int64_t>() > kMaxSamples) {
      *error = where + "." + kRenderSamplesKey + ": expected a whole number from " +
               std::to_string(kMinSamples) + " to " + std::to_string(kMaxSamples);
      return false;
    }
    l.samples = static_cast<int>(v.get<int64_t>());
  }
  *look = l;
  return true;
}

// substr clips to the length of text, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// An unset field in overlay never clears one in base, so layers can be merged in turn, with the
// strongest last.
void MergeLook(const PresetLook& overlay, PresetLook* base) {
  if (overlay.layout) base->layout = overlay.layout;
  if (overlay.orientation) base->orientation = overlay.orientation;
  if (overlay.samples) base->samples = overlay.samples;
  if (overlay.colourSpace) base->colourSpace = overlay.colourSpace;
}

// Presets form the base and the command line is laid over them. With presets giving strip and 4
// samples and a command line giving 8 samples, the result is strip, 8 samples and RenderLook's own
// default for the rest.
RenderLook ResolveRenderLook(const PresetLook& commandLine, const PresetLook& presets) {
  PresetLook merged = presets;
  MergeLook(commandLine, &merged);
  RenderLook look;
  if (merged.layout) look.layout = *merged.layout;
  if (merged.orientation) look.orientation = *merged.orientation;
  if (merged.samples) look.samples = *merged.samples;
  if (merged.colourSpace) look.colourSpace = *merged.colourSpace;
  return look;
}

namespace {

// The "scene" block: {"planet_radius": R, "planet_colour": [r, g, b]}, R
// above 0 and at most 1000, the colour's channels in [0, 1]; "planet_color"
// is the same key, as --color-space is --colour-space.
bool ParseSceneBlock(const Json& block, const std::string& source, PresetScene* out,
                     std::string* error) {
  // The radius is stored before the colour is checked, so *out can be half filled on failure;
  // ParsePresetJson passes a local for that reason to matter to no one else.
  const std::string where = source + ": scene";
  if (!block.is_object()) {
    *error = where + " must be an object with \"planet_radius\" and/or \"planet_colour\"";
    return false;
  }
  if (!OnlyKeys(block, {"planet_radius", "planet_colour", "planet_color"}, where, error)) {
    return false;
  }
  // With both spellings present one of them would have to be ignored, so the pair is refused even
  // if the values agree.
  if (block.contains("planet_colour") && block.contains("planet_color")) {
    *error = where + ": planet_colour and planet_color are the same key; give one";
    return false;
  }
  if (block.contains("planet_radius")) {
    const Json& r = block["planet_radius"];
    // Written as negated comparisons so that NaN, which fails every ordering test, is refused too.
    // 0 is refused, 1000 is accepted.
    if (!r.is_number() || !(r.get<double>() > 0.0) || !(r.get<double>() <= 1000.0)) {
      *error = where + ": planet_radius must be a number above 0 and at most 1000";
      return false;
    }
    out->planetRadius = r.get<double>();
  }
  if (block.contains("planet_colour") || block.contains("planet_color")) {
    const Json& c =
        block.contains("planet_colour") ? block["planet_colour"] : block["planet_color"];
    std::array<double, 3> colour{};
    bool ok = c.is_array() && c.size() == 3;
    // ok is tested before c[i] is touched, so a value that is not an array of three is never
    // indexed, and the loop stops at the first bad channel.
    for (size_t i = 0; ok && i < 3; ++i) {
      ok = c[i].is_number() && c[i].get<double>() >= 0.0 && c[i].get<double>() <= 1.0;
      if (ok) colour[i] = c[i].get<double>();
    }
    if (!ok) {
      *error = where + ": planet_colour must be [r, g, b] with each channel in [0, 1]";
      return false;
    }
    out->planetColour = colour;
  }
  return true;
}

}  // namespace

// On success *out is replaced, not appended to, and *look and *scene are overwritten even when the
// JSON lacks those blocks, which leaves their fields unset. A caller stacking several presets
// needs a fresh PresetLook for each, joined with MergeLook. On failure none of the three is
// touched.
bool ParsePresetJson(std::string_view text, const std::string& source, std::vector<Edit>* out,
                     std::string* error, PresetLook* look, PresetScene* scene) {
  Json root;
  if (std::string why; !vxjson::Read(text, &root, &why)) {
    *error = source + ": " + why;
    return false;
  }
  if (!root.is_object()) {
    *error = source + ": expected a JSON object with \"set\" and/or \"gradient\"";
    return false;
  }
  if (!OnlyKeys(root, {"set", "gradient", "alpha", "render", "scene", "description", "tool"},
                source, error)) {
    return false;
  }
  // Both are ignored afterwards, but a value of another type is still an error.
  for (const char* key : {"description", "tool"}) {
    if (root.contains(key) && !root[key].is_string()) {
      *error = source + ": \"" + key + "\" must be a string";
      return false;
    }
  }
  // Top-level edits and those of "alpha" share one vector, the alpha ones behind and told apart
  // only by alphaCopy.
  std::vector<Edit> edits;
  if (!ParseEditBlock(root, source, "", false, &edits, error)) return false;
  if (root.contains("alpha")) {
    const Json& alpha = root["alpha"];
    if (!alpha.is_object()) {
      *error = source + ": \"alpha\" must be an object with \"set\" and/or \"gradient\"";
      return false;
    }
    if (!OnlyKeys(alpha, {"set", "gradient"}, source + ": alpha", error) ||
        !ParseEditBlock(alpha, source, "alpha.", true, &edits, error)) {
      return false;
    }
  }
  PresetLook parsedLook;
  if (root.contains("render") && !ParseRenderBlock(root["render"], source, &parsedLook, error)) {
    return false;
  }
  PresetScene parsedScene;
  if (root.contains("scene") && !ParseSceneBlock(root["scene"], source, &parsedScene, error)) {
    return false;
  }
  if (look) *look = parsedLook;
  if (scene) *scene = parsedScene;
  *out = std::move(edits);
  return true;
}

// Named presets win over files, so a file called saturn in the current directory is reached by a
// path such as ./saturn. A named preset gives no render look, hence the reset of *look below.
bool LoadPreset(std::string_view nameOrPath, std::vector<Edit>* out, std::string* error,
                PresetLook* look, PresetScene* scene) {
  if (NamedPresetEdits(nameOrPath, out)) {
    if (look) *look = PresetLook{};
    if (scene) *scene = NamedPresetScene(nameOrPath);
    return true;
  }
  const std::string path(nameOrPath);
  const std::string source = "--preset " + Printable(path);
  OpenFailure failure;
  std::FILE* file = OpenRegularFile(path, &failure);
  if (!file) {
    // rfind with position 0 is a starts-with test. A path that exists but is not a regular file
    // gets just that reason; any other failure may be a mistyped preset name, so the message lists
    // the known names and adds the reason unless the file is missing.
    std::string names;
    for (const PresetInfo& p : NamedPresets())
      names += std::string(names.empty() ? "" : ", ") + p.name;
    *error = failure.missing || failure.why.rfind("not a regular file", 0) != 0
                 ? source + ": unknown preset (not one of " + names + ", and no readable file" +
                       (failure.missing ? "" : ": " + failure.why) + ")"
                 : source + ": " + failure.why;
    return false;
  }
  std::string text;
  char buffer[65536];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
    // Tested before the size limit, so images are exempt from it and are not read in full here.
    // The limit is checked after each append: exactly 1048576 bytes pass, one more fails, and text
    // never outgrows the limit by more than one buffer.
    if (StartsWith(text, kPngSignature) || StartsWith(text, kExrMagic)) break;
    if (text.size() > kMaxPresetFileBytes) {
      std::fclose(file);
      *error = source + ": file larger than 1 MiB";
      return false;
    }
  }
  // The error flag has to be read while the stream is open. After a read error the partial text is
  // neither searched for settings nor parsed.
  const bool failed = std::ferror(file) != 0;
  if (!failed && (StartsWith(text, kPngSignature) || StartsWith(text, kExrMagic))) {
    // The loop has already consumed the start of the image, so the stream goes back to its
    // beginning. It is closed before kept is tested, which covers both outcomes with one fclose.
    std::rewind(file);
    std::string why;
    const bool kept = ReadKeptSettings(file, &text, &why);
    std::fclose(file);
    if (!kept) {
      *error = source + ": " + why;
      return false;
    }
  } else {
    std::fclose(file);
  }
  if (failed) {
    *error = source + ": cannot read the file";
    return false;
  }
  // Settings kept in an image pass the same checks as a JSON file, and their messages name the
  // image's path.
  return ParsePresetJson(text, source, out, error, look, scene);
}

}  // namespace vxcli

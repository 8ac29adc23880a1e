// Fuzzes the text parsers behind velorix-render's parameter options: plain
// values, --set NAME=VALUE resolved against the shader's parameter list,
// --gradient specs and JSON presets. The same bytes go through every parser.
//
// Oracles besides "no crash, no sanitizer report, nothing thrown": each
// accepted value matches an independent reading (strtod, strtoll) and
// survives the tool's own printing and re-parsing bit for bit, and a refusal
// leaves the output untouched and says why.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/gradient_spec.h"
#include "cli/params.h"
#include "cli/presets.h"
#include "cli/values.h"
#include "parameters.h"

namespace {

// Aborting makes the fuzzer report the current input as a crash and keep it. The precision in %.*s
// is needed because the view has no terminating NUL; output still stops at the first NUL byte
// inside the input, so a text holding one is shown cut short.
[[noreturn]] void Broken(const char* what, std::string_view text) {
  std::fprintf(stderr, "cli parser invariant broken: %s\ninput: '%.*s'\n", what,
               static_cast<int>(text.size()), text.data());
  std::abort();
}

void Check(bool ok, const char* what, std::string_view text) {
  if (!ok) Broken(what, text);
}

// Compares the object representation, not with ==: 0.0 and -0.0 count as different, and a NaN
// equals itself when its bits match.
bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Equal as values the tool prints: bit-identical, or both NaN (printing a
// NaN keeps neither its sign nor its payload).
bool SameValue(double a, double b) {
  return SameBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Translates the shader's own parameter table into the parser's types, so that --set and preset
// names resolve against real ids and names.
std::vector<vxcli::ParamInfo> ShaderParams() {
  std::vector<vxcli::ParamInfo> params;
  for (const velorix::ParamRow& row : velorix::kParameterTable) {
    // A row whose type no case below handles keeps kOther, and CheckResolved then fails if such a
    // parameter ever takes a value.
    vxcli::ParamType type = vxcli::ParamType::kOther;
    switch (row.type) {
      case velorix::ParamType::kFloat:
        type = vxcli::ParamType::kFloat;
        break;
      case velorix::ParamType::kInt32:
        type = vxcli::ParamType::kInt32;
        break;
      case velorix::ParamType::kBool:
        type = vxcli::ParamType::kBool;
        break;
      case velorix::ParamType::kColour:
        type = vxcli::ParamType::kColour;
        break;
      case velorix::ParamType::kGradient:
        type = vxcli::ParamType::kGradient;
        break;
      case velorix::ParamType::kButton:
        type = vxcli::ParamType::kButton;
        break;
    }
    params.push_back(vxcli::ParamInfo{row.id, row.name, type});
  }
  return params;
}

void FuzzFloat(std::string_view text) {
  // A marker value: if a refusing parser writes anything else here, the comparison in the branch
  // below catches it.
  double v = 12345.0;
  if (!vxcli::ParseFloat(text, &v)) {
    Check(SameBits(v, 12345.0), "ParseFloat changed its output on refusal", text);
    return;
  }
  // strtod needs a terminated string, which the view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double reference = std::strtod(copy.c_str(), &end);
  // The end pointer must reach the full length of the text. This also catches an accepted text
  // with an embedded NUL, since strtod stops there while size() counts on past it.
  Check(end == copy.c_str() + copy.size(), "ParseFloat took text strtod stops in", text);
  Check(SameBits(v, reference), "ParseFloat differs from strtod", text);
  double back = 0.0;
  Check(vxcli::ParseFloat(vxcli::FormatDouble(v), &back) && SameValue(back, v),
        "FormatDouble does not read back", text);
}

// Unlike FuzzFloat, this predicts the answer for every text, refusals included, so refusing a
// valid number fails just as accepting a bad one does. The two reasons are compared word for word:
// rewording them in ParseInt32 means changing them here too.
void FuzzInt32(std::string_view text) {
  int32_t v = 77;
  std::string why;
  const bool ok = vxcli::ParseInt32(text, &v, &why);
  // Reference: optional sign, then one or more digits; value by strtoll
  // (which saturates on overflow, far outside the int32 range).
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  // Starts out false when nothing follows the sign, so "", "+" and "-" count as non-integers.
  bool digits = i < text.size();
  for (size_t k = i; k < text.size(); ++k) digits = digits && text[k] >= '0' && text[k] <= '9';
  if (!digits) {
    Check(!ok && v == 77 && why == "not an integer", "ParseInt32 took a non-integer", text);
    return;
  }
  const std::string copy(text);
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would make a good number
  // look out of range.
  errno = 0;
  const long long reference = std::strtoll(copy.c_str(), nullptr, 10);
  // Both tests matter: 2147483648 fits a long long and fails only the comparison with INT32_MAX,
  // while a number of thirty digits is caught by ERANGE.
  const bool inRange = errno == 0 && reference >= INT32_MIN && reference <= INT32_MAX;
  if (!inRange) {
    Check(!ok && v == 77 && why == "out of the int32 range", "ParseInt32 range", text);
    return;
  }
  Check(ok && v == reference, "ParseInt32 differs from strtoll", text);
}

void FuzzColourAndSize(std::string_view text) {
  vxcli::Colour c{1.0, 2.0, 3.0};
  if (vxcli::ParseColour(text, &c)) {
    vxcli::Colour back;
    Check(vxcli::ParseColour(vxcli::FormatColour(c), &back) && SameValue(back.r, c.r) &&
              SameValue(back.g, c.g) && SameValue(back.b, c.b),
          "FormatColour does not read back", text);
  } else {
    Check(c.r == 1.0 && c.g == 2.0 && c.b == 3.0, "ParseColour changed its output", text);
  }
  // -5 lies outside the accepted range, so a size written before the refusal, even just the width,
  // shows up in the check below.
  int w = -5, h = -5;
  std::string why;
  if (vxcli::ParseSize(text, &w, &h, &why)) {
    Check(w >= 1 && h >= 1 && w <= vxcli::kMaxImageSide && h <= vxcli::kMaxImageSide,
          "ParseSize out of bounds", text);
  } else {
    Check(w == -5 && h == -5 && !why.empty(), "ParseSize refusal", text);
  }
  bool b = false;
  if (vxcli::ParseBool(text, &b))
    Check(text == "true" || text == "false" || text == "1" || text == "0", "ParseBool", text);
}

// Bitwise on each number, without SameValue's exception for NaN: FuzzGradient calls this only
// after CheckKnots has found the parsed values finite.
bool SameKnots(const std::vector<vxcli::KnotSpec>& a, const std::vector<vxcli::KnotSpec>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const vxcli::KnotSpec& x = a[i];
    const vxcli::KnotSpec& y = b[i];
    if (!SameBits(x.position, y.position) || !SameBits(x.colour.r, y.colour.r) ||
        !SameBits(x.colour.g, y.colour.g) || !SameBits(x.colour.b, y.colour.b) ||
        !SameBits(x.bias, y.bias) || !SameBits(x.brightness, y.brightness) ||
        x.interpolation != y.interpolation)
      return false;
  }
  return true;
}

void CheckKnots(const std::vector<vxcli::KnotSpec>& knots, std::string_view text) {
  Check(!knots.empty() && knots.size() <= vxcli::kMaxKnots, "knot count", text);
  for (const vxcli::KnotSpec& k : knots) {
    for (const double v : {k.position, k.colour.r, k.colour.g, k.colour.b, k.bias, k.brightness})
      Check(std::isfinite(v), "non-finite knot value", text);
    Check(
        k.interpolation >= vxcli::kMinInterpolation && k.interpolation <= vxcli::kMaxInterpolation,
        "interpolation out of range", text);
  }
}

void FuzzGradient(std::string_view text) {
  // The output starts with one recognisable knot, so a refusal that clears the list, appends to it
  // or overwrites the position is noticed.
  std::vector<vxcli::KnotSpec> knots(1);
  knots[0].position = 0.25;
  std::string error;
  if (!vxcli::ParseGradientSpec(text, &knots, &error)) {
    Check(!error.empty(), "gradient refusal without a reason", text);
    Check(knots.size() == 1 && knots[0].position == 0.25, "gradient refusal touched *out", text);
    return;
  }
  CheckKnots(knots, text);
  std::vector<vxcli::KnotSpec> back;
  Check(vxcli::ParseGradientSpec(vxcli::FormatGradientSpec(knots), &back, &error),
        "FormatGradientSpec is refused", text);
  Check(SameKnots(knots, back), "FormatGradientSpec does not read back", text);
}

void CheckResolved(const std::vector<vxcli::ResolvedEdit>& resolved, std::string_view text) {
  for (const vxcli::ResolvedEdit& r : resolved) {
    // Has to come first: Check aborts on failure, which is what makes the dereferences of r.param
    // below valid.
    Check(r.param != nullptr, "resolved edit without a parameter", text);
    Check(r.value.type == r.param->type, "resolved value of another type", text);
    Check(r.param->type != vxcli::ParamType::kButton && r.param->type != vxcli::ParamType::kOther,
          "a button or foreign parameter took a value", text);
    if (r.value.type == vxcli::ParamType::kGradient) CheckKnots(r.value.knots, text);
  }
}

void FuzzSet(std::string_view text, const std::vector<vxcli::ParamInfo>& params) {
  vxcli::Edit edit;
  std::string why;
  if (!vxcli::ParseSetArgument(text, &edit, &why)) {
    Check(!why.empty(), "--set refusal without a reason", text);
    return;
  }
  // Key and value must join back to the exact input, so the split may not trim or unescape
  // anything: " a = b" has to keep its spaces.
  Check(edit.key + "=" + edit.value == text, "--set split loses text", text);
  std::vector<vxcli::ResolvedEdit> resolved;
  std::string error;
  if (!vxcli::ResolveEdits(params, {edit}, &resolved, &error)) {
    // Resolution is all or nothing: a refusal may not leave a partial result behind.
    Check(!error.empty() && resolved.empty(), "--set resolution refusal", text);
    return;
  }
  Check(resolved.size() == 1, "one edit, one resolution", text);
  CheckResolved(resolved, text);
  if (resolved[0].value.type == vxcli::ParamType::kFloat) {
    double reference = 0.0;
    Check(vxcli::ParseFloat(edit.value, &reference) && SameBits(reference, resolved[0].value.f),
          "--set float differs from ParseFloat", text);
  }
}

void FuzzPreset(std::string_view text, const std::vector<vxcli::ParamInfo>& params) {
  std::vector<vxcli::Edit> edits;
  std::string error;
  vxcli::PresetLook look;
  if (!vxcli::ParsePresetJson(text, "fuzz", &edits, &error, &look)) {
    Check(!error.empty(), "preset refusal without a reason", text);
    for (char c : error) {
      // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
      // negative and fail the test against 0x20 although they are allowed.
      Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f,
            "a control character in a preset error", text);
    }
    return;
  }
  Check(text.find('\0') == std::string_view::npos, "a preset with a NUL accepted", text);
  Check(!look.samples ||
            (*look.samples >= vximage::kMinSamples && *look.samples <= vximage::kMaxSamples),
        "render.samples out of range", text);
  std::vector<vxcli::ResolvedEdit> resolved;
  // A well-formed preset may still be refused here, for example for a name the shader lacks, so a
  // refusal is no failure. On success each edit has its own entry; edits are neither merged nor
  // dropped.
  if (vxcli::ResolveEdits(params, edits, &resolved, &error)) {
    Check(resolved.size() == edits.size(), "preset resolution count", text);
    CheckResolved(resolved, text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and reused, since the table does not change between runs.
  static const std::vector<vxcli::ParamInfo> params = ShaderParams();
  // Points straight into the fuzzer's buffer, so it is valid only during this call and may contain
  // NUL bytes.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FuzzFloat(text);
  FuzzInt32(text);
  FuzzColourAndSize(text);
  FuzzGradient(text);
  FuzzSet(text, params);
  FuzzPreset(text, params);
  // The results of these two lookups are ignored; they run on raw text only so that a crash or
  // sanitizer report can surface.
  vxcli::FindParam(params, text);
  vxcli::NearestParamName(params, text);
  return 0;
}

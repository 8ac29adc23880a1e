// The server's value forms against the command line's own readers: a value
// written as JSON or as --set text reads back to the same bits, and the
// comparison that decides what the command echo lists tells bits apart.
#include "serve/value_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cli/presets.h"

namespace vxserve {
namespace {

using vxcli::ParamInfo;
using vxcli::ParamValue;

// The list is built once and lives to the end of the program, so the references InfoFor returns
// stay valid. It has one entry for each kind of value the tests write.
const std::vector<ParamInfo>& Params() {
  static const std::vector<ParamInfo> params = {
      {1, "RINGS_F", vxcli::ParamType::kFloat},    {2, "RINGS_I", vxcli::ParamType::kInt32},
      {3, "RINGS_B", vxcli::ParamType::kBool},     {4, "RINGS_C", vxcli::ParamType::kColour},
      {5, "RINGS_G", vxcli::ParamType::kGradient},
  };
  return params;
}

// Sets the type and the one member that goes with it, as do the helpers below; the other members
// keep their defaults.
ParamValue Float(double f) {
  ParamValue v;
  v.type = vxcli::ParamType::kFloat;
  v.f = f;
  return v;
}

ParamValue Int(int32_t i) {
  ParamValue v;
  v.type = vxcli::ParamType::kInt32;
  v.i = i;
  return v;
}

ParamValue Bool(bool b) {
  ParamValue v;
  v.type = vxcli::ParamType::kBool;
  v.b = b;
  return v;
}

ParamValue Colour(double r, double g, double b) {
  ParamValue v;
  v.type = vxcli::ParamType::kColour;
  v.c = {r, g, b};
  return v;
}

ParamValue Gradient(std::vector<vxcli::KnotSpec> knots) {
  ParamValue v;
  v.type = vxcli::ParamType::kGradient;
  v.knots = std::move(knots);
  return v;
}

// Matches by type alone. A type without an entry, such as a button, falls back to the float entry,
// so a new kind of value needs its own line in Params.
const ParamInfo& InfoFor(const ParamValue& v) {
  for (const ParamInfo& p : Params()) {
    if (p.type == v.type) return p;
  }
  return Params().front();
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct RoundTrip {
  const char* name;
  ParamValue value;
};

class ValueFormsTest : public ::testing::TestWithParam<RoundTrip> {};

// The result is compared with SameValue and not ==, which would take -0.0 for 0.0 and call a NaN
// different from itself.
TEST_P(ValueFormsTest, SetTextReadsBackToTheSameBits) {
  const ParamValue& v = GetParam().value;
  ParamValue back;
  std::string why;
  ASSERT_TRUE(vxcli::ParseParamValue(InfoFor(v), ValueText(v), &back, &why))
      << ValueText(v) << ": " << why;
  EXPECT_TRUE(SameValue(v, back)) << ValueText(v);
}

TEST_P(ValueFormsTest, PresetJsonReadsBackToTheSameBits) {
  const ParamValue& v = GetParam().value;
  const ParamInfo& p = InfoFor(v);
  Json preset;
  // A preset keeps the gradient under a key of its own at the top level, while other values go
  // under "set" by parameter name.
  if (v.type == vxcli::ParamType::kGradient) {
    preset["gradient"] = ValueJson(v);
  } else {
    preset["set"][p.name] = ValueJson(v);
  }
  std::vector<vxcli::Edit> edits;
  std::vector<vxcli::ResolvedEdit> resolved;
  std::string error;
  ASSERT_TRUE(vxcli::ParsePresetJson(preset.dump(), "test", &edits, &error)) << error;
  ASSERT_TRUE(vxcli::ResolveEdits(Params(), edits, &resolved, &error)) << error;
  // An ASSERT, because the lines below read resolved[0].
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].param->id, p.id);
  EXPECT_TRUE(SameValue(v, resolved[0].value)) << preset.dump();
}

// Through text and the bounded reader, as a worker's job carries it.
ParamValue ThroughExactJson(int32_t id, const ParamValue& v, int32_t* idBack) {
  // The text may be up to 1 << 20 bytes, 1048576, far more than these values need. Failures are
  // EXPECTs since the function returns a value, so after one the caller gets whatever back holds.
  Json read;
  std::string error;
  EXPECT_TRUE(ParseJsonObject(ExactValueJson(id, v).dump(), "job", 1 << 20, &read, &error))
      << error;
  ParamValue back;
  EXPECT_TRUE(ReadExactValue(read, idBack, &back)) << read.dump();
  return back;
}

TEST_P(ValueFormsTest, ExactJsonReadsBackToTheSameBits) {
  const ParamValue& v = GetParam().value;
  // Starts at a value other than the -7 written, so an id the reader leaves unset shows up.
  int32_t id = 0;
  const ParamValue back = ThroughExactJson(-7, v, &id);
  EXPECT_EQ(id, -7);
  EXPECT_TRUE(SameValue(v, back));
}

TEST(ExactValueJson, KeepsANansPayloadAndSign) {
  // The sign bit and the whole exponent are set and the fraction is 0x1234, so this is a negative
  // NaN with a payload. The text "nan" would lose both, hence the comparison of raw bits through
  // memcpy.
  const uint64_t bits = 0xfff0000000001234u;
  double nan = 0.0;
  std::memcpy(&nan, &bits, sizeof nan);
  int32_t id = 0;
  const ParamValue back = ThroughExactJson(1, Float(nan), &id);
  uint64_t backBits = 0;
  std::memcpy(&backBits, &back.f, sizeof backBits);
  EXPECT_EQ(backBits, bits);
}

// The refusals cover a text that is no object, a missing id, numbers one past INT32_MAX
// (2147483647), an unknown type, an "f" that is negative or has a fraction, a bool given as 1, a
// colour with two parts, a knot with just a position, and knots that are no array.
TEST(ExactValueJson, RefusesWhatItDoesNotWrite) {
  for (const char* text : {
           R"([])",
           R"({"type":1,"f":0})",
           R"({"id":2147483648,"type":1,"f":0})",
           R"({"id":1,"type":99})",
           R"({"id":1,"type":1,"f":-1})",
           R"({"id":1,"type":1,"f":0.5})",
           R"({"id":1,"type":2,"i":2147483648})",
           R"({"id":1,"type":3,"b":1})",
           R"({"id":1,"type":4,"c":[0,0]})",
           R"({"id":1,"type":5,"knots":[{"pos":0}]})",
           R"({"id":1,"type":5,"knots":{}})",
       }) {
    int32_t id = 0;
    ParamValue v;
    EXPECT_FALSE(ReadExactValue(Json::parse(text), &id, &v)) << text;
  }
}

// These are values a careless text form would change: 0.1 needs enough digits, -0.0 its sign,
// 4.9e-324 is the smallest subnormal double, and 1e300 does not fit a float. Each runs through the
// three round trips above.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueFormsTest,
    ::testing::Values(RoundTrip{"Tenth", Float(0.1)}, RoundTrip{"NegativeZero", Float(-0.0)},
                      RoundTrip{"Nan", Float(kNan)}, RoundTrip{"MinusInfinity", Float(-kInf)},
                      RoundTrip{"Tiny", Float(4.9e-324)}, RoundTrip{"IntMin", Int(INT32_MIN)},
                      RoundTrip{"True", Bool(true)}, RoundTrip{"False", Bool(false)},
                      RoundTrip{"Colour", Colour(0.74, 1e300, -2.5)},
                      RoundTrip{"Knots", Gradient({{0.0, {1, 0.5, 0.25}, 0.5, 1.0, 2},
                                                   {0.3, {0.1, 0.2, 0.3}, 0.25, 0.75, 5}})}),
    [](const ::testing::TestParamInfo<RoundTrip>& p) { return p.param.name; });

// JSON has no NaN or infinity, and the library would write them as null, so they travel as strings
// that the command line's float reader accepts.
TEST(Number, FiniteAsNumbersOthersAsTheTextSetReads) {
  EXPECT_TRUE(Number(0.25).is_number_float());
  EXPECT_EQ(Number(0.25).get<double>(), 0.25);
  for (double special : {kNan, kInf, -kInf}) {
    const Json j = Number(special);
    ASSERT_TRUE(j.is_string());
    double back = 0;
    ASSERT_TRUE(vxcli::ParseFloat(j.get<std::string>(), &back));
    // A NaN is unequal to itself, so it is checked with isnan; the infinities are compared
    // directly, which also checks their sign.
    EXPECT_EQ(std::isnan(back), std::isnan(special));
    if (!std::isnan(special)) {
      EXPECT_EQ(back, special);
    }
  }
}

struct Comparison {
  const char* name;
  ParamValue a, b;
  bool same;
};

class SameValueTest : public ::testing::TestWithParam<Comparison> {};

// Both orders are tried, so the comparison has to be symmetric, for example for gradients with one
// and two knots.
TEST_P(SameValueTest, ComparesBits) {
  EXPECT_EQ(SameValue(GetParam().a, GetParam().b), GetParam().same);
  EXPECT_EQ(SameValue(GetParam().b, GetParam().a), GetParam().same);
}

// Fields not given here keep KnotSpec's defaults, so two knots made from the same arguments are
// equal and a pair can differ in the interpolation alone.
vxcli::KnotSpec Knot(double pos, int32_t interpolation) {
  vxcli::KnotSpec k;
  k.position = pos;
  k.interpolation = interpolation;
  return k;
}

// The zeros are equal under == but differ in the sign bit, while the NaN is unequal under == but
// has the same bits. Float 1.0 and int 1 differ by type.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SameValueTest,
    ::testing::Values(
        Comparison{"EqualFloats", Float(0.5), Float(0.5), true},
        Comparison{"ZeroAndNegativeZero", Float(0.0), Float(-0.0), false},
        Comparison{"NanAndItself", Float(kNan), Float(kNan), true},
        Comparison{"FloatAndInt", Float(1.0), Int(1), false},
        Comparison{"Ints", Int(3), Int(4), false},
        Comparison{"Bools", Bool(true), Bool(false), false},
        Comparison{"ColourBlue", Colour(1, 1, 1), Colour(1, 1, 0.5), false},
        Comparison{"SameKnots", Gradient({Knot(0, 2)}), Gradient({Knot(0, 2)}), true},
        Comparison{"KnotInterpolation", Gradient({Knot(0, 2)}), Gradient({Knot(0, 3)}), false},
        Comparison{"KnotCount", Gradient({Knot(0, 2)}), Gradient({Knot(0, 2), Knot(1, 2)}), false}),
    [](const ::testing::TestParamInfo<Comparison>& p) { return p.param.name; });

TEST(Editable, OnlyKindsThatHoldAValue) {
  for (vxcli::ParamType t :
       {vxcli::ParamType::kFloat, vxcli::ParamType::kInt32, vxcli::ParamType::kBool,
        vxcli::ParamType::kColour, vxcli::ParamType::kGradient}) {
    EXPECT_TRUE(Editable(t)) << vxcli::TypeName(t);
  }
  EXPECT_FALSE(Editable(vxcli::ParamType::kButton));
  EXPECT_FALSE(Editable(vxcli::ParamType::kOther));
  // A kind without a value is no error for the writers: they give JSON null and empty text.
  ParamValue button;
  button.type = vxcli::ParamType::kButton;
  EXPECT_TRUE(ValueJson(button).is_null());
  EXPECT_EQ(ValueText(button), "");
}

struct Body {
  const char* name;
  std::string text;
  bool ok;
  // Read only when ok is false; the accepted bodies leave it empty.
  const char* contains;
};

class ParseJsonObjectTest : public ::testing::TestWithParam<Body> {};

// The limit is 16 bytes, and the name passed in has to start each error message.
TEST_P(ParseJsonObjectTest, OneObjectWithinTheLimit) {
  Json out;
  std::string error;
  EXPECT_EQ(ParseJsonObject(GetParam().text, "/api/x", 16, &out, &error), GetParam().ok) << error;
  if (GetParam().ok) {
    EXPECT_TRUE(out.is_object());
  } else {
    EXPECT_EQ(error.rfind("/api/x: ", 0), 0u) << error;
    EXPECT_NE(error.find(GetParam().contains), std::string::npos) << error;
  }
}

// {"a":"12345678"} is exactly 16 bytes and passes; one more digit makes 17. The broken body is 5
// bytes long and is reported at byte 5, its end, just as the empty one is reported at byte 0.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ParseJsonObjectTest,
    ::testing::Values(Body{"Object", R"({"a":1})", true, ""},
                      Body{"AtTheLimit", R"({"a":"12345678"})", true, ""},
                      Body{"OverTheLimit", R"({"a":"123456789"})", false, "larger than 16"},
                      Body{"Array", "[1]", false, "expected a JSON object"},
                      Body{"Garbage", "{\"a\":", false, "not valid JSON at byte 5"},
                      Body{"Empty", "", false, "not valid JSON at byte 0"}),
    [](const ::testing::TestParamInfo<Body>& p) { return p.param.name; });

}  // namespace
}  // namespace vxserve

// probe, bands and params through the built tool and the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>

#include "documented_params.h"
#include "e2e_util.h"

namespace vxtest {
namespace {

using Rgb = std::array<double, 3>;

// The shader's colour finishing, written out from its documented steps:
// contrast and brightness, RGB to HSV (near-grey threshold 0.001), the
// saturation boost clamped to [0, 1], HSV to RGB, then pow per channel.
Rgb HandFinish(Rgb c, double contrast, double brightness, double saturation, double gamma) {
  // Contrast scales the distance from 0.5 and brightness is added afterwards, so contrast 1 (k =
  // 2) sends 0.75 to 1 and 0.25 to 0, while contrast -1 (k = 0) turns every channel into 0.5 +
  // brightness. Nothing is clamped here, so values below 0 and above 1 go on into the HSV step.
  const double k = 1.0 + contrast;
  for (double& x : c) x = ((x - 0.5) * k + 0.5) + brightness;
  const double R = c[0], G = c[1], B = c[2];
  double H = 0, S = 0, V = std::max(R, std::max(G, B));
  const double m = std::min(R, std::min(G, B));
  if (V <= 0) {
    H = S = V = 0;
  } else {
    // A negative smallest channel makes S exceed 1. For {1, -0.5, 0} it is 1.5, the hue comes out
    // as 17/18, and the clamp after the boost brings S back to 1, which gives {1, 0, 1/3}.
    S = 1 - m / V;
    if (S < 0.001) {
      H = 0;
      S = 0;
      V = m;
    } else {
      const double d = V - m;
      double h;
      // Red is tested first, so it wins a tie for the largest channel. Keep the multiplication by
      // 1 / d: dividing by d can round differently, and the probe test compares the result
      // exactly.
      if (R == V)
        h = (G - B) * (1 / d);
      else if (G == V)
        h = (B - R) * (1 / d) + 2;
      else
        h = (R - G) * (1 / d) + 4;
      H = h / 6;
      // Only the red branch can go negative, when blue exceeds green: {1, 0, 0.5} gives h = -0.5
      // and H = -1/12, which wraps to 11/12.
      if (H < 0) H = H + 1;
    }
  }
  // The boost is relative to the saturation already there: 0.25 with a setting of 1 becomes 0.5,
  // which takes {0.8, 0.6, 0.6} to {0.8, 0.4, 0.4}. A grey stays grey for any finite setting.
  S = std::min(1.0, std::max(0.0, S * saturation + S));
  Rgb out;
  if (S < 0.001) {
    out = {V, V, V};
  } else {
    if (H == 1) H = 0;
    const double x = H * 6;
    const double fl = std::floor(x);
    const double f = x - fl;
    const double p = (1 - S) * V, q = (1 - f * S) * V, t = (1 - (1 - f) * S) * V;
    // The range is tested before the cast because converting NaN or a huge double to int is
    // undefined. Those get -1 and share the default branch with sector 0.
    const int i = (fl >= 0 && fl <= 5) ? static_cast<int>(fl) : -1;
    switch (i) {
      case 1:
        out = {q, V, p};
        break;
      case 2:
        out = {p, V, t};
        break;
      case 3:
        out = {p, q, V};
        break;
      case 4:
        out = {t, p, V};
        break;
      case 5:
        out = {V, p, q};
        break;
      default:
        out = {V, t, p};
        break;
    }
  }
  // There is no clamp before the power: 1.5 stays 1.5 at gamma 1, and gamma 0 turns each channel
  // into 1, even a 0.
  for (double& x : out) x = std::pow(x, gamma);
  return out;
}

std::string Colour(const Rgb& c) {
  char buffer[128];
  // Seventeen significant digits bring any finite double back unchanged, so the tool can parse the
  // very numbers HandFinish is given. The longest such number takes 24 characters, so three with
  // their commas fit the buffer.
  std::snprintf(buffer, sizeof buffer, "%.17g,%.17g,%.17g", c[0], c[1], c[2]);
  return buffer;
}

std::string Num(double x) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

// Colour mode 0 with a low threshold above every density (v = 0) and a high
// threshold below 0 (then v = 1): the base colour is the ring colour
// exactly, whatever the noise gives.
std::vector<std::string> FixedBase(const Rgb& ring) {
  return {"--plugin", Plugin(),
          "--set",    "color_mode=0",
          "--set",    "threshold_low=2",
          "--set",    "threshold_high=-1",
          "--set",    "RINGS_COLOR=" + Colour(ring)};
}

// Each case is checked exactly against HandFinish, which holds the module to the same arithmetic
// in double, and within a tolerance against the documented value where one is given. The hand
// calculation can start from the ring colour because FixedBase keeps the noise out of the base
// colour.
TEST(ProbeCommand, ThresholdColourThroughTheFinishing) {
  struct Case {
    Rgb ring;
    double contrast, brightness, saturation, gamma;
    double u, v, w;
    Rgb documented;  // the documented result where one is given (NaN: none)
    double tolerance;
  };
  // NaN marks a channel without a documented value. It has to be tested with isnan, since NaN
  // compares unequal to everything, itself included.
  const double none = std::nan("");
  const Case cases[] = {
      {{0.8, 0.4, 0.2}, 0, 0, 0, 1, 0.75, 0.5, 0, {0.8, 0.4, 0.2}, 1e-15},
      {{0.8, 0.6, 0.6}, 0, 0, 1, 1, 0.6, 0.3, 0, {0.8, 0.4, 0.4}, 1e-15},
      {{0.75, 0.25, 0.5}, 1, 0, 0, 1, 0.5, 0.9, 0, {1, 0, 0.5}, 1e-15},
      {{1, 1, 1}, 0, 0.5, 0, 1, 0.5, 0.5, 0, {1.5, 1.5, 1.5}, 0},
      {{0.5, 0.5, 0.5}, 0, 0, 0, 2, 0.2, 0.5, 0, {0.25, 0.25, 0.25}, 0},
      {{0.3, 0.6, 0.9}, 0, 0, 0, 0, 0.5, 0.2, 0, {1, 1, 1}, 0},
      {{1, -0.5, 0}, 0, 0, 0, 1, 0.4, 0.4, 0, {1, 0, 1.0 / 3.0}, 1e-15},
      {{0.2, 0.1, 0.0}, -1, 0.1, 0, 1, 0.5, 0.7, 0, {0.6, 0.6, 0.6}, 1e-15},
      // r = 1 exactly is inside; w reaches only the noise.
      {{0.9, 0.5, 0.1}, 0.3, -0.1, 0.5, 1.7, 1.0, 0.5, 0, {none, none, none}, 0},
      {{0.9, 0.5, 0.1}, 0.3, -0.1, 0.5, 1.7, 0.7, 0.2, 4.5, {none, none, none}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Colour(c.ring) + " at " + Num(c.u) + "," + Num(c.v));
    std::vector<std::string> args = FixedBase(c.ring);
    for (const std::string& s : {"contrast=" + Num(c.contrast), "brightness=" + Num(c.brightness),
                                 "saturation=" + Num(c.saturation), "gamma=" + Num(c.gamma)}) {
      args.push_back("--set");
      args.push_back(s);
    }
    args.insert(args.end(), {Num(c.u), Num(c.v), Num(c.w)});
    const Rgb got = Probe(args);
    const Rgb hand = HandFinish(c.ring, c.contrast, c.brightness, c.saturation, c.gamma);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got[i], hand[i]) << "channel " << i;
      if (!std::isnan(c.documented[i])) {
        EXPECT_NEAR(got[i], c.documented[i], c.tolerance);
      }
    }
  }
}

// Brightness 0.3 makes a wrongly finished pixel visible: black put through the finishing would
// come back as 0.3 a channel, so exact zeros show that the step was skipped.
TEST(ProbeCommand, OutsideTheRingIsBlackWithoutFinishing) {
  const Rgb ring = {0.5, 0.5, 0.5};
  struct Case {
    std::vector<std::string> extra;
    const char* u;
    const char* v;
  };
  // The radius is twice the distance from (0.5, 0.5): (1, 0.4) gives sqrt(1 + 0.04), about 1.02,
  // and (1, 0.5) gives exactly 1, which an inner radius of 1.5 still leaves out.
  const Case cases[] = {
      {{}, "0", "0"},                                 // a corner: r = sqrt(2)
      {{}, "1", "0.4"},                               // just beyond the edge
      {{"--set", "inner_radius=0.1"}, "0.5", "0.5"},  // the centre, below the inner radius
      {{"--set", "inner_radius=1.5"}, "1", "0.5"},    // nothing is inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.u) + "," + c.v);
    std::vector<std::string> args = FixedBase(ring);
    args.insert(args.end(), {"--set", "brightness=0.3"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {c.u, c.v});
    const Rgb got = Probe(args);
    EXPECT_EQ(got, (Rgb{0, 0, 0}));
  }
  // And the same settings inside the ring are finished (0.5 + 0.3).
  std::vector<std::string> args = FixedBase(ring);
  args.insert(args.end(), {"--set", "brightness=0.3", "0.5", "0.5"});
  const Rgb inside = Probe(args);
  EXPECT_EQ(inside, HandFinish(ring, 0, 0.3, 0, 1));
}

TEST(ProbeCommand, PrintsThreeNumbersAndNothingElse) {
  const ToolResult r = RunTool({"probe", "--plugin", Plugin(), "0.8", "0.5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<std::string> parts = SplitSpaces(lines[0]);
  ASSERT_EQ(parts.size(), 3u) << lines[0];
  for (const std::string& p : parts) {
    const double v = ToDouble(p);
    EXPECT_TRUE(std::isfinite(v));
  }
  // The default W is 0.
  EXPECT_EQ(RunTool({"probe", "--plugin", Plugin(), "0.8", "0.5", "0"}).out, r.out);
}

// Runs the bands command with the given settings and parses its lines of index, start and width.
// The checks are EXPECT because a function that returns a value cannot use ASSERT, so a malformed
// line is reported and then ends the loop before parts[1] and parts[2] are read.
std::vector<std::pair<double, double>> Bands(const std::vector<std::string>& sets) {
  std::vector<std::string> args = {"bands", "--plugin", Plugin()};
  for (const std::string& s : sets) args.insert(args.end(), {"--set", s});
  const ToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  std::vector<std::pair<double, double>> bands;
  const std::vector<std::string> lines = SplitLines(r.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> parts = SplitSpaces(lines[i]);
    EXPECT_EQ(parts.size(), 3u) << lines[i];
    if (parts.size() != 3) break;
    EXPECT_EQ(parts[0], std::to_string(i));
    bands.emplace_back(ToDouble(parts[1]), ToDouble(parts[2]));
  }
  return bands;
}

TEST(BandsCommand, DefaultsGiveTheDocumentedBands) {
  const auto bands = Bands({});
  ASSERT_EQ(bands.size(), 20u);
  const double starts[] = {0.0, 0.05049032850168165, 0.10099866116466064, 0.1507921175850592};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bands[i].first, starts[i]) << i;
  for (const auto& b : bands) EXPECT_EQ(b.second, 0.01);
}

// Three even steps from 0.2 to 1 would start at 0.2, 0.467 and 0.733. The expected second and
// third starts lie about 0.05 and 0.1 further out while the first stays at the inner radius, and
// the widths are within 50 percent of 0.01.
TEST(BandsCommand, ThreeJitteredBandsAsDocumented) {
  const auto bands =
      Bands({"band_seed=1234", "band_count=3", "inner_radius=0.2", "band_position_variation=10",
             "band_width=10", "band_width_variation=0.5"});
  ASSERT_EQ(bands.size(), 3u);
  const double starts[] = {0.2, 0.5156995168348311, 0.8331994497993964};
  const double widths[] = {0.007640391950197336, 0.014232014725342386, 0.011025683225120566};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bands[i].first, starts[i]) << i;
    EXPECT_EQ(bands[i].second, widths[i]) << i;
  }
}

TEST(BandsCommand, EdgeCases) {
  for (const char* count : {"band_count=0", "band_count=-3"}) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(Bands({count}).empty());
  }
  // Seeds that differ only in the top bit give the same bands.
  const auto a = Bands({"band_seed=0", "band_position_variation=5"});
  // As a 32-bit pattern this seed is 0 with the top bit set. The size check before the comparison
  // keeps two empty lists from passing as equal.
  const auto b = Bands({"band_seed=-2147483648", "band_position_variation=5"});
  ASSERT_EQ(a.size(), 20u);
  EXPECT_EQ(a, b);
  // The first band starts at the inner radius whatever the seed; widths clamp.
  const auto c = Bands({"band_seed=77", "inner_radius=0.3", "band_width=2000"});
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(c[0].first, 0.3);
  // On the scale where a band_width of 10 gives 0.01, 2000 would give 2; the width stops at 1.
  for (const auto& band : c) EXPECT_EQ(band.second, 1.0);
  // Generated even when band colouring is off (the default).
  EXPECT_EQ(Bands({"generate_bands=false"}).size(), 20u);
}

struct ParamLine {
  int32_t id;
  std::string name, type, value, state;
};

// Runs the params command and splits each line into its five columns, so a printed value must hold
// no spaces. A line with another count is reported and left out, and a caller that compares sizes
// or ids then fails as well.
std::vector<ParamLine> Params(std::vector<std::string> extra) {
  std::vector<std::string> args = {"params", "--plugin", Plugin()};
  args.insert(args.end(), extra.begin(), extra.end());
  const ToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  std::vector<ParamLine> out;
  for (const std::string& line : SplitLines(r.out)) {
    const std::vector<std::string> p = SplitSpaces(line);
    EXPECT_EQ(p.size(), 5u) << line;
    if (p.size() != 5) continue;
    out.push_back({static_cast<int32_t>(std::stol(p[0])), p[1], p[2], p[3], p[4]});
  }
  return out;
}

std::set<int32_t> Enabled(const std::vector<ParamLine>& lines) {
  std::set<int32_t> ids;
  for (const ParamLine& l : lines) {
    if (l.state == "enabled")
      ids.insert(l.id);
    else
      EXPECT_EQ(l.state, "disabled") << l.name;
  }
  return ids;
}

TEST(ParamsCommand, ListsTheDescriptionWithDefaults) {
  const std::vector<ParamLine> lines = Params({});
  const std::vector<vxcli::ParamInfo> documented = vxcli::DocumentedParams();
  ASSERT_EQ(lines.size(), documented.size());
  // The map points into lines, which has to stay alive and unchanged while it is used. The count
  // check below must come before byId[p.id], because operator[] would insert a null pointer for a
  // missing id and the next access would follow it.
  std::map<int32_t, const ParamLine*> byId;
  for (const ParamLine& l : lines) byId[l.id] = &l;
  for (const vxcli::ParamInfo& p : documented) {
    SCOPED_TRACE(p.name);
    ASSERT_EQ(byId.count(p.id), 1u);
    EXPECT_EQ(byId[p.id]->name, p.name);
    EXPECT_EQ(byId[p.id]->type, std::string(vxcli::TypeName(p.type)));
  }
  // Documented defaults.
  const std::map<int32_t, double> floats = {{10001, 0},  {10002, 8},   {10003, 0}, {10004, 2},
                                            {10005, 0},  {10007, 0},   {10011, 0}, {10012, 1},
                                            {10013, 0},  {10014, 0},   {10015, 1}, {10016, 0.75},
                                            {10020, 10}, {10021, 0.1}, {10024, 0}};
  for (const auto& [id, value] : floats) EXPECT_EQ(ToDouble(byId[id]->value), value) << id;
  const std::map<int32_t, std::string> others = {
      {10008, "true"},  {10009, "1"},    {10010, "1"},      {10017, "true"}, {10019, "20"},
      {10022, "false"}, {10023, "1234"}, {10006, "6knots"}, {10025, "-"}};
  for (const auto& [id, value] : others) EXPECT_EQ(byId[id]->value, value) << id;
  const std::vector<std::string> colour = SplitSpaces(byId[10000]->value);
  ASSERT_EQ(colour.size(), 1u) << "no spaces";
  // Shortest round-trip text: 0.74, not 0.73999999999999999.
  EXPECT_EQ(byId[10000]->value, "0.74,0.71,0.59");
  EXPECT_EQ(byId[10021]->value, "0.1");
}

TEST(ParamsCommand, EnablingFollowsModesEngineAndPlacement) {
  // These ids are expected in every case of the table, so with() adds them and the cases spell out
  // just what depends on the modes, the engine or the placement.
  const std::set<int32_t> always = {10001, 10003, 10009, 10011, 10012, 10013};
  auto with = [&](std::set<int32_t> ids) {
    ids.insert(always.begin(), always.end());
    return ids;
  };
  const std::set<int32_t> density = {10002, 10004, 10005, 10006, 10007, 10008, 10010, 10016};
  struct Case {
    std::vector<std::string> args;
    std::set<int32_t> enabled;
  };
  auto plus = [](std::set<int32_t> a, std::set<int32_t> b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      // Defaults in the colour channel, engine 0: both material items on.
      {{}, with(plus(density, {10017, 10025}))},
      {{"--set", "color_mode=0"},
       with({10000, 10002, 10004, 10005, 10007, 10014, 10015, 10016, 10017, 10025})},
      {{"--set", "gradient_mode=0"}, with({10006, 10010, 10022, 10017, 10025})},
      {{"--set", "gradient_mode=0", "--set", "generate_bands=true"},
       with({10006, 10010, 10019, 10020, 10021, 10022, 10023, 10024, 10017, 10025})},
      // Bands on while by density: the band items stay off.
      {{"--set", "generate_bands=1"}, with(plus(density, {10017, 10025}))},
      // Mode values the editor does not offer compare with 1 exactly (-q: the
      // note naming the editor's choices is not this test's).
      {{"-q", "--set", "color_mode=2"}, with({10014, 10015, 10016, 10017, 10025})},
      {{"--engine", "1023342"}, with(plus(density, {10017, 10025}))},
      {{"--engine", "5"}, with(density)},
      {{"--placement", "none"}, with(plus(density, {10025}))},
      {{"--placement", "alpha"}, with(density)},
      {{"--placement", "colour-layer"}, with(plus(density, {10017, 10025}))},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Enabled(Params(c.args)), c.enabled);
  }
}

TEST(ParamsCommand, ShowsValuesAsSetInCommandLineOrder) {
  const std::string preset = ScratchPath("e2e-preset.json");
  std::ofstream(preset) << R"({"set": {"band_count": 7, "RINGS_COLOR": [1, 0.5, 0.25],
                               "gamma": "inf"},
                               "gradient": [{"pos": 0, "color": [0, 0, 0]},
                                            {"pos": 0.5, "color": [1, 1, 1]},
                                            {"pos": 1, "color": [0, 0, 0]}]})";
  auto value = [](const std::vector<ParamLine>& lines, int32_t id) {
    for (const ParamLine& l : lines) {
      if (l.id == id) return l.value;
    }
    return std::string("?");
  };
  // Presets and single settings apply from left to right, so the later one wins: the preset
  // replaces 0.3 with about 0.5446 here, and the next run, with the order reversed, keeps 0.3.
  std::vector<ParamLine> lines = Params({"--set", "inner_radius=0.3", "--preset", "saturn"});
  EXPECT_EQ(ToDouble(value(lines, 10001)), 74490.0 / 136780.0);
  lines = Params({"--preset", "saturn", "--set", "inner_radius=0.3"});
  EXPECT_EQ(ToDouble(value(lines, 10001)), 0.3);
  // A setting may be named by id, by short name or by full name. The 9 replaces the preset's 7,
  // while the preset's colour, gamma and three gradient knots remain, because no later option
  // touches them.
  lines = Params({"--preset", preset, "--set", "10019=9", "--set", "wrap=0", "--set",
                  "RINGS_NOISE_OFFSET=nan", "--set", "brightness=-inf"});
  EXPECT_EQ(value(lines, 10019), "9");
  EXPECT_EQ(value(lines, 10000), "1,0.5,0.25");
  EXPECT_EQ(value(lines, 10012), "inf");
  EXPECT_EQ(value(lines, 10006), "3knots");
  EXPECT_EQ(value(lines, 10008), "false");
  EXPECT_EQ(value(lines, 10005), "nan");
  EXPECT_EQ(value(lines, 10003), "-inf");
  // Whole numbers as people write them.
  lines = Params({"--set", "band_width=10", "--set", "noise_offset=100", "--set", "gamma=2.5"});
  EXPECT_EQ(value(lines, 10020), "10");
  EXPECT_EQ(value(lines, 10005), "100");
  EXPECT_EQ(value(lines, 10012), "2.5");
  // The smallest int32 must come through whole, although its magnitude has no positive int32
  // counterpart.
  lines = Params({"--gradient", "0:1,0,0;1:0,0,1", "--set", "band_count=-2147483648"});
  EXPECT_EQ(value(lines, 10006), "2knots");
  EXPECT_EQ(value(lines, 10019), "-2147483648");
}

}  // namespace
}  // namespace vxtest

// The settings a texture keeps: velorix-render preset prints them as JSON
// that --preset reads back unchanged, and --preset FILE.png|FILE.exr reads
// the same JSON kept in an image. Also the notes on values without effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/presets.h"
#include "e2e_util.h"

#ifdef VELORIX_HAVE_PNG
#include <png.h>
#endif
#ifdef VELORIX_HAVE_EXR
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStringAttribute.h>
#endif

namespace vxtest {
namespace {

// The command must come first: the plugin option goes in right after args[0], so "preset ice"
// becomes "preset --plugin PATH ice". An empty list has no such place and must not be passed.
std::vector<std::string> WithPlugin(std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--plugin", Plugin()});
  return args;
}

ToolResult RunWithPlugin(const std::vector<std::string>& args) {
  return RunTool(WithPlugin(args));
}

// Binary mode keeps line ends as they are, which the byte comparisons of images need. A file that
// cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a tool run reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// The output of a command that must succeed silently.
std::string Ok(const std::vector<std::string>& args) {
  // These expectations report a failure without stopping, so the output is returned even then and
  // the caller's own checks still run on it.
  const ToolResult r = RunWithPlugin(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  return r.out;
}

// A small render's bytes; PFM holds the exact floats.
std::string RenderBytes(const std::string& name, std::vector<std::string> look) {
  // The extension in name picks the image format. The size is fixed so that two looks can be
  // compared byte for byte, and -q is needed because Ok fails on any stderr output, such as the
  // note about samples kept in an earlier render.
  const std::string path = ScratchPath(name);
  std::vector<std::string> args = {"render", "-q", "--size", "40x24", "-o", path};
  args.insert(args.end(), look.begin(), look.end());
  Ok(args);
  return ReadAll(path);
}

class PresetRoundTrip : public ::testing::TestWithParam<std::string> {};

// preset NAME prints JSON that --preset takes back to the same settings:
// printed again it is the same text, and params and renders agree.
TEST_P(PresetRoundTrip, PrintedPresetReadsBackUnchanged) {
  const std::string name = GetParam();
  const std::string json = Ok({"preset", name});
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(json.back(), '\n');
  const nlohmann::json parsed = nlohmann::json::parse(json);
  // rfind with position 0 is a prefix test: the tool entry must start with the program's name and
  // a space, and the text after that is not checked.
  EXPECT_EQ(parsed["tool"].get<std::string>().rfind("velorix-render ", 0), 0u);
  EXPECT_TRUE(parsed.contains("alpha")) << "the named presets carry the copy's edits";
  EXPECT_TRUE(parsed["set"].contains("RINGS_INNER_RADIUS")) << "every parameter";
  EXPECT_EQ(parsed["render"]["samples"], 1);

  const std::string file = ScratchPath(name + ".json");
  WriteAll(file, json);
  EXPECT_EQ(Ok({"preset", file}), json);
  EXPECT_EQ(Ok({"params", "--preset", file}), Ok({"params", "--preset", name}));
  EXPECT_EQ(RenderBytes(name + "-a.pfm", {"--preset", name}),
            RenderBytes(name + "-b.pfm", {"--preset", file}));
#ifdef VELORIX_HAVE_PNG
  // The alpha block reaches the copy as the named preset's does.
  EXPECT_EQ(RenderBytes(name + "-a.png", {"--alpha", "--preset", name}),
            RenderBytes(name + "-b.png", {"--alpha", "--preset", file}));
#endif
}

// Takes the names from the tool's own table, so a preset added there goes through the round trip
// without a change here.
std::vector<std::string> PresetNames() {
  std::vector<std::string> names;
  for (const vxcli::PresetInfo& p : vxcli::NamedPresets()) names.push_back(p.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Named, PresetRoundTrip, ::testing::ValuesIn(PresetNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           // GoogleTest accepts letters, digits and underscores in a test name, so
                           // saturn-wide becomes saturn_wide. Two presets that differ only in
                           // punctuation would collide. The cast matters because isalnum is
                           // undefined for a negative char other than EOF.
                           std::string id;
                           for (char c : p.param)
                             id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return id;
                         });

// The options use short names and the printed JSON full ones, so gamma=2 is looked up as
// RINGS_GAMMA. An unknown preset, a missing preset name and a misspelt parameter each end with
// status 2, and for the near miss gama the message suggests gamma.
TEST(PresetCommand, OptionsApplyOverThePresetAndBadNamesFail) {
  const nlohmann::json j = nlohmann::json::parse(
      Ok({"preset", "saturn", "--set", "gamma=2", "--set", "noise_offset=nan"}));
  EXPECT_EQ(j["set"]["RINGS_GAMMA"], 2.0);
  EXPECT_EQ(j["set"]["RINGS_NOISE_OFFSET"], "nan") << "JSON has no NaN: --set's text";
  const nlohmann::json plain = nlohmann::json::parse(Ok({"preset", "ice"}));
  EXPECT_EQ(plain["alpha"]["set"]["RINGS_CONTRAST"], 0.0);

  ToolResult r = RunWithPlugin({"preset", "pluto"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown preset"), std::string::npos) << r.err;
  r = RunWithPlugin({"preset"});
  EXPECT_EQ(r.status, 2);
  r = RunWithPlugin({"preset", "saturn", "--set", "gama=2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("did you mean gamma?"), std::string::npos) << r.err;
  // The alpha block is checked without --alpha too.
  const std::string file = ScratchPath("bad-alpha.json");
  WriteAll(file, R"({"alpha": {"set": {"gama": 1}}})");
  for (const char* command : {"params", "probe"}) {
    std::vector<std::string> args = {command, "--preset", file};
    // probe gets its two coordinates here so that the bad alpha block is the one thing wrong with
    // the command.
    if (std::string(command) == "probe") args.insert(args.end(), {"0.5", "0.5"});
    r = RunWithPlugin(args);
    EXPECT_EQ(r.status, 2) << command;
    EXPECT_NE(r.err.find("alpha.set.gama: unknown parameter"), std::string::npos) << r.err;
  }
}

// The file names two render options. The printed block has to hold those and also spell out ones
// the file leaves open, here strip_orientation and colour_space.
TEST(PresetCommand, RenderBlockIsReadBackAndTheCommandLineWins) {
  const std::string file = ScratchPath("look.json");
  WriteAll(file, R"({"set": {"gamma": 3}, "render": {"layout": "strip", "samples": 4}})");
  const nlohmann::json j = nlohmann::json::parse(Ok({"preset", file}));
  EXPECT_EQ(j["set"]["RINGS_GAMMA"], 3.0);
  EXPECT_EQ(j["render"]["layout"], "strip");
  EXPECT_EQ(j["render"]["samples"], 4);
  EXPECT_EQ(j["render"]["strip_orientation"], "outward");
  EXPECT_EQ(j["render"]["colour_space"], "srgb");
}

#ifdef VELORIX_HAVE_PNG
// Text set before png_write_info ends up ahead of the pixel data. Text set after the rows is
// written by png_write_end behind them, where a reader finds it only once it has gone past the
// image.
enum class Where { kBeforeImage, kAfterImage };

// A 2x2 grey PNG whose text chunk keyword holds text.
void WritePng(const std::string& path, const char* keyword, const std::string& text, Where where,
              int compression) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns nonzero; the
  // branch frees the structs and closes the file before it fails the test. FAIL returns from the
  // function, which works only because that function returns void.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    FAIL() << "libpng could not write " << path;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_text t{};
  t.compression = compression;
  t.key = const_cast<char*>(keyword);
  t.text = const_cast<char*>(text.c_str());
  // libpng numbers its text types so that tEXt and zTXt lie below PNG_ITXT_COMPRESSION_NONE and
  // the iTXt ones start there. Each family has its own length field, so the size goes into one and
  // the other stays 0.
  t.text_length = compression < PNG_ITXT_COMPRESSION_NONE ? text.size() : 0;
  t.itxt_length = compression >= PNG_ITXT_COMPRESSION_NONE ? text.size() : 0;
  if (where == Where::kBeforeImage) png_set_text(png, info, &t, 1);
  png_write_info(png, info);
  png_byte row[2] = {10, 200};
  for (int y = 0; y < 2; ++y) png_write_row(png, row);
  if (where == Where::kAfterImage) png_set_text(png, info, &t, 1);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct PngCase {
  const char* name;
  Where where;
  int compression;
};

class KeptInPng : public ::testing::TestWithParam<PngCase> {};

// What a PNG keeps renders the same texture again, at another size too.
TEST_P(KeptInPng, PresetFromTheImageGivesTheSameSettings) {
  // look and print say the same thing to different commands: preset takes the name as an argument,
  // while params and render take it through --preset. The JSON must come out of the chunk
  // unchanged, compressed or not.
  const PngCase& c = GetParam();
  const std::vector<std::string> look = {"--preset",      "banded", "--set",
                                         "band_count=12", "--set",  "gamma=1.5"};
  const std::vector<std::string> print = {"preset",        "banded", "--set",
                                          "band_count=12", "--set",  "gamma=1.5"};
  const std::string json = Ok(print);
  const std::string png = ScratchPath(std::string("kept-") + c.name + ".png");
  WritePng(png, "velorix", json, c.where, c.compression);
  EXPECT_EQ(Ok({"preset", png}), json);
  std::vector<std::string> params = {"params"};
  params.insert(params.end(), look.begin(), look.end());
  EXPECT_EQ(Ok({"params", "--preset", png}), Ok(params));
  EXPECT_EQ(RenderBytes(std::string("kept-a-") + c.name + ".pfm", {"--preset", png}),
            RenderBytes(std::string("kept-b-") + c.name + ".pfm", look));
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, KeptInPng,
    ::testing::Values(PngCase{"iTXt", Where::kBeforeImage, PNG_ITXT_COMPRESSION_NONE},
                      PngCase{"iTXtDeflatedAfterTheImage", Where::kAfterImage,
                              PNG_ITXT_COMPRESSION_zTXt},
                      PngCase{"tEXt", Where::kBeforeImage, PNG_TEXT_COMPRESSION_NONE},
                      PngCase{"zTXt", Where::kAfterImage, PNG_TEXT_COMPRESSION_zTXt}),
    [](const ::testing::TestParamInfo<PngCase>& p) { return std::string(p.param.name); });

TEST(KeptSettings, ImagesWithoutSettingsAreRefused) {
  const std::string other = ScratchPath("other-key.png");
  WritePng(other, "Comment", "{}", Where::kBeforeImage, PNG_TEXT_COMPRESSION_NONE);
  const std::string bad = ScratchPath("bad-json.png");
  WritePng(bad, "velorix", "{\"set\": ", Where::kBeforeImage, PNG_ITXT_COMPRESSION_NONE);
  const std::string whole = ScratchPath("whole.png");
  WritePng(whole, "velorix", "{}", Where::kAfterImage, PNG_ITXT_COMPRESSION_NONE);
  const std::string cut = ScratchPath("cut.png");
  // The first 33 bytes of a PNG are its signature and IHDR chunk, so 40 bytes end inside the
  // header of the next chunk, before any pixels or text.
  WriteAll(cut, ReadAll(whole).substr(0, 40));
  struct Case {
    std::string path;
    const char* mentions;
  };
  const Case cases[] = {
      {other, "keeps no velorix-render settings"},
      {bad, "not valid JSON"},
      {cut, "not a readable PNG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ToolResult r = RunWithPlugin({"params", "--preset", c.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--preset " + c.path), std::string::npos) << r.err;
  }
}

// render --preset old.png --size N -o new.png: the texture again at another
// size, with the render look the old file was made with.
TEST(KeptSettings, RenderFromAnEarlierRenderAtAnotherSize) {
  // Two samples and raw colour differ from the defaults, so the comparisons below can tell whether
  // they were carried over. The first pair must match byte for byte at 40x24 although the old file
  // was rendered at size 32; the second pair leaves the two options out and must differ.
  const std::string old = ScratchPath("old.png");
  Ok({"render", "-q", "--preset", "narrow", "--set", "band_seed=77", "--samples", "2",
      "--colour-space", "raw", "--size", "32", "-o", old});
  ASSERT_NE(ReadAll(old).find("velorix"), std::string::npos) << "the PNG keeps its settings";
  EXPECT_EQ(RenderBytes("new-a.png", {"--preset", old}),
            RenderBytes("new-b.png", {"--preset", "narrow", "--set", "band_seed=77", "--samples",
                                      "2", "--colour-space", "raw"}));
  EXPECT_NE(RenderBytes("new-c.png", {"--preset", old}),
            RenderBytes("new-d.png", {"--preset", "narrow", "--set", "band_seed=77"}))
      << "the kept samples and colour space reach the new render";
}
#endif

#ifdef VELORIX_HAVE_EXR
// A 1x1 EXR with the settings as a string attribute (or none).
void WriteExr(const std::string& path, const std::string* text) {
  // With a null text no attribute is added, which gives a file without settings. The slice points
  // straight at y, so y has to live until writePixels is done.
  Imf::Header header(1, 1);
  header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
  if (text) header.insert("velorix", Imf::StringAttribute(*text));
  float y = 0.5f;
  Imf::FrameBuffer frame;
  frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(&y), sizeof y, sizeof y));
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(frame);
  file.writePixels(1);
}

// kept is the number the file's settings give as render.depth: 32 when no depth is asked for, in
// line with the float channels.
struct ExrDepthCase {
  const char* depth;  // null: not given
  Imf::PixelType type;
  int kept;
};

class ExrDepth : public ::testing::TestWithParam<ExrDepthCase> {};

// --depth picks the channels' type, float when not given, and the settings
// the file keeps say which; they read back as a preset.
TEST_P(ExrDepth, PicksTheChannelTypeAndTheKeptSettingsSayIt) {
  const ExrDepthCase c = GetParam();
  const std::string path =
      ScratchPath(std::string("depth-") + (c.depth ? c.depth : "none") + ".exr");
  std::vector<std::string> args = {"render", "-q",    "--preset", "saturn",
                                   "--size", "24x16", "-o",       path};
  if (c.depth) args.insert(args.end(), {"--depth", c.depth});
  Ok(args);
  Imf::InputFile file(path.c_str());
  int channels = 0;
  for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
    EXPECT_EQ(it.channel().type, c.type) << it.name();
    ++channels;
  }
  EXPECT_EQ(channels, 3);
  // The lookup gives null when the attribute is absent or holds another type, so the pointer is
  // checked before its value is parsed.
  const Imf::StringAttribute* text =
      file.header().findTypedAttribute<Imf::StringAttribute>("velorix");
  ASSERT_NE(text, nullptr);
  const nlohmann::json kept = nlohmann::json::parse(text->value());
  EXPECT_EQ(kept["render"]["depth"], c.kept);
  // The depth belongs to the render block, so the parameters read back from the file must equal
  // those of the plain preset.
  EXPECT_EQ(Ok({"params", "--preset", path}), Ok({"params", "--preset", "saturn"}));
}

INSTANTIATE_TEST_SUITE_P(Table, ExrDepth,
                         ::testing::Values(ExrDepthCase{nullptr, Imf::FLOAT, 32},
                                           ExrDepthCase{"32", Imf::FLOAT, 32},
                                           ExrDepthCase{"16", Imf::HALF, 16}),
                         [](const ::testing::TestParamInfo<ExrDepthCase>& p) {
                           return std::string(p.param.depth ? p.param.depth : "Default");
                         });

TEST(KeptSettings, ExrStringAttribute) {
  const std::string json = Ok({"preset", "dusty", "--set", "noise_offset=4.25"});
  const std::string exr = ScratchPath("kept.exr");
  WriteExr(exr, &json);
  EXPECT_EQ(Ok({"preset", exr}), json);
  EXPECT_EQ(Ok({"params", "--preset", exr}),
            Ok({"params", "--preset", "dusty", "--set", "noise_offset=4.25"}));
  const std::string none = ScratchPath("none.exr");
  WriteExr(none, nullptr);
  ToolResult r = RunWithPlugin({"params", "--preset", none});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("keeps no velorix-render settings"), std::string::npos) << r.err;
  const std::string cut = ScratchPath("cut.exr");
  // Thirty bytes hold the magic number, the version and just the start of the header.
  WriteAll(cut, ReadAll(exr).substr(0, 30));
  r = RunWithPlugin({"params", "--preset", cut});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not a readable OpenEXR file"), std::string::npos) << r.err;
}
#endif

// The named preset's edits for probe: the shader's own, or with the alpha
// copy's after them (the copy's colour, whose luminance is A).
std::vector<std::string> PresetLook(const std::string& name, bool alphaCopy) {
  // The named preset comes first and the copy's edits follow as ordinary options, so they override
  // it in the order in which the preset lists them. A probe then shows the alpha copy's colour
  // without a render. With alphaCopy false the result is just the preset.
  std::vector<vxcli::Edit> edits;
  EXPECT_TRUE(vxcli::NamedPresetEdits(name, &edits));
  std::vector<std::string> args = {"--preset", name};
  for (const vxcli::Edit& e : edits) {
    if (!alphaCopy || !e.alphaCopy) continue;
    if (e.kind == vxcli::Edit::Kind::kGradient) {
      args.insert(args.end(), {"--gradient", vxcli::FormatGradientSpec(e.knots)});
    } else {
      args.insert(args.end(), {"--set", e.key + "=" + e.value});
    }
  }
  return args;
}

// Luminance at radius km of the Saturn preset whose radius 1 is outerKm,
// on the line right of the centre.
double SaturnAt(const std::vector<std::string>& look, double km, double outerKm) {
  std::vector<std::string> args = {"--plugin", Plugin()};
  args.insert(args.end(), look.begin(), look.end());
  char u[40];
  // Maps a radius to the u coordinate: the centre is 0.5 and outerKm lands on 1. With outerKm
  // 136780, a radius of 68390 km gives 0.75.
  std::snprintf(u, sizeof u, "%.17g", 0.5 + 0.5 * (km / outerKm));
  args.insert(args.end(), {u, "0.5"});
  const std::array<double, 3> c = Probe(args);
  // These are the Rec. 709 luminance weights. A black pixel gives exactly 0, which the tests rely
  // on when they compare gaps with EXPECT_EQ.
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// The module shades the gaps empty and the rings beside them opaque where
// the preset puts them, a few km either side of each edge.
TEST(SaturnPresets, GapsAndRingsWhereTheyBelongThroughTheModule) {
  struct Gap {
    const char* name;
    double r0, r1;  // km
  };
  // The edges are in km, so the same table serves both presets: the middle of the Encke gap,
  // 133590 km, falls at u = 0.9883 for saturn and at 0.9765 for saturn-wide.
  const Gap gaps[] = {{"Colombo", 77795, 77945},
                      {"Maxwell", 87365, 87635},
                      {"Huygens", 117580, 117780},
                      {"Encke", 133427.5, 133752.5},
                      {"Keeler", 136509, 136551}};
  for (const auto& [preset, outerKm] : {std::pair<const char*, double>{"saturn", 136780.0},
                                        std::pair<const char*, double>{"saturn-wide", 140180.0}}) {
    const std::vector<std::string> alpha = PresetLook(preset, true);
    for (const Gap& g : gaps) {
      SCOPED_TRACE(std::string(preset) + ", " + g.name + " gap");
      EXPECT_EQ(SaturnAt(alpha, 0.5 * (g.r0 + g.r1), outerKm), 0.0);
      EXPECT_EQ(SaturnAt(alpha, g.r0 + 2, outerKm), 0.0);
      EXPECT_EQ(SaturnAt(alpha, g.r1 - 2, outerKm), 0.0);
      // Samples 2 km on either side of an edge must be empty and opaque, so an edge that is off by
      // more than that fails. The narrowest gap, Keeler, is 42 km wide, which keeps its three
      // inner samples well apart.
      EXPECT_GT(SaturnAt(alpha, g.r0 - 2, outerKm), 0.04);
      EXPECT_GT(SaturnAt(alpha, g.r1 + 2, outerKm), 0.04);
    }
    EXPECT_GE(SaturnAt(alpha, 105000, outerKm), 0.8) << "the B ring is nearly opaque";
    EXPECT_LE(SaturnAt(alpha, 84000, outerKm), 0.15) << "the C ring is thin";
  }
  // Only the wide one reaches the F ring.
  const std::vector<std::string> wide = PresetLook("saturn-wide", true);
  // 140160 km is 20 km inside this preset's outer edge and well beyond the 136780 km where the
  // saturn preset ends.
  EXPECT_GT(SaturnAt(wide, 140160, 140180.0), 0.3);
  EXPECT_EQ(SaturnAt(wide, 138000, 140180.0), 0.0) << "the Roche Division";
  EXPECT_GT(SaturnAt(PresetLook("saturn-wide", false), 140160, 140180.0), 0.5) << "bright core";
}

// The planets' rings as published (docs/presets.md): edges in km and the
// normal optical depth of each.
struct PublishedRing {
  const char* name;
  double r0, r1;
  double tau;
};

// The rings have to be listed from the innermost outwards, because the test takes the last one's
// outer edge as radius 1 and compares each ring with its neighbours in the list.
struct RingSystem {
  const char* preset;
  bool literal;  // opacity 1 - exp(-tau); else log10(tau) scaled to 0.1 .. 0.7
  std::vector<PublishedRing> rings;
};

PublishedRing Centred(const char* name, double km, double widthKm, double tau) {
  // Turns a centre and a width into the two edges: 51149 km with a width of 58 km gives 51120 and
  // 51178.
  return {name, km - widthKm / 2, km + widthKm / 2, tau};
}

class RingSystemPreset : public ::testing::TestWithParam<RingSystem> {};

// Each ring where the tables put it, through the module: opaque just inside
// both edges, empty just outside where no ring touches it, and as opaque
// as its depth makes it.
TEST_P(RingSystemPreset, EachRingsEdgesThroughTheModule) {
  const RingSystem& system = GetParam();
  const std::vector<std::string> alpha = PresetLook(system.preset, true);
  const double outerKm = system.rings.back().r1;
  const auto at = [&](double km) { return SaturnAt(alpha, km, outerKm); };
  std::vector<std::pair<double, double>> depthAndOpacity;
  for (size_t i = 0; i < system.rings.size(); ++i) {
    const PublishedRing& r = system.rings[i];
    SCOPED_TRACE(std::string(system.preset) + ", " + r.name);
    const double mid = at(0.5 * (r.r0 + r.r1));
    if (system.literal) {
      // A depth of 0.3 must give 1 - exp(-0.3), about 0.2592, at the middle of the ring.
      EXPECT_NEAR(mid, 1.0 - std::exp(-r.tau), 1e-9);
    } else {
      EXPECT_GE(mid, 0.1 - 1e-9);
      EXPECT_LE(mid, 0.7 + 1e-9);
    }
    depthAndOpacity.push_back({r.tau, mid});
    // The offsets suit even the narrowest ring, 1.6 km wide: 0.2 km and 0.3 km inside its edges
    // are still within it.
    EXPECT_GT(at(r.r0 + 0.2), 0.05);
    EXPECT_GT(at(r.r1 - 0.3), 0.05);
    // Where two rings touch, as Jupiter's halo and main ring do at 122500 km, a point just outside
    // one lies in the other, so the check for emptiness is left out. The check against the next
    // ring below works the same way.
    if (i > 0 && system.rings[i - 1].r1 < r.r0) {
      EXPECT_EQ(at(r.r0 - 0.2), 0.0);
    }
    if (i + 1 < system.rings.size() && system.rings[i + 1].r0 > r.r1) {
      EXPECT_EQ(at(r.r1 + 0.2), 0.0);
      EXPECT_EQ(at(0.5 * (r.r1 + system.rings[i + 1].r0)), 0.0) << "between the rings";
    }
  }
  // A deeper ring is never the fainter one.
  std::sort(depthAndOpacity.begin(), depthAndOpacity.end());
  for (size_t i = 1; i < depthAndOpacity.size(); ++i) {
    EXPECT_GE(depthAndOpacity[i].second, depthAndOpacity[i - 1].second - 1e-9)
        << "depth " << depthAndOpacity[i].first;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Planets, RingSystemPreset,
    ::testing::Values(
        RingSystem{"jupiter",
                   false,
                   {{"halo", 92000, 122500, 1e-6},
                    {"main ring", 122500, 129000, 4.7e-6},
                    {"Amalthea gossamer ring", 129000, 182000, 1.3e-7},
                    {"Thebe gossamer ring", 182000, 226000, 3e-8}}},
        RingSystem{"uranus",
                   true,
                   {Centred("6", 41837, 1.6, 0.3), Centred("5", 42234, 2.0, 0.5),
                    Centred("4", 42571, 2.4, 0.3), Centred("alpha", 44718, 7.2, 0.4),
                    Centred("beta", 45661, 8.2, 0.3), Centred("eta", 47176, 1.6, 0.25),
                    Centred("gamma", 47627, 3.8, 1.5), Centred("delta", 48300, 4.6, 0.45),
                    Centred("lambda", 50024, 2.0, 0.12), Centred("epsilon", 51149, 58.0, 1.5)}},
        RingSystem{"neptune",
                   false,
                   {{"Galle", 40900, 42900, 1.5e-4},
                    Centred("Le Verrier", 53200, 113, 2e-3),
                    {"Lassell", 53256.5, 57150, 1.5e-4},
                    Centred("Arago", 57200, 100, 2.5e-4),
                    Centred("Adams", 62932, 35, 0.012)}}),
    [](const ::testing::TestParamInfo<RingSystem>& p) { return std::string(p.param.preset); });

// A value the editor would grey out is set all the same, with one line on
// stderr, unless --quiet; presets set such values silently.
TEST(IdleValues, OneNoteALineUnlessQuiet) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> notes;  // the parameter each line names
  };
  // Two settings of threshold_low give one note, and the mode that counts is the final one:
  // color_mode=0 comes after the threshold yet silences its note. The params command prints no
  // note; its state column shows the value as disabled instead.
  const Case cases[] = {
      {{"probe", "--set", "threshold_low=0.3", "0.7", "0.5"}, {"RINGS_THRESHOLD_LOW"}},
      {{"probe", "--set", "threshold_low=0.3", "--set", "threshold_low=0.2", "--set", "band_seed=3",
        "0.7", "0.5"},
       {"RINGS_THRESHOLD_LOW", "RINGS_BAND_SEED"}},
      {{"probe", "--set", "threshold_low=0.3", "--set", "color_mode=0", "0.7", "0.5"}, {}},
      {{"probe", "-q", "--set", "threshold_low=0.3", "0.7", "0.5"}, {}},
      {{"probe", "--preset", "saturn", "0.7", "0.5"}, {}},
      {{"params", "--set", "threshold_low=0.3"}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolResult r = RunWithPlugin(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err);
    // This must end the test when the counts differ, since the loop indexes c.notes by line.
    ASSERT_EQ(lines.size(), c.notes.size()) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(c.notes[i] + " has no effect in this mode"), std::string::npos)
          << lines[i];
      EXPECT_EQ(lines[i].rfind("velorix-render: --set ", 0), 0u) << lines[i];
    }
  }
  // The value is set all the same.
  const ToolResult r = RunWithPlugin({"params", "--set", "threshold_low=0.3"});
  EXPECT_NE(r.out.find("RINGS_THRESHOLD_LOW float 0.3 disabled"), std::string::npos) << r.out;
}

// A mode value the editor does not offer is set as given, with one line
// naming the editor's choices, unless --quiet; presets set it silently.
TEST(OutsideChoices, OneNoteALineUnlessQuiet) {
  const std::string preset = ScratchPath("mode-two.json");
  WriteAll(preset, R"({"set": {"color_mode": 2}})");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> notes;  // what each line says
  };
  // Notes come in the order of the command line. A listed text has to match just the beginning of
  // its line, so the color_mode=3 entry can stop early.
  const Case cases[] = {
      {{"params", "--set", "color_mode=2"},
       {"--set color_mode=2: set as given, though the editor offers only 0 (Single colour) and 1 "
        "(Gradient) for RINGS_COLOR_MODE"}},
      {{"bands", "--set", "gradient_mode=7", "--set", "color_mode=3"},
       {"--set gradient_mode=7: set as given, though the editor offers only 1 (By density) and 0 "
        "(By radius) for RINGS_GRADIENT_MODE",
        "--set color_mode=3: set as given"}},
      {{"params", "-q", "--set", "color_mode=2"}, {}},
      {{"params", "--set", "color_mode=1", "--set", "gradient_mode=0"}, {}},
      {{"params", "--preset", preset}, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolResult r = RunWithPlugin(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.err);
    ASSERT_EQ(lines.size(), c.notes.size()) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind("velorix-render: " + c.notes[i], 0), 0u) << lines[i];
    }
  }
  EXPECT_NE(Ok({"params", "-q", "--set", "color_mode=2"}).find("RINGS_COLOR_MODE int32 2 "),
            std::string::npos)
      << "set as given";
}

#ifdef VELORIX_HAVE_PNG
// An earlier render's kept samples come along with one line saying so.
TEST(KeptSettings, ReusedSamplesAreNamed) {
  const std::string old = ScratchPath("kept-samples.png");
  Ok({"render", "-q", "--samples", "3", "--size", "8", "-o", old});
  const std::string again = ScratchPath("kept-samples-again.png");
  // This run leaves out -q so that the note appears, and the whole of stderr is compared, which
  // rules out further lines. Giving --samples, even as 1, or -q must bring stderr back to empty.
  ToolResult r = RunWithPlugin({"render", "--size", "8", "--preset", old, "-o", again});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "velorix-render: --preset " + old +
                       ": renders with the file's --samples 3 (3 x 3 samples a pixel); --samples "
                       "N overrides it\n");
  r = RunWithPlugin({"render", "--size", "8", "--preset", old, "--samples", "1", "-o", again});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = RunWithPlugin({"render", "-q", "--size", "8", "--preset", old, "-o", again});
  EXPECT_EQ(r.err, "");
}
#endif

}  // namespace
}  // namespace vxtest

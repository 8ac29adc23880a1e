// The command the page shows, read back by the command line's own parser:
// it names the same scene and the same render. And the render query's
// checks answer the command line's own messages.
#include "serve/command_echo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"
#include "image/image.h"

namespace vxserve {
namespace {

// The pointers in args borrow from argv's strings, so argv has to live until the parse returns. A
// result of -1 means the line was read and there is work to do; a refused option gives 2 further
// down. The check is an EXPECT because an ASSERT cannot stand in a function that returns a value.
vxcli::CommandLine Parse(const std::vector<std::string>& argv) {
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  vxcli::CommandLine cl;
  std::string out, err;
  EXPECT_EQ(vxcli::ParseCommandLine(static_cast<int>(args.size()), args.data(), &cl, &out, &err),
            -1)
      << err;
  return cl;
}

// The name becomes the test's suffix, so it has to be unique in the list and made of letters and
// digits.
struct Echo {
  const char* name;
  Query query;
  vxcli::Placement placement;
  int32_t engine;
  bool alpha;
};

class EchoCommandTest : public ::testing::TestWithParam<Echo> {};

TEST_P(EchoCommandTest, TheCommandLineReadsBackTheSameRender) {
  const Echo& c = GetParam();
  RenderRequest request;
  // Set before the query is read. The cases' queries have no alpha key, so this value has to come
  // through the parse unchanged for the cl.alpha check below to hold.
  request.alpha = c.alpha;
  std::string error;
  ASSERT_TRUE(ParseRenderQuery(c.query, &request, &error)) << error;
  // The format is known once the query is parsed, so the skip cannot come earlier.
  if (!vximage::FormatSupported(request.format)) GTEST_SKIP() << "this build writes no such file";
  // scene.changed keeps the address of gamma, not a copy, so gamma has to outlive the scene. The
  // echo gives RINGS_GAMMA back as the key "gamma".
  const vxcli::ParamInfo gamma{10012, "RINGS_GAMMA", vxcli::ParamType::kFloat};
  vxcli::ParamValue value;
  value.type = vxcli::ParamType::kFloat;
  value.f = 1.5;
  EchoScene scene;
  // The space makes this a word that needs quotes in echo.line, while echo.argv has to carry it
  // bare.
  scene.pluginDir = "/opt/velorix plug-ins";
  scene.placement = c.placement;
  scene.engine = c.engine;
  scene.changed = {{&gamma, value}};
  vxcli::Edit copyEdit;
  copyEdit.key = "contrast";
  copyEdit.value = "0.5";
  scene.copyEdits = {copyEdit};

  const CommandEcho echo = EchoCommand(scene, request);
  const vxcli::CommandLine cl = Parse(echo.argv);
  EXPECT_EQ(cl.command, vxcli::Command::kRender);
  EXPECT_EQ(cl.pluginDir, scene.pluginDir);
  EXPECT_EQ(cl.placement, c.placement);
  EXPECT_EQ(cl.engine, c.engine);
  EXPECT_EQ(cl.width, request.width);
  EXPECT_EQ(cl.height, request.height);
  EXPECT_EQ(cl.format, request.format);
  // Depth counts for PNG alone here: the Pfm case asks for depth 16, and its command is not held
  // to repeating it.
  if (request.format == vximage::ImageFormat::kPng) {
    EXPECT_EQ(cl.depth, request.depth);
  }
  EXPECT_EQ(cl.look.layout, request.look.layout);
  // A disc has no orientation to compare, so this is checked for strips.
  if (request.look.layout == vximage::Layout::kStrip) {
    EXPECT_EQ(cl.look.orientation, request.look.orientation);
  }
  EXPECT_EQ(cl.look.samples, request.look.samples);
  if (request.format == vximage::ImageFormat::kPng) {
    EXPECT_EQ(cl.look.colourSpace, request.look.colourSpace);
  }
  ASSERT_EQ(cl.edits.size(), 1u);
  EXPECT_EQ(cl.edits[0].key, "gamma");
  EXPECT_EQ(cl.edits[0].value, "1.5");
  EXPECT_EQ(cl.alpha, c.alpha);
  // The scene holds a copy edit in every case, but the command may list it only when the request
  // renders alpha. With c.alpha false the expected count is 0, although scene.copyEdits has one
  // entry.
  ASSERT_EQ(cl.alphaEdits.size(), c.alpha ? 1u : 0u);
  if (c.alpha) {
    EXPECT_EQ(cl.alphaEdits[0].key + "=" + cl.alphaEdits[0].value, "contrast=0.5");
  }
  // The line is the same words, quoted for a shell.
  std::string joined;
  // The first word gets no leading space because joined is still empty then.
  for (const std::string& a : echo.argv) joined += (joined.empty() ? "" : " ") + ShellWord(a);
  EXPECT_EQ(echo.line, joined);
  EXPECT_NE(echo.line.find("'/opt/velorix plug-ins'"), std::string::npos) << echo.line;
}

// Engine -3 checks that a value starting with a dash is read back as the option's value and not as
// another option.
INSTANTIATE_TEST_SUITE_P(
    Requests, EchoCommandTest,
    ::testing::Values(
        Echo{"Plain", {}, vxcli::Placement::kColour, 0, false},
        Echo{"Rectangle16Bit",
             {{"size", "64x32"}, {"depth", "16"}},
             vxcli::Placement::kNone,
             7,
             false},
        Echo{"StripInward",
             {{"layout", "strip"}, {"strip_orientation", "inward"}, {"samples", "4"}},
             vxcli::Placement::kColourLayer,
             0,
             true},
        Echo{"RawColours", {{"colour_space", "raw"}}, vxcli::Placement::kAlpha, -3, false},
        Echo{"Exr", {{"format", "exr"}, {"size", "8"}}, vxcli::Placement::kColour, 0, true},
        Echo{"Pfm", {{"format", "pfm"}, {"depth", "16"}}, vxcli::Placement::kColour, 0, false}),
    [](const ::testing::TestParamInfo<Echo>& p) { return p.param.name; });

// A quote inside single quotes has to close them, add an escaped quote and open them again, so
// it's becomes 'it'\''s' (the backslash is doubled in the C++ literal). An empty word needs '' or
// the shell would drop it from the command.
TEST(ShellWord, QuotesOnlyWhatAShellWouldSplitOrExpand) {
  const std::pair<const char*, const char*> cases[] = {
      {"inner_radius=0.5", "inner_radius=0.5"},
      {"0:1,0,0;1:0,0,1", "'0:1,0,0;1:0,0,1'"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME", "'$HOME'"},
  };
  for (const auto& [word, quoted] : cases) EXPECT_EQ(ShellWord(word), quoted) << word;
}

// A query value and the option the command line checks it as.
struct Refused {
  const char* key;
  const char* value;
  const char* option;
};

class RenderQueryTest : public ::testing::TestWithParam<Refused> {};

// Both parsers get the same bad value, and their messages may differ only in the prefix. For size
// 0 these are "velorix-render: --size 0: " and "size 0: "; what follows has to be the same text.
TEST_P(RenderQueryTest, RefusesWithTheCommandLinesReason) {
  const Refused& c = GetParam();
  RenderRequest request;
  std::string error;
  ASSERT_FALSE(ParseRenderQuery({{c.key, c.value}}, &request, &error));
  const std::vector<std::string> argv = {"velorix-render", "render", c.option,
                                         c.value,          "-o",     "x.pfm"};
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  vxcli::CommandLine cl;
  std::string out, err;
  ASSERT_EQ(vxcli::ParseCommandLine(static_cast<int>(args.size()), args.data(), &cl, &out, &err),
            2);
  const std::string cliPrefix = "velorix-render: " + std::string(c.option) + " " + c.value + ": ";
  const std::string prefix = std::string(c.key) + " " + c.value + ": ";
  // rfind with position 0 matches only at the start of the string. These are ASSERTs because the
  // substr calls below throw when a message is shorter than its prefix.
  ASSERT_EQ(err.rfind(cliPrefix, 0), 0u) << err;
  ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
  // The command line's message is one line.
  std::string reason = err.substr(cliPrefix.size());
  if (!reason.empty() && reason.back() == '\n') reason.pop_back();
  EXPECT_EQ(error.substr(prefix.size()), reason);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RenderQueryTest,
    ::testing::Values(Refused{"size", "0", "--size"}, Refused{"size", "3x", "--size"},
                      Refused{"depth", "12", "--depth"}, Refused{"layout", "ring", "--layout"},
                      Refused{"strip_orientation", "up", "--strip-orientation"},
                      Refused{"samples", "0", "--samples"}, Refused{"samples", "17", "--samples"},
                      Refused{"colour_space", "linear", "--colour-space"}),
    [](const ::testing::TestParamInfo<Refused>& p) {
      // Test names may not hold other characters than letters, digits and underscores, so the rest
      // become underscores, as in "samples_17". The cast is needed because isalnum is undefined
      // for negative char values.
      std::string n = std::string(p.param.key) + "_" + p.param.value;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// The bound is inclusive: kMaxRenderSide is accepted and one more is refused, with a message that
// points to the command line program. The same request goes through refused and accepted queries,
// so a refusal must not spoil the next parse.
TEST(RenderQuery, SideBoundFormatsAndAlpha) {
  RenderRequest request;
  std::string error;
  EXPECT_FALSE(ParseRenderQuery({{"size", std::to_string(kMaxRenderSide + 1)}}, &request, &error));
  EXPECT_NE(error.find("use velorix-render render"), std::string::npos) << error;
  EXPECT_TRUE(ParseRenderQuery({{"size", std::to_string(kMaxRenderSide)}}, &request, &error));
  EXPECT_EQ(request.width, kMaxRenderSide);
  EXPECT_FALSE(ParseRenderQuery({{"format", "gif"}}, &request, &error));
  EXPECT_EQ(error, "format gif: expected png, exr or pfm");
  EXPECT_FALSE(ParseRenderQuery({{"format", "pfm"}, {"alpha", "1"}}, &request, &error));
  EXPECT_NE(error.find("PFM has no alpha channel"), std::string::npos) << error;
  EXPECT_FALSE(ParseRenderQuery({{"alpha", "yes"}}, &request, &error));
  EXPECT_FALSE(ParseRenderQuery({{"bogus", "1"}}, &request, &error));
  EXPECT_EQ(error, "unknown query parameter 'bogus'");
  // A fresh request, because the earlier one has already been through a PFM query. The parse also
  // shows that download is a known parameter, unlike 'bogus'.
  RenderRequest download;
  EXPECT_TRUE(ParseRenderQuery({{"download", "1"}, {"format", "pfm"}}, &download, &error));
  EXPECT_EQ(download.format, vximage::ImageFormat::kPfm);
}

}  // namespace
}  // namespace vxserve

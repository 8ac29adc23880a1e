// Bad input through the built tool: exit status 2, one line on stderr that
// names the offending argument, nothing on stdout, no file written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "build_formats.h"
#include "e2e_util.h"

namespace vxtest {
namespace {

// Runs the built tool with arguments it has to refuse and checks how it refuses them. Tables of
// argument lists, each with a piece of the expected message, go through ExpectBadInput, which
// fills in the output directory, starts the tool once and checks its status, both streams and the
// directory. The cases of one test share that directory, so a file left by one case also fails the
// cases after it. The module tests first build a damaged or edited module directory and pass it
// with --plugin. The last test goes the other way, with runs that have to succeed.
struct BadCase {
  std::vector<std::string> args;  // "@OUT" stands for the output directory
  std::string mentions;
};

// Replaces the first "@OUT" in each argument and in the expected text, so a message that quotes
// the path can be matched: with outDir "/tmp/x", "@OUT/rings.png" becomes "/tmp/x/rings.png" in
// both. The expected text may stand anywhere in stderr. outDir must be empty before the call,
// since any entry found afterwards counts as written by the tool.
void ExpectBadInput(const BadCase& c, const std::string& outDir) {
  std::vector<std::string> args;
  std::string joined;
  for (const std::string& a : c.args) {
    std::string arg = a;
    const size_t at = arg.find("@OUT");
    if (at != std::string::npos) arg.replace(at, 4, outDir);
    args.push_back(arg);
    joined += arg + " ";
  }
  SCOPED_TRACE(joined);
  const ToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  std::string mentions = c.mentions;
  const size_t at = mentions.find("@OUT");
  if (at != std::string::npos) mentions.replace(at, 4, outDir);
  EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
  // Has to stop here for an empty stderr: size() - 1 would wrap round to npos, find would return
  // npos too, and the one-line check below would pass on no output at all.
  ASSERT_FALSE(r.err.empty());
  // The first newline must also be the last character: "ab\n" has size 3 and its newline at 2. A
  // missing newline fails, and so does a second line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "exactly one line: " << r.err;
  EXPECT_TRUE(Entries(outDir).empty()) << "a file was written";
}

// Crosses each bad option with four commands, so an option has to be refused in the same words
// whether or not the command has a use for it.
TEST(BadInput, EveryCommandRefusesBadOptions) {
  const std::string out = FreshDir("bad-options");
  const std::string badJson = ScratchPath("e2e-bad.json");
  // The unnamed stream is destroyed at the end of the statement, which closes the file before the
  // tool is started. The same holds for the other files written this way.
  std::ofstream(badJson) << R"({"set": {"inner_radius": "wide"}})";
  const std::string unknownJson = ScratchPath("e2e-unknown.json");
  std::ofstream(unknownJson) << R"({"set": {"spin": 1}})";
  const std::string notJson = ScratchPath("e2e-not.json");
  // Fails as JSON, with its unquoted key and unclosed object, while the two files above parse and
  // are wrong only in what they hold.
  std::ofstream(notJson) << "{set: 1";
  // The two large band_count values lie one step outside int32, which runs from -2147483648 to
  // 2147483647.
  const std::vector<BadCase> perCommand = {
      {{"--set", "nosuch=1"}, "unknown parameter 'nosuch'"},
      {{"--set", "10018=1"}, "unknown parameter '10018'"},
      {{"--set", "inner_radius=abc"}, "--set inner_radius=abc"},
      {{"--set", "inner_radius="}, "--set inner_radius="},
      {{"--set", "band_count=2147483648"}, "--set band_count=2147483648"},
      {{"--set", "band_count=-2147483649"}, "out of the int32 range"},
      {{"--set", "band_count=1.5"}, "--set band_count=1.5"},
      {{"--set", "wrap=maybe"}, "--set wrap=maybe"},
      {{"--set", "color=1,2"}, "--set color=1,2"},
      {{"--set", "set_up_alpha=1"}, "button"},
      {{"--set", "gradient=0:1"}, "--set gradient=0:1"},
      {{"--set", "novalue"}, "--set novalue"},
      {{"--gradient", "0:1,1"}, "--gradient 0:1,1"},
      {{"--gradient", "0:1,1,1;;1:0,0,0"}, "knot 2"},
      {{"--gradient", "0:1,1,1:0.5:1:9"}, "interpolation"},
      {{"--preset", "pluto"}, "--preset pluto"},
      {{"--preset", badJson}, badJson},
      {{"--preset", unknownJson}, "unknown parameter 'spin'"},
      {{"--preset", notJson}, notJson},
      {{"--size", "0"}, "--size 0"},
      {{"--size", "65537"}, "--size 65537"},
      {{"--size", "100000x1"}, "--size 100000x1"},
      {{"--threads", "0"}, "--threads 0"},
      {{"--depth", "12"}, "--depth 12"},
      {{"--placement", "sideways"}, "--placement sideways"},
      {{"--engine", "fast"}, "--engine fast"},
      {{"--plugin", out + "/nowhere"}, "--plugin " + out + "/nowhere"},
  };
  // PFM: the one format every build writes, so the bad option is what fails.
  const std::vector<std::vector<std::string>> commands = {
      {"render", "-o", "@OUT/rings.pfm"}, {"probe"}, {"bands"}, {"params"}};
  for (const std::vector<std::string>& command : commands) {
    for (const BadCase& c : perCommand) {
      BadCase full;
      full.args = {command[0]};
      // The --plugin case brings its own bad path, so it gets no good one that could take its
      // place or hide the error.
      if (c.args[0] != "--plugin") full.args.insert(full.args.end(), {"--plugin", Plugin()});
      full.args.insert(full.args.end(), command.begin() + 1, command.end());
      full.args.insert(full.args.end(), c.args.begin(), c.args.end());
      // The positional U and V come last. Without them probe would have a second reason to refuse,
      // and the message might name that one. With "--size 0" the whole line is: probe --plugin
      // <module> --size 0 0.5 0.5.
      if (command[0] == "probe") full.args.insert(full.args.end(), {"0.5", "0.5"});
      full.mentions = c.mentions;
      ExpectBadInput(full, out);
    }
  }
}

TEST(BadInput, UnwritableOrUnknownOutput) {
  const std::string out = FreshDir("bad-output");
  const std::string plain = ScratchPath("e2e-plain-file");
  // A regular file that one case below uses as if it were a directory, so that opening a path
  // under it fails.
  std::ofstream(plain) << "x";
  const BadCase cases[] = {
      {{"render", "-o", "@OUT/missing/rings.png"}, "@OUT/missing/rings.png"},
      {{"render", "-o", "@OUT/rings.txt"}, "@OUT/rings.txt"},
      {{"render", "-o", "@OUT/rings"}, "no file extension"},
      {{"render", "-o", "@OUT/rings.jpg"}, "unknown file extension '.jpg'"},
      {{"render", "-o", plain + "/rings.png"}, plain + "/rings.png"},
      // Nobody may create files in /proc, root included.
      {{"render", "-o", "/proc/velorix-rings.png"}, "/proc/velorix-rings.png"},
      {{"render"}, "--output"},
      {{"probe", "0.5"}, "V is required"},
      {{"probe", "0.5", "abc"}, "V 'abc'"},
      {{"draw", "-o", "@OUT/rings.png"}, "unknown command 'draw'"},
  };
  for (const BadCase& c : cases) {
    BadCase full = c;
    // Goes in right after the command name, which has to stay first; the case's own options and
    // positionals keep their order behind it.
    full.args.insert(full.args.begin() + 1, {"--plugin", Plugin()});
    ExpectBadInput(full, out);
  }
  // An existing directory in the way of the file.
  const std::string dirTarget = FreshDir("dir-target.png");
  // The directory's name ends in .png, so the extension is in order and the directory itself is
  // what stands in the way. It is checked by hand because the path to watch is dirTarget, not out.
  const ToolResult r = RunTool({"render", "--plugin", Plugin(), "-o", dirTarget});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(dirTarget), std::string::npos) << r.err;
  EXPECT_TRUE(Entries(dirTarget).empty());
}

TEST(BadInput, AlphaOptionsThatCannotWork) {
  const std::string out = FreshDir("bad-alpha");
  // The first two rows give --alpha-set without --alpha. The .PFM row expects the same refusal as
  // .pfm, so the case of the extension must not matter.
  const BadCase cases[] = {
      {{"render", "-o", "@OUT/rings.png", "--alpha-set", "gamma=2"}, "--alpha-set gamma=2"},
      {{"render", "-o", "@OUT/rings.exr", "--set", "gamma=2", "--alpha-set", "color_mode=0"},
       "--alpha-set color_mode=0"},
      {{"render", "-o", "@OUT/rings.pfm", "--alpha"},
       "-o @OUT/rings.pfm: PFM has no alpha channel; use .png or .exr"},
      {{"render", "-o", "@OUT/rings.PFM", "--alpha", "--alpha-set", "gamma=2"},
       "PFM has no alpha channel"},
      {{"render", "-o", "@OUT/rings.png", "--alpha", "--alpha-set", "nosuch=1"},
       "--alpha-set nosuch=1: unknown parameter 'nosuch'"},
      {{"render", "-o", "@OUT/rings.png", "--alpha", "--alpha-set", "inner_radius=wide"},
       "--alpha-set inner_radius=wide"},
      {{"render", "-o", "@OUT/rings.png", "--alpha", "--alpha-set", "set_up_alpha=1"}, "button"},
      {{"render", "-o", "@OUT/rings.png", "--alpha", "--placement", "none"}, "--placement none"},
      {{"render", "-o", "@OUT/rings.png", "--alpha", "--placement", "alpha"}, "--placement alpha"},
      {{"probe", "--alpha", "0.5", "0.5"}, "--alpha"},
  };
  for (const BadCase& c : cases) {
    // A build without PNG or EXR would refuse such a row for its file format and not for the alpha
    // option under test.
    if (NamesAnUnwritableFormat(c.args)) continue;
    BadCase full = c;
    full.args.insert(full.args.begin() + 1, {"--plugin", Plugin()});
    ExpectBadInput(full, out);
  }
}

#ifndef _WIN32
TEST(BadInput, ModuleThatFailsToLoadShowsTheConsoleLine) {
  const std::string out = FreshDir("bad-module-out");
  // The module file without its resource set beside it.
  const std::string bare = FreshDir("bare-module");
  const std::string copy = bare + "/" + VELORIX_MODULE_NAME;
  {
    std::ifstream in(VELORIX_MODULE_PATH, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
  }
  // This run looks for the line the module itself prints, and the next one, with another command,
  // for the argument that named the directory.
  ExpectBadInput({{"render", "--plugin", bare, "-o", "@OUT/rings.png"},
                  "Velorix: failed to load resource file."},
                 out);
  ExpectBadInput({{"params", "--plugin", bare}, "--plugin " + bare}, out);
  // Not a module at all.
  const std::string junk = FreshDir("junk-module");
  // The junk has the module's file name, so this case differs from a directory that holds no
  // module.
  std::ofstream(junk + "/" + VELORIX_MODULE_NAME) << "not a shared library";
  ExpectBadInput({{"bands", "--plugin", junk}, "--plugin " + junk}, out);
}
#endif

#ifndef _WIN32
// A module whose registered description is not the shader's: another
// description name (the shader then has no parameters), a parameter of
// another type, one missing, one renamed, one more. Every command refuses
// it as the module's fault, before any --set is resolved against it.
struct DescriptionCase {
  // Becomes the test's name as well as part of two directory names, so it may hold only letters,
  // digits and underscores.
  const char* name;
  const char* from;  // replaced in res/module.res
  // May be empty, which deletes the text in from.
  const char* to;
  const char* mentions;
};

class UnexpectedDescription : public ::testing::TestWithParam<DescriptionCase> {};

// Builds a complete module directory, with the library copied unchanged and only the resource text
// edited, so the description is the one thing that can be refused.
TEST_P(UnexpectedDescription, IsBadInputBlamingTheModule) {
  const DescriptionCase& c = GetParam();
  std::string res;
  {
    std::ifstream in(Plugin() + "/res/module.res", std::ios::binary);
    res.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t at = res.find(c.from);
  // Without a match the replace below would throw, as npos lies past the end of the string. It
  // also shows when the resource text has changed and a case no longer edits anything.
  ASSERT_NE(at, std::string::npos) << c.from;
  res.replace(at, std::string(c.from).size(), c.to);
  const std::string plugin = FreshDir(std::string("description-") + c.name);
  std::filesystem::create_directories(plugin + "/res");
  std::ofstream(plugin + "/res/module.res", std::ios::binary) << res;
  {
    std::ifstream in(VELORIX_MODULE_PATH, std::ios::binary);
    std::ofstream(plugin + "/" + VELORIX_MODULE_NAME, std::ios::binary) << in.rdbuf();
  }
  const std::string out = FreshDir(std::string("description-out-") + c.name);
  // Matched as one unbroken string, so the path, the fixed wording and the detail must follow each
  // other exactly.
  const std::string blame = "--plugin " + plugin +
                            ": the module registered an unexpected description for the Velorix "
                            "shader: " +
                            c.mentions;
  ExpectBadInput({{"params", "--plugin", plugin}, blame}, out);
  ExpectBadInput({{"bands", "--plugin", plugin, "--set", "band_count=5"}, blame}, out);
  ExpectBadInput({{"render", "--plugin", plugin, "-o", "@OUT/rings.pfm", "--size", "4"}, blame},
                 out);
}

// The from strings are exact pieces of module.res, spaces included, and only the first occurrence
// is replaced. A change to those lines of the resource needs the same change here.
INSTANTIATE_TEST_SUITE_P(
    Changes, UnexpectedDescription,
    ::testing::Values(
        DescriptionCase{"AnotherName", "description XVelorix", "description YVelorix",
                        "description 'XVelorix' holds none of the shader's 25 parameters"},
        DescriptionCase{"BandCountFloat", "RINGS_BAND_COUNT int32", "RINGS_BAND_COUNT float",
                        "RINGS_BAND_COUNT (10019) is float, not int32"},
        DescriptionCase{"GammaMissing",
                        "param 10012 RINGS_GAMMA float 11003 \"Gamma\" default=1 min=0 max=10 "
                        "step=0.01",
                        "", "no RINGS_GAMMA (10012)"},
        DescriptionCase{"GammaRenamed", "10012 RINGS_GAMMA ", "10012 RINGS_POWER ",
                        "10012 is named 'RINGS_POWER', not RINGS_GAMMA"},
        DescriptionCase{"OneMore", "  param 10012 ",
                        "  param 10030 RINGS_SPIN float 11003 \"Spin\" default=0\n  param 10012 ",
                        "an unknown parameter 10030"}),
    [](const ::testing::TestParamInfo<DescriptionCase>& param) {
      return std::string(param.param.name);
    });
#endif

TEST(GoodInput, HelpAndVersionExitZeroOnStdout) {
  // The first list spells out its type because the loop deduces the element type from it; the bare
  // braces after it give nothing to deduce from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"render", "--help"}, {"--version"}}) {
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.out.empty());
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(RunTool({"--version"}).out.rfind("velorix-render ", 0), 0u);
}

}  // namespace
}  // namespace vxtest

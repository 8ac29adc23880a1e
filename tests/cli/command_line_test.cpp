/*
 * Checks how the tool's arguments become a CommandLine, or a message and an exit status. Parse
 * runs ParseCommandLine in process and gathers the status, the parsed values and both output
 * texts, so no case starts the tool or renders an image. Status -1 means that the command should
 * run, 0 that help or the version was the answer, and kExitBadInput that the arguments were
 * refused. Tables of cases pair arguments with the text or value expected, and those whose output
 * format this build cannot write are skipped. Preset files used by the cases are written to
 * scratch paths first.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <fstream>

#include "build_formats.h"
#include "scratch_dir.h"

namespace vxcli {

using vximage::ColourSpace;
using vximage::ExrSupported;
using vximage::ImageFormat;
using vximage::Layout;
using vximage::Placement;
using vximage::PngSupported;
using vximage::StripOrientation;

namespace {

// Everything one call produced. The values in cl are worth reading only when status is -1, which
// is why the cases assert it before they look further.
struct Parsed {
  int status;
  CommandLine cl;
  std::string out, err;
};

// Takes the arguments without the program name, which it puts in front itself, as argv[0] would
// be.
Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "velorix-render");
  std::vector<const char*> argv;
  // The pointers refer to the strings in args, so they are taken only after the insertion, which
  // may move the strings. No null pointer ends the array; the count passed along bounds it.
  for (const std::string& a : args) argv.push_back(a.c_str());
  Parsed p;
  p.status = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &p.cl, &p.out, &p.err);
  return p;
}

// One valid line for render, probe, bands and params each. The render line gives only an output,
// so the other values checked there are the defaults.
TEST(ParseCommandLine, TheFourCommands) {
  // A build without libpng (a cross build) refuses .png outputs.
  const std::string rings = PngSupported() ? "rings.png" : "rings.pfm";
  Parsed p = Parse({"render", "-o", rings});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.command, Command::kRender);
  EXPECT_EQ(p.cl.output, rings);
  EXPECT_EQ(p.cl.width, 1024);
  EXPECT_EQ(p.cl.height, 1024);
  EXPECT_EQ(p.cl.threads, 0);
  EXPECT_EQ(p.cl.depth, 8);
  EXPECT_EQ(p.cl.placement, Placement::kColour);
  EXPECT_EQ(p.cl.engine, 0);

  // The -0.5 has to be read as the coordinate V although it starts like an option; W was not given
  // and is 0.
  p = Parse({"probe", "0.25", "-0.5"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.command, Command::kProbe);
  EXPECT_EQ(p.cl.u, 0.25);
  EXPECT_EQ(p.cl.v, -0.5);
  EXPECT_EQ(p.cl.w, 0.0);

  // Not a number is a valid coordinate here; isnan is needed because NaN compares unequal even to
  // itself.
  p = Parse({"probe", "1", "0.5", "nan"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_TRUE(std::isnan(p.cl.w));

  // bands takes image options too, although its help does not list them.
  p = Parse({"bands", "--size", "16x8", "--threads", "3", "--quiet"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.command, Command::kBands);
  EXPECT_EQ(p.cl.width, 16);
  EXPECT_EQ(p.cl.height, 8);
  EXPECT_EQ(p.cl.threads, 3);
  EXPECT_TRUE(p.cl.quiet);

  p = Parse({"params", "--engine", "1023342", "--placement", "colour-layer", "--plugin", "/x"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.command, Command::kParams);
  EXPECT_EQ(p.cl.engine, 1023342);
  EXPECT_EQ(p.cl.placement, Placement::kColourLayer);
  EXPECT_EQ(p.cl.pluginDir, "/x");
}

// Edits apply in sequence, so a later one must come later in the list whichever option it came
// from. Here --set gives entry 0, the preset file entries 1 and 2 in the file's order, --gradient
// entry 3, --set= entry 4, and saturn the entries from 5 on. The coordinates stand between the
// options to show that they do not disturb the order.
TEST(ParseCommandLine, EditsKeepCommandLineOrderAcrossOptions) {
  const std::string preset = vxtest::ScratchPath("order.json");
  // The unnamed stream is closed at the end of the statement, so Parse finds the complete file.
  std::ofstream(preset) << R"({"set": {"gamma": 3, "inner_radius": 0.1}})";
  Parsed p = Parse({"probe", "--set", "gamma=1", "--preset", preset, "--gradient", "0:1,1,1", "0.5",
                    "--set=inner_radius=0.2", "0.5", "--preset", "saturn"});
  ASSERT_EQ(p.status, -1) << p.err;
  const std::vector<Edit>& e = p.cl.edits;
  // Asserted before the indexing below; the count is a lower bound because the number of edits in
  // saturn is not this test's concern.
  ASSERT_GE(e.size(), 6u);
  EXPECT_EQ(e[0].key, "gamma");
  EXPECT_EQ(e[0].value, "1");
  EXPECT_EQ(e[1].key, "gamma");
  EXPECT_EQ(e[1].value, "3");
  EXPECT_EQ(e[2].key, "inner_radius");
  // Compared as a number because the text made from a JSON number need not be spelled as in the
  // file.
  double radius = 0.0;
  ASSERT_TRUE(ParseFloat(e[2].value, &radius)) << e[2].value;
  EXPECT_EQ(radius, 0.1);
  EXPECT_EQ(e[3].kind, Edit::Kind::kGradient);
  EXPECT_EQ(e[3].knots.size(), 1u);
  EXPECT_EQ(e[4].key, "inner_radius");
  EXPECT_EQ(e[4].value, "0.2");
  // The source text tells later messages which argument an edit came from.
  EXPECT_NE(e[5].source.find("--preset saturn"), std::string::npos);
  EXPECT_EQ(p.cl.u, 0.5);
  EXPECT_EQ(p.cl.v, 0.5);
}

// The scene merges field by field: the file names only a colour, so the radius 60268 / 136780,
// about 0.4406, remains from saturn while the colour becomes the file's.
TEST(ParseCommandLine, PresetsPlanetTheLastOneWinningEachField) {
  const std::string file = vxtest::ScratchPath("planet.json");
  std::ofstream(file) << R"({"scene": {"planet_colour": [1, 0, 0]}})";
  Parsed p = Parse({"serve", "--preset", "saturn", "--preset", file});
  ASSERT_EQ(p.status, -1) << p.err;
  // value_or turns a missing field into a plain mismatch instead of an access to an empty
  // optional.
  EXPECT_DOUBLE_EQ(p.cl.presetScene.planetRadius.value_or(0), 60268.0 / 136780.0);
  EXPECT_EQ(p.cl.presetScene.planetColour.value_or(std::array<double, 3>{}),
            (std::array<double, 3>{1, 0, 0}));
  // A preset without a planet leaves the field empty rather than giving it a radius of 0.
  EXPECT_FALSE(Parse({"serve", "--preset", "banded"}).cl.presetScene.planetRadius);
}

TEST(ParseCommandLine, AlphaAndItsOwnEdits) {
  const std::string help = Parse({"render", "--help"}).out;
  for (const char* word :
       {"--alpha", "--alpha-set", "0.2126 R + 0.7152 G + 0.0722 B", "[0, 1]", "NaN as 0"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }

  // --alpha needs an output with an alpha channel, PNG or OpenEXR.
  if (!PngSupported() && !ExrSupported()) GTEST_SKIP() << "this build writes PFM only";
  // Prefers OpenEXR when the build has it, so that one of the two formats with an alpha channel is
  // used on each build that gets this far.
  const std::string rgba = ExrSupported() ? "rings.exr" : "rings.png";
  Parsed p = Parse({"render", "-o", rgba});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_FALSE(p.cl.alpha);
  EXPECT_TRUE(p.cl.alphaEdits.empty());

  // Both spellings of --alpha-set appear. In the joined one the name and value are split after the
  // option's own equals sign: brightness=-0.5 gives the key brightness and the value -0.5, sign
  // included.
  p = Parse({"render", "--alpha", "--set", "gamma=2", "--alpha-set", "color_mode=0", "-o", rgba,
             "--alpha-set=brightness=-0.5", "--placement", "colour-layer"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_TRUE(p.cl.alpha);
  EXPECT_EQ(p.cl.format, ExrSupported() ? ImageFormat::kExr : ImageFormat::kPng);
  // --alpha-set is kept apart from the shader's own edits.
  ASSERT_EQ(p.cl.edits.size(), 1u);
  EXPECT_EQ(p.cl.edits[0].key, "gamma");
  ASSERT_EQ(p.cl.alphaEdits.size(), 2u);
  EXPECT_EQ(p.cl.alphaEdits[0].key, "color_mode");
  EXPECT_EQ(p.cl.alphaEdits[0].value, "0");
  // The source is written with a space, the form in which messages quote the option.
  EXPECT_EQ(p.cl.alphaEdits[0].source, "--alpha-set color_mode=0");
  EXPECT_EQ(p.cl.alphaEdits[1].key, "brightness");
  EXPECT_EQ(p.cl.alphaEdits[1].value, "-0.5");
  EXPECT_EQ(p.cl.placement, Placement::kColourLayer);
}

// Help is a successful answer: status 0 with the text on standard output and nothing on standard
// error, also for probe without its required coordinates.
TEST(ParseCommandLine, HelpAndVersionGoToStandardOutput) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "--help"}, {"probe", "-h"}, {"params", "--help"}}) {
    Parsed p = Parse(args);
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.out.find("--set"), std::string::npos) << p.out;
    EXPECT_TRUE(p.err.empty());
  }
  Parsed top = Parse({"--help"});
  EXPECT_EQ(top.status, 0);
  for (const char* word : {"render [OPTIONS] -o FILE", "probe  [OPTIONS] U V [W]", "bands",
                           "params", "COMMAND --help"}) {
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  }
  Parsed v = Parse({"--version"});
  EXPECT_EQ(v.status, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(v.out.rfind("velorix-render ", 0), 0u) << v.out;
  EXPECT_NE(Parse({"render", "--help"}).out.find("saturn"), std::string::npos);
  // probe names its coordinates and says what they mean.
  const std::string probe = Parse({"probe", "--help"}).out;
  for (const char* word :
       {"Usage: probe [OPTIONS] U V [W]", "0 at its left edge", "0 at its top row",
        "sqrt((2U - 1)^2 + (2V - 1)^2)", "U = 0.5 + 0.5 R"}) {
    EXPECT_NE(probe.find(word), std::string::npos) << word << "\n" << probe;
  }
  // The help has to name U, V and W one by one, not under a collective placeholder.
  EXPECT_EQ(probe.find("coords"), std::string::npos) << probe;
  EXPECT_NE(top.out.find("preset NAME|FILE"), std::string::npos) << top.out;
  EXPECT_NE(Parse({"preset", "--help"}).out.find("Usage: preset [OPTIONS] NAME"),
            std::string::npos);
}

// The three likeliest slips get a message that names the fix, on one line.
TEST(ParseCommandLine, MistakesGetTheFixNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Each entry is a command line and the complete message after the program's name. The groups are
  // misspelled options with and without a near match, options before the command, NAME=VALUE
  // written as two words, options that belong to another command, and odd option names. In the
  // corrected line, an argument with a space comes back quoted, so that it can be pasted into a
  // shell; an escape character comes back as visible text.
  const Case cases[] = {
      {{"render", "--szie", "512", "-o", "x.pfm"},
       "render: unknown option --szie; did you mean --size?"},
      {{"probe", "--presett", "saturn", "0.5", "0.5"},
       "probe: unknown option --presett; did you mean --preset?"},
      {{"serve", "--prot", "9000"}, "serve: unknown option --prot; did you mean --port?"},
      {{"render", "-o", "x.pfm", "--samples=4", "--layuot=strip"},
       "render: unknown option --layuot; did you mean --layout?"},
      {{"bands", "--zzzzzz"},
       "bands: unknown option --zzzzzz (its options: velorix-render bands --help)"},
      {{"--size", "512", "render", "-o", "x.pfm"},
       "options go after the command: velorix-render render --size 512 -o x.pfm"},
      {{"-q", "--set", "gamma=2", "bands"},
       "options go after the command: velorix-render bands -q --set gamma=2"},
      {{"--preset", "my file.json", "params"},
       "options go after the command: velorix-render params --preset 'my file.json'"},
      {{"render", "-o", "x.pfm", "--set", "inner_radius", "0.4"},
       "--set inner_radius 0.4: write NAME=VALUE (--set inner_radius=0.4)"},
      {{"render", "-o", "x.pfm", "--set", "inner_radius", "-q"},
       "--set inner_radius: write NAME=VALUE (--set inner_radius=VALUE)"},
      {{"render", "-o", "x.png", "--alpha", "--alpha-set", "gamma", "2"},
       "--alpha-set gamma 2: write NAME=VALUE (--alpha-set gamma=2)"},
      {{"bands", "--set=novalue"}, "--set novalue: write NAME=VALUE"},
      {{"probe", "--alpha", "0.5", "0.5"}, "probe: unknown option --alpha (an option of render)"},
      {{"bands", "--port", "80"}, "bands: unknown option --port (an option of serve)"},
      {{"params", "-o", "x.png"}, "params: unknown option -o (an option of render)"},
      {{"render", "-o", "x.pfm", "-x"},
       "render: unknown option -x (its options: velorix-render render --help)"},
      {{"render", "-o", "x.pfm", "---"},
       "render: unknown option --- (its options: velorix-render render --help)"},
      {{"render", "-o", "x.pfm", "--\x1b[2J"},
       "render: unknown option --\\u001b[2J (its options: velorix-render render --help)"},
      // An option the help leaves out, still named when its value is missing.
      {{"probe", "0.5", "0.5", "--threads"}, "--threads: 1 required N missing"},
  };
  for (const Case& c : cases) {
    // Without the format, such a line would fail on the output name first, with a different
    // message.
    if (vxtest::NamesAnUnwritableFormat(c.args)) continue;
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.status, kExitBadInput);
    // Compares the whole message, so stray text or a second line fails as well.
    EXPECT_EQ(p.err, std::string("velorix-render: ") + c.says);
    EXPECT_TRUE(p.out.empty());
  }
}

// Each command's help lists what it uses, and every help states the exit
// statuses; options that do nothing for a command are still taken.
TEST(ParseCommandLine, HelpListsWhatTheCommandUses) {
  // Pairs a command's help call with what has to be listed in it; quiet is a phrase expected on
  // the line of the -q option.
  struct Case {
    std::vector<std::string> help;
    bool image;  // --size, --depth and --threads do something
    const char* quiet;
  };
  const Case cases[] = {
      {{"render", "--help"}, true, "no progress output"},
      {{"serve", "--help"}, true, "changes nothing"},
      {{"probe", "--help"}, false, "no notes on values without effect"},
      {{"bands", "--help"}, false, "outside the editor's choices"},
      {{"params", "--help"}, false, "outside the editor's choices"},
      {{"preset", "--help"}, false, "outside the editor's choices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.help[0]);
    const Parsed p = Parse(c.help);
    ASSERT_EQ(p.status, 0);
    for (const char* option : {"--size", "--depth", "--threads"}) {
      // Compares presence with the flag, so an option listed where it does nothing fails just as a
      // missing one does.
      EXPECT_EQ(p.out.find(option) != std::string::npos, c.image) << option << "\n" << p.out;
    }
    const size_t quiet = p.out.find("-q,--quiet");
    ASSERT_NE(quiet, std::string::npos) << p.out;
    // Cuts out the text from the option up to the end of its line, so the phrase must stand in
    // that line and not merely somewhere in the help.
    EXPECT_NE(p.out.substr(quiet, p.out.find('\n', quiet) - quiet).find(c.quiet), std::string::npos)
        << p.out;
    EXPECT_NE(p.out.find("128 + N ended by signal N"), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("130 interrupted"), std::string::npos) << p.out;
  }
  const std::string top = Parse({"--help"}).out;
  EXPECT_NE(top.find("128 + N ended by signal N"), std::string::npos) << top;
  for (const char* command : {"render", "probe", "bands", "params", "preset", "serve"}) {
    // Each command once: a line of the command list, and no second list.
    const std::string line = std::string("\n  velorix-render ") + command + " ";
    size_t count = 0;
    // Each search starts one character past the previous hit. The line break before and the space
    // after the name keep a command from matching inside another word.
    for (size_t at = top.find(line); at != std::string::npos; at = top.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << command << "\n" << top;
    EXPECT_EQ(top.find(std::string("\n  ") + command + " "), std::string::npos) << top;
  }
  // These three options are absent from the help of probe but are still accepted, so one set of
  // options can be passed to several commands.
  const Parsed probe =
      Parse({"probe", "--size", "8", "--threads", "2", "--depth", "16", "0.5", "0.5"});
  EXPECT_EQ(probe.status, -1) << probe.err;
}

// A preset file's kept samples multiply a render's cost: one note, unless
// the command line gives --samples or the preset names none.
TEST(ParseCommandLine, KeptSamplesAreNamed) {
  // The two files differ only in the count. Four samples mean 4 x 4 = 16 per pixel, which deserves
  // a note; one sample is the default and costs nothing extra.
  const std::string file = vxtest::ScratchPath("kept-samples.json");
  std::ofstream(file) << R"({"render": {"samples": 4}})";
  const std::string one = vxtest::ScratchPath("kept-one-sample.json");
  std::ofstream(one) << R"({"render": {"samples": 1}})";
  struct Case {
    std::vector<std::string> args;
    size_t notes;
  };
  // The second entry shows that a named preset after the file does not reset its count. The third
  // gives the same number on the command line, and stating it there is enough to drop the note.
  // The last has a command that renders no image.
  const Case cases[] = {
      {{"render", "-o", "x.pfm", "--preset", file}, 1},
      {{"render", "-o", "x.pfm", "--preset", file, "--preset", "saturn"}, 1},
      {{"render", "-o", "x.pfm", "--preset", file, "--samples", "4"}, 0},
      {{"render", "-o", "x.pfm", "--preset", one}, 0},
      {{"render", "-o", "x.pfm", "--preset", "saturn"}, 0},
      {{"probe", "--preset", file, "0.5", "0.5"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    const Parsed p = Parse(c.args);
    ASSERT_EQ(p.status, -1) << p.err;
    // Asserted first because the text check below reads entry 0.
    ASSERT_EQ(p.cl.notes.size(), c.notes);
    if (c.notes == 1) {
      EXPECT_EQ(p.cl.notes[0], "--preset " + file +
                                   ": renders with the file's --samples 4 (4 x 4 samples a pixel); "
                                   "--samples N overrides it");
    }
  }
}

// preset NAME: the preset first, the options over it, the copy's edits and
// the render block kept apart.
TEST(ParseCommandLine, PresetCommand) {
  const std::string file = vxtest::ScratchPath("cl-preset.json");
  std::ofstream(file) << R"({"set": {"gamma": 2}, "alpha": {"set": {"contrast": 0}},
                           "render": {"samples": 3}})";
  // The preset named as the command's argument supplies the first edits, gamma 2, then --set adds
  // gamma 4, and saturn's edits follow. The alpha block goes to the list of its own.
  Parsed p = Parse({"preset", file, "--set", "gamma=4", "--preset", "saturn"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.command, Command::kPreset);
  EXPECT_EQ(p.cl.presetName, file);
  ASSERT_GE(p.cl.edits.size(), 3u);
  EXPECT_EQ(p.cl.edits[0].key, "gamma");
  EXPECT_EQ(p.cl.edits[1].value, "4");
  // The flag for the copy must not leak into the shader's own edits, or the two lists would be
  // mixed up.
  for (const Edit& e : p.cl.edits) EXPECT_FALSE(e.alphaCopy);
  ASSERT_GE(p.cl.alphaEdits.size(), 2u);
  EXPECT_EQ(p.cl.alphaEdits[0].key, "contrast") << "the file's, then saturn's";
  EXPECT_EQ(p.cl.alphaEdits[1].kind, Edit::Kind::kGradient);
  EXPECT_EQ(p.cl.presetLook.samples, 3) << "a named preset leaves the look alone";
  // render: the presets' alpha edits go before --alpha-set.
  if (PngSupported()) {
    // The preset stands last on this line, yet its contrast edit comes before the --alpha-set
    // edit, so an explicit --alpha-set has the last word over a preset.
    p = Parse({"render", "-o", "x.png", "--alpha", "--alpha-set", "gamma=1", "--preset", file});
    ASSERT_EQ(p.status, -1) << p.err;
    ASSERT_EQ(p.cl.alphaEdits.size(), 2u);
    EXPECT_EQ(p.cl.alphaEdits[0].key, "contrast");
    EXPECT_EQ(p.cl.alphaEdits[1].source, "--alpha-set gamma=1");
    EXPECT_TRUE(p.cl.alphaEdits[1].noteIfIdle);
  }
  // An unknown preset name and a missing one are both bad input.
  EXPECT_EQ(Parse({"preset", "pluto"}).status, 2);
  EXPECT_EQ(Parse({"preset"}).status, 2);
}

// Covers refusals whose exact wording is left free: the message has to contain the given fragment,
// which names the argument at fault.
TEST(ParseCommandLine, BadInputIsStatusTwoWithTheArgumentNamed) {
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  // The first entry has no arguments at all, only the program name. Later ones cover missing and
  // surplus positionals, numbers out of range or not numbers, unknown choices, and combinations
  // that --alpha does not allow: an output without an alpha channel, and a placement of none or
  // alpha.
  const Case cases[] = {
      {{}, "subcommand"},
      {{"draw"}, "unknown command 'draw'"},
      {{"render"}, "--output"},
      {{"render", "-o", "rings.txt"}, "rings.txt"},
      {{"render", "-o", "rings"}, "rings"},
      {{"probe", "0.5"}, "V is required"},
      {{"probe", "0.5", "0.5", "0", "1"}, "not expected: 1"},
      {{"probe", "x", "0.5"}, "U 'x'"},
      {{"probe", "0.5", "0.5", "1,0"}, "W '1,0'"},
      {{"bands", "--size", "0"}, "--size 0"},
      {{"bands", "--size", "65537"}, "--size 65537"},
      {{"bands", "--size", "10x0"}, "--size 10x0"},
      {{"bands", "--size", "big"}, "--size big"},
      {{"bands", "--threads", "0"}, "--threads 0"},
      {{"bands", "--threads", "many"}, "--threads many"},
      {{"bands", "--depth", "12"}, "--depth 12"},
      {{"bands", "--engine", "x"}, "--engine x"},
      {{"bands", "--placement", "sideways"}, "--placement sideways"},
      {{"bands", "--set", "novalue"}, "--set novalue"},
      {{"bands", "--gradient", "0:1,1"}, "--gradient 0:1,1"},
      {{"bands", "--gradient", ""}, "--gradient"},
      {{"bands", "--preset", "pluto"}, "--preset pluto"},
      {{"bands", "--bogus"}, "--bogus"},
      {{"render", "-o", "rings.png", "--alpha-set", "gamma=2"}, "--alpha-set gamma=2"},
      {{"render", "-o", "rings.png", "--alpha", "--alpha-set", "gamma"}, "--alpha-set gamma"},
      {{"render", "-o", "rings.pfm", "--alpha"}, "-o rings.pfm: PFM has no alpha channel"},
      {{"render", "-o", "rings.png", "--alpha", "--placement", "none"}, "--placement none"},
      {{"render", "-o", "rings.png", "--alpha", "--placement", "alpha"}, "--placement alpha"},
      {{"probe", "--alpha", "0.5", "0.5"}, "--alpha"},
      {{"params", "--alpha-set", "gamma=2"}, "--alpha-set"},
  };
  for (const Case& c : cases) {
    if (vxtest::NamesAnUnwritableFormat(c.args)) continue;
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.status, kExitBadInput);
    EXPECT_NE(p.err.find(c.mentions), std::string::npos) << p.err;
    // The error is one line without a final line break, so what prints it has to add one.
    EXPECT_EQ(p.err.find('\n'), std::string::npos) << "one line";
    EXPECT_TRUE(p.out.empty());
  }
}

// Every option that takes a value refuses an empty one under every command,
// instead of running with its default.
struct EmptyValue {
  // Both pointers are given string literals, which live as long as the program, so the cases can
  // be copied freely.
  const char* command;
  const char* option;
};

// GoogleTest takes only letters, digits and underscores in such names, so the other characters
// become underscores: render with --alpha-set gives render___alpha_set. The results have to stay
// distinct, which holds for the cases listed below.
std::string PrintEmptyValue(const ::testing::TestParamInfo<EmptyValue>& info) {
  std::string name = std::string(info.param.command) + "_" + info.param.option;
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char may
    // have.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class EmptyOptionValue : public ::testing::TestWithParam<EmptyValue> {};

// Completes the line until the empty value is its only mistake, so that the message can be about
// nothing else.
TEST_P(EmptyOptionValue, IsBadInputNamingTheOption) {
  const EmptyValue& c = GetParam();
  const std::string command = c.command;
  const std::string option = c.option;
  std::vector<std::string> args = {command, option, ""};
  // render requires an output; for -o and --output the empty value is itself the output, so none
  // is added.
  if (command == "render" && option != "-o" && option != "--output") {
    args.insert(args.end(), {"-o", PngSupported() ? "rings.png" : "rings.pfm"});
  }
  // --alpha-set without --alpha is an error of its own.
  if (option == "--alpha-set") args.push_back("--alpha");
  // The double dash ends the options, so both numbers are taken as coordinates.
  if (command == "probe") args.insert(args.end(), {"--", "0.5", "0.5"});
  const Parsed p = Parse(args);
  EXPECT_EQ(p.status, kExitBadInput) << p.err;
  // The message uses the long name even when the short one was typed.
  const std::string named = option == "-o" ? "--output" : option;
  EXPECT_NE(p.err.find(named + ": expected a value, got an empty one"), std::string::npos) << p.err;
  EXPECT_EQ(p.err.find('\n'), std::string::npos) << "one line";
}

// Nine shared options under four commands give 36 cases, and render adds three of its own, 39 in
// all. An option that takes a value has to be added here to be covered.
std::vector<EmptyValue> EmptyValueCases() {
  const char* const common[] = {"--size",   "--threads", "--depth",  "--engine",  "--placement",
                                "--plugin", "--set",     "--preset", "--gradient"};
  std::vector<EmptyValue> cases;
  for (const char* command : {"render", "probe", "bands", "params"}) {
    for (const char* option : common) cases.push_back({command, option});
  }
  for (const char* option : {"-o", "--output", "--alpha-set"}) cases.push_back({"render", option});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryValueOption, EmptyOptionValue, ::testing::ValuesIn(EmptyValueCases()),
                         PrintEmptyValue);

// The render command's encoder and look options: their defaults, each value,
// and a strip's one row unless the size names its height.
TEST(ParseCommandLine, EncoderAndLookOptions) {
  // The outputs are PFM throughout, which each build can write. The PNG and OpenEXR settings are
  // therefore parsed and checked even where those formats are not built in.
  Parsed p = Parse({"render", "-o", "rings.pfm"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.pngCompression, vxout::PngCompression::kDefault);
  EXPECT_EQ(p.cl.exrCompression, vxout::ExrCompression::kPiz);
  EXPECT_EQ(p.cl.look.layout, Layout::kDisc);
  EXPECT_EQ(p.cl.look.orientation, StripOrientation::kOutward);
  EXPECT_EQ(p.cl.look.samples, 1);
  EXPECT_EQ(p.cl.look.colourSpace, ColourSpace::kSrgb);

  // Gives the size as a single number, 300. With the strip layout it sets the width only and the
  // height becomes 1.
  p = Parse({"render", "-o", "rings.pfm", "--compression", "small", "--exr-compression", "piz",
             "--layout", "strip", "--strip-orientation", "vertical", "--samples", "16",
             "--colour-space", "raw", "--size", "300"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.pngCompression, vxout::PngCompression::kSmall);
  EXPECT_EQ(p.cl.exrCompression, vxout::ExrCompression::kPiz);
  EXPECT_EQ(p.cl.look.layout, Layout::kStrip);
  EXPECT_EQ(p.cl.look.orientation, StripOrientation::kVertical);
  EXPECT_EQ(p.cl.look.samples, 16);
  EXPECT_EQ(p.cl.look.colourSpace, ColourSpace::kRaw);
  EXPECT_EQ(p.cl.width, 300);
  EXPECT_EQ(p.cl.height, 1) << "a strip has one row unless the size names more";

  // An explicit height of 16 overrides the single row.
  p = Parse({"render", "-o", "rings.pfm", "--layout", "strip", "--size", "300x16"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.height, 16);
  // Without a size the strip keeps the default width of 1024; only the height changes.
  p = Parse({"render", "-o", "rings.pfm", "--layout", "strip"});
  ASSERT_EQ(p.status, -1) << p.err;
  EXPECT_EQ(p.cl.width, 1024);
  EXPECT_EQ(p.cl.height, 1);

  struct Bad {
    std::vector<std::string> args;
    std::string mentions;
  };
  // Values just outside what is taken, or not in the list of choices. The sample counts 0 and 17
  // enclose the range from 1, the default, to 16, accepted above; 2.5 shows that a fraction is
  // refused rather than rounded.
  const Bad bad[] = {
      {{"--compression", "best"}, "--compression best"},
      {{"--exr-compression", "dwaa"}, "--exr-compression dwaa"},
      {{"--layout", "ring"}, "--layout ring"},
      {{"--strip-orientation", "up"}, "--strip-orientation up"},
      {{"--samples", "0"}, "--samples 0"},
      {{"--samples", "17"}, "--samples 17"},
      {{"--samples", "2.5"}, "--samples 2.5"},
      {{"--colour-space", "linear"}, "--colour-space linear"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"render", "-o", "rings.pfm"};
    // Added to a line that is valid by itself, so the refusal can come only from the value under
    // test.
    args.insert(args.end(), b.args.begin(), b.args.end());
    p = Parse(args);
    SCOPED_TRACE(b.mentions);
    EXPECT_EQ(p.status, kExitBadInput);
    EXPECT_NE(p.err.find(b.mentions), std::string::npos) << p.err;
  }
}

// Each format takes its own depths: PNG 8 (the default) or 16, OpenEXR
// 16 (half) or 32 (float, the default); anything else is refused, naming
// what the format takes.
TEST(ParseCommandLine, DepthByFormat) {
  // One output name and an optional depth, with the depth that results or the text of the refusal.
  struct Case {
    const char* output;
    const char* depth;  // null: not given
    int want;           // 0: refused
    const char* mentions;
  };
  // The wording depends on the mistake: 32 is a depth of another format, so the message says what
  // PNG takes, while 24 fits neither format and gets the list for both.
  const Case cases[] = {
      {"rings.png", nullptr, 8, ""},
      {"rings.png", "8", 8, ""},
      {"rings.png", "16", 16, ""},
      {"rings.png", "32", 0, "--depth 32: PNG takes 8 or 16"},
      {"rings.exr", nullptr, 32, ""},
      {"rings.exr", "16", 16, ""},
      {"rings.exr", "32", 32, ""},
      {"rings.exr", "8", 0, "--depth 8: OpenEXR takes 16 (half float) or 32 (float)"},
      {"rings.exr", "24", 0, "--depth 24: expected 8 or 16 (PNG), 16 or 32 (OpenEXR)"},
      {"rings.png", "0", 0, "--depth 0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "-o", c.output};
    // A null depth leaves the option out altogether, so the format's default shows: 8 for PNG, 32
    // for OpenEXR.
    if (c.depth) args.insert(args.end(), {"--depth", c.depth});
    if (vxtest::NamesAnUnwritableFormat(args)) continue;
    SCOPED_TRACE(std::string(c.output) + " --depth " + (c.depth ? c.depth : "(none)"));
    const Parsed p = Parse(args);
    if (c.want == 0) {
      EXPECT_EQ(p.status, kExitBadInput);
      EXPECT_NE(p.err.find(c.mentions), std::string::npos) << p.err;
    } else {
      ASSERT_EQ(p.status, -1) << p.err;
      EXPECT_EQ(p.cl.depth, c.want);
    }
  }
}

// OpenEXR's compression follows the channels unless one is named: PIZ for
// float, ZIP for half.
TEST(ParseCommandLine, ExrCompressionDefaultFollowsTheDepth) {
  // Options added to an OpenEXR render, and the compression they should lead to.
  struct Case {
    std::vector<std::string> options;
    vxout::ExrCompression want;
  };
  // The first entry gets PIZ because OpenEXR's depth defaults to 32. In the last one the
  // compression is named before the depth that would otherwise choose ZIP, so the default has to
  // be settled after all options are read.
  const Case cases[] = {
      {{}, vxout::ExrCompression::kPiz},
      {{"--depth", "32"}, vxout::ExrCompression::kPiz},
      {{"--depth", "16"}, vxout::ExrCompression::kZip},
      {{"--depth", "16", "--exr-compression", "piz"}, vxout::ExrCompression::kPiz},
      {{"--exr-compression", "zip"}, vxout::ExrCompression::kZip},
      {{"--exr-compression", "rle", "--depth", "16"}, vxout::ExrCompression::kRle},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "-o", "rings.exr"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (vxtest::NamesAnUnwritableFormat(args)) continue;
    std::string joined;
    for (const std::string& a : c.options) joined += a + " ";
    SCOPED_TRACE(joined);
    const Parsed p = Parse(args);
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.cl.exrCompression, c.want);
  }
}

}  // namespace
}  // namespace vxcli

/*
 * Turns argv into one checked CommandLine, or into help text or an error message with an exit
 * status. CLI11 only splits the words: each subcommand has its own block of raw strings, and the
 * check functions turn those into numbers, enums and edits. ParseCommandLine drives it all: it
 * looks for common typing mistakes, parses, then loads presets, collects edits in typed order and
 * settles the image look. The later checks build on the earlier ones, since depth depends on the
 * file format and the default OpenEXR compression on the depth.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>

#include "presets.h"
#include "values.h"

#ifndef VELORIX_VERSION
// Used when the build defines no version of its own, so that VersionText still compiles and prints
// something.
#define VELORIX_VERSION "0.0.0"
#endif

namespace vxcli {

using vximage::FormatFromPath;
using vximage::FormatHasAlpha;
using vximage::kMaxSamples;
using vximage::kMinSamples;
using vximage::Layout;
using vximage::ParseColourSpace;
using vximage::ParseLayout;
using vximage::ParseOrientation;
using vximage::Placement;

namespace {

// Raw option texts of one subcommand; checked after CLI11 has split them.
struct RawOptions {
  // These three lists each keep their own typed order but not the order among one another;
  // CollectEdits restores that from CLI11's parse order.
  std::vector<std::string> sets;
  std::vector<std::string> gradients;
  std::vector<std::string> presets;
  // Single values are kept as text, and an empty string means the option was not given.
  // CheckNoEmptyValues makes that reading sound by refusing an empty value that was really typed.
  std::string size;
  std::string threads;
  std::string plugin;
  std::string depth;
  std::string engine;
  std::string placement;
  std::string output;
  std::string u, v, w;
  std::string presetName;
  // Parsed only for render, by CheckAlphaOptions, and appended after the alpha-copy edits that
  // came from presets.
  std::vector<std::string> alphaSets;
  bool quiet = false;
  bool alpha = false;
  std::string compression;
  std::string exrCompression;
  std::string layout;
  std::string orientation;
  std::string samples;
  std::string colourSpace;
  std::string port, bind;  // serve
  bool open = false;
};

// Handles of the options whose relative order matters. CollectEdits compares them by pointer with
// the entries of CLI11's parse order, so they must come from the same subcommand as the RawOptions
// beside them.
struct OrderedOptions {
  CLI::Option* set = nullptr;
  CLI::Option* gradient = nullptr;
  CLI::Option* preset = nullptr;
};

// Shared by the main help and, through PresetFooter, by the help of each subcommand, so the
// wording of the exit codes is kept in one place.
std::string ExitStatusText() {
  return "Exit status: 0 done, 1 failed, 2 bad input (nothing written), 128 + N ended by signal "
         "N (130 Ctrl-C, 143 SIGTERM).\n";
}

// The named presets are read from NamedPresets when the help is built, so a preset added to that
// table shows up here without an edit.
std::string PresetFooter() {
  std::string text = "Presets (--preset NAME):\n";
  for (const PresetInfo& p : NamedPresets()) text += "  " + p.name + ": " + p.summary + "\n";
  text +=
      "  or a JSON file: {\"set\": {\"NAME\": value, ...}, \"gradient\": [{\"pos\": 0, \"color\": "
      "[r, g, b], \"bias\": 0.5, \"brightness\": 1, \"interpolation\": 2}, ...], \"alpha\": "
      "{\"set\": ..., \"gradient\": ...}, \"render\": {\"layout\": \"strip\", \"samples\": 4}}\n"
      "  or a PNG or EXR file that velorix-render wrote (the settings it keeps);\n"
      "  'velorix-render preset NAME' prints a preset's full settings in that form.\n";
  return text + ExitStatusText();
}

// Options a command takes but that do nothing for it stay accepted (scripts
// pass the same options to every command) and are left out of its help.
CLI::Option* HiddenUnless(bool used, CLI::Option* option) {
  // An empty group name is CLI11's way of hiding an option from the help while still parsing it.
  // The option is returned in both cases, so callers can go on chaining type_name.
  return used ? option : option->group("");
}

// Registers the options that every subcommand accepts and returns the handles of the
// order-sensitive ones. CLI11 keeps references to the fields of raw and writes to them during the
// parse, so raw must stay at the same address until parsing is over.
OrderedOptions AddCommonOptions(CLI::App* app, RawOptions& raw, Command command) {
  // Only render and serve (its download form) make an image; only they use
  // more than one thread.
  const bool image = command == Command::kRender || command == Command::kServe;
  OrderedOptions o;
  // A vector option in CLI11 would otherwise swallow the plain words after it. With extra
  // arguments off, each --set takes one value, so 'probe --set a=1 0.5 0.5' leaves both numbers to
  // U and V, and each occurrence matches one entry of raw.sets.
  o.set = app->add_option("--set", raw.sets,
                          "NAME=VALUE: set a parameter (name, id, or lower case without "
                          "RINGS_); repeatable, applied in order")
              ->type_name("NAME=VALUE")
              ->allow_extra_args(false);
  o.gradient = app->add_option("--gradient", raw.gradients,
                               "replace the gradient: POS:R,G,B[:BIAS[:BRIGHTNESS[:INTERP]]];...")
                   ->type_name("SPEC")
                   ->allow_extra_args(false);
  o.preset = app->add_option("--preset", raw.presets,
                             "apply a named preset or a JSON preset file; later options override")
                 ->type_name("NAME|FILE")
                 ->allow_extra_args(false);
  HiddenUnless(image, app->add_option("--size", raw.size,
                                      command == Command::kServe
                                          ? "the download form's size N or WxH, 1 to 65536"
                                          : "texture size N or WxH, 1 to 65536 (default 1024)"))
      ->type_name("N|WxH");
  HiddenUnless(image, app->add_option("--threads", raw.threads,
                                      "render threads (default: every core it may run on)"))
      ->type_name("N");
  app->add_option("--plugin", raw.plugin,
                  "the module directory (default: ../plugins/velorix beside the tool)")
      ->type_name("DIR");
  HiddenUnless(image, app->add_option("--depth", raw.depth,
                                      command == Command::kServe
                                          ? "the download form's PNG bits per channel: 8 or 16"
                                          : "bits per channel: PNG 8 (default) or 16; OpenEXR 16 "
                                            "(half) or 32 (float, default)"))
      ->type_name("8|16|32");
  app->add_option("--engine", raw.engine, "render engine id of the document (default 0)")
      ->type_name("ID");
  app->add_option("--placement", raw.placement,
                  "where the shader sits: none, colour (default), alpha, colour-layer")
      ->type_name("WHERE");
  // The help text differs by command because the flag silences different notes; the flag itself is
  // stored the same way for all of them.
  const char* quiet = "no notes on values outside the editor's choices";
  if (command == Command::kRender) {
    quiet =
        "no progress output, no notes on values without effect or outside the editor's "
        "choices, none on a preset file's samples";
  } else if (command == Command::kProbe) {
    quiet = "no notes on values without effect or outside the editor's choices";
  } else if (command == Command::kServe) {
    quiet = "changes nothing here (taken as the other commands take it)";
  }
  app->add_flag("--quiet,-q", raw.quiet, quiet);
  app->footer(PresetFooter());
  return o;
}

// Converts the options shared by all commands. A field of cl is written only when its option was
// given, apart from pluginDir and quiet, so the defaults of CommandLine survive; the first bad
// value ends the check with err naming the option and the text typed.
bool CheckOptions(const RawOptions& raw, CommandLine* cl, std::string* err) {
  if (!raw.size.empty()) {
    std::string why;
    // The layout is not settled yet at this point, so the height stored here may still be replaced
    // by CheckRenderOptions when the image is a strip.
    if (!ParseSize(raw.size, &cl->width, &cl->height, &why)) {
      *err = "--size " + raw.size + ": " + why;
      return false;
    }
  }
  if (!raw.threads.empty()) {
    int32_t n = 0;
    std::string why;
    // The parser's own reason is dropped: malformed text and a number out of range get the same
    // message, which states the allowed range.
    if (!ParseInt32(raw.threads, &n, &why) || n < 1 || n > kMaxThreads) {
      *err = "--threads " + raw.threads + ": expected a whole number from 1 to " +
             std::to_string(kMaxThreads);
      return false;
    }
    cl->threads = n;
  }
  if (!raw.depth.empty()) {
    std::string why;
    // Accepts any depth that some format takes. Whether it fits the chosen file is decided later
    // by CheckDepth, and only for render, because only then is the format known.
    if (!ParseDepthOption(raw.depth, &cl->depth, &why)) {
      *err = "--depth " + raw.depth + ": " + why;
      return false;
    }
  }
  if (!raw.engine.empty()) {
    std::string why;
    if (!ParseInt32(raw.engine, &cl->engine, &why)) {
      *err = "--engine " + raw.engine + ": " + why;
      return false;
    }
  }
  if (!raw.placement.empty() && !ParsePlacement(raw.placement, &cl->placement)) {
    *err = "--placement " + raw.placement + ": expected " + kPlacementChoices;
    return false;
  }
  cl->pluginDir = raw.plugin;
  cl->quiet = raw.quiet;
  return true;
}

// Rebuilds the edits in the order their options stood on the command line.
bool CollectEdits(const CLI::App* app, const OrderedOptions& o, const RawOptions& raw,
                  std::vector<Edit>* edits, PresetLook* look, PresetScene* scene,
                  std::string* samplesFrom, std::string* err) {
  // One cursor per list. CLI11's parse order has an entry for each value taken, so '--set a=1
  // --preset p --set b=2' is walked as set, preset, set: b=2 lands after the preset's edits and
  // overrides them, while a=1 lands before.
  size_t nextSet = 0, nextGradient = 0, nextPreset = 0;
  for (const CLI::Option* opt : app->parse_order()) {
    // The bound on the cursor keeps the index valid even if the parse order held more entries than
    // the list has texts.
    if (opt == o.set && nextSet < raw.sets.size()) {
      const std::string& text = raw.sets[nextSet++];
      Edit e;
      std::string why;
      if (!ParseSetArgument(text, &e, &why)) {
        *err = "--set " + text + ": " + why;
        return false;
      }
      edits->push_back(std::move(e));
    } else if (opt == o.gradient && nextGradient < raw.gradients.size()) {
      const std::string& text = raw.gradients[nextGradient++];
      Edit e;
      // The whole gradient is one edit that carries its knots, and source keeps the option as
      // typed for later messages.
      e.kind = Edit::Kind::kGradient;
      e.source = "--gradient " + text;
      std::string why;
      if (!ParseGradientSpec(text, &e.knots, &why)) {
        *err = "--gradient " + text + ": " + why;
        return false;
      }
      edits->push_back(std::move(e));
    } else if (opt == o.preset && nextPreset < raw.presets.size()) {
      const std::string& text = raw.presets[nextPreset++];
      std::vector<Edit> presetEdits;
      PresetLook presetLook;
      PresetScene presetScene;
      // LoadPreset fills err itself, so no option name is put in front of its message here as it
      // is for --set and --gradient.
      if (!LoadPreset(text, &presetEdits, err, &presetLook, &presetScene)) return false;
      // Overwritten by each later preset that holds samples, so the note about the render's cost
      // names the last one that set them.
      if (presetLook.samples) *samplesFrom = text;
      for (Edit& e : presetEdits) edits->push_back(std::move(e));
      MergeLook(presetLook, look);
      // A later preset replaces a scene value only where it has one of its own; otherwise the
      // value of an earlier preset stays.
      if (presetScene.planetRadius) scene->planetRadius = presetScene.planetRadius;
      if (presetScene.planetColour) scene->planetColour = presetScene.planetColour;
    }
  }
  return true;
}

// Moves the presets' alpha-copy edits from cl->edits to cl->alphaEdits.
void SplitAlphaEdits(CommandLine* cl) {
  // Edits for the shader itself are gathered in a new list and swapped in at the end. One pass in
  // order keeps the relative order inside both lists, which matters because edits are applied one
  // after another.
  std::vector<Edit> shader;
  for (Edit& e : cl->edits) (e.alphaCopy ? cl->alphaEdits : shader).push_back(std::move(e));
  cl->edits = std::move(shader);
}

// The depths each format takes; OpenEXR's default is float.
bool CheckDepth(const RawOptions& raw, CommandLine* cl, std::string* err) {
  // Needs cl->format, so FormatFromPath must have run. PFM matches neither branch, so any depth
  // that CheckOptions accepted passes for it.
  if (cl->format == vximage::ImageFormat::kExr) {
    // The raw text is tested rather than cl->depth, because cl->depth holds a default that cannot
    // be told from a typed value. 'render -o x.exr' gets 32 here, while '--depth 8 -o x.exr' keeps
    // its 8 and is refused below.
    if (raw.depth.empty()) cl->depth = 32;
    if (cl->depth != 16 && cl->depth != 32) {
      *err = "--depth " + raw.depth + ": OpenEXR takes 16 (half float) or 32 (float)";
      return false;
    }
  } else if (cl->format == vximage::ImageFormat::kPng && cl->depth != 8 && cl->depth != 16) {
    *err = "--depth " + raw.depth + ": PNG takes 8 or 16 bits per channel";
    return false;
  }
  return true;
}

// Parses the --alpha-set edits and checks that --alpha can work with the chosen format and
// placement. It expects cl->format and cl->placement to be settled and cl->alphaEdits to hold the
// presets' edits already.
bool CheckAlphaOptions(const RawOptions& raw, CommandLine* cl, std::string* err) {
  // The texts are parsed before the test for --alpha, so a malformed NAME=VALUE is reported as
  // such even when --alpha is missing too.
  for (const std::string& text : raw.alphaSets) {
    Edit e;
    std::string why;
    if (!ParseSetArgument(text, &e, &why)) {
      *err = "--alpha-set " + text + ": " + why;
      return false;
    }
    // Set after the parse so that the edit is traced to --alpha-set, although it went through the
    // same parser as --set.
    e.source = "--alpha-set " + text;
    cl->alphaEdits.push_back(std::move(e));
  }
  cl->alpha = raw.alpha;
  if (!cl->alpha) {
    // Only typed --alpha-set options are refused without --alpha. Alpha edits that a preset
    // brought along are no error, so a preset with an alpha block can still be used for a plain
    // render.
    if (!raw.alphaSets.empty()) {
      *err = "--alpha-set " + raw.alphaSets.front() + ": only together with --alpha";
      return false;
    }
    return true;
  }
  if (!FormatHasAlpha(cl->format)) {
    *err = "-o " + cl->output + ": PFM has no alpha channel; use .png or .exr";
    return false;
  }
  // The button copies the shader into the alpha channel of the material
  // that holds it; without a material, or from the alpha channel itself,
  // there is nothing to copy into.
  if (!HoldsAlphaCopy(cl->placement)) {
    *err = "--placement " + raw.placement +
           ": --alpha needs the shader in a material's colour channel (--placement colour or "
           "colour-layer)";
    return false;
  }
  return true;
}

// CLI11 takes an empty argument as a value like any other; no option of the
// tool has a meaning for one, and taking it as "not given" would run with
// the default instead of refusing what was typed.
bool CheckNoEmptyValues(const CLI::App* app, std::string* err) {
  // Runs before any other check, since those take an empty string to mean that the option was not
  // given. With it, --size "" is an error and does not fall back to the default size.
  for (const CLI::Option* opt : app->get_options()) {
    // Positionals have parsers of their own that see the text whatever it is, so they need no test
    // here.
    if (!opt->nonpositional() || opt->get_type_size_max() <= 0) continue;  // flags, positionals
    for (const std::string& value : opt->results()) {
      if (value.empty()) {
        // CLI11 names no option it hides from the help; the long name then.
        std::string name = opt->get_name();
        if (name.empty() && !opt->get_lnames().empty()) name = "--" + opt->get_lnames().front();
        *err = name + ": expected a value, got an empty one";
        return false;
      }
    }
  }
  return true;
}

// Settles what only render uses. cl->look must already hold the presets' values, because each
// option given here overwrites one of them and an option left out keeps it; CheckDepth must have
// run because the default compression is chosen by depth.
bool CheckRenderOptions(const RawOptions& raw, CommandLine* cl, std::string* err) {
  if (!raw.compression.empty() &&
      !vxout::ParsePngCompression(raw.compression, &cl->pngCompression)) {
    *err = "--compression " + raw.compression + ": expected fast, default or small";
    return false;
  }
  if (raw.exrCompression.empty() && cl->format == vximage::ImageFormat::kExr) {
    vxout::ExrPixels pixels = vxout::ExrPixels::kFloat;
    // Depth 16 selects half and 32 float, and the default compression follows from that: zip for
    // half and piz for float, as the help of --exr-compression says.
    vxout::ExrPixelsOfDepth(cl->depth, &pixels);
    cl->exrCompression = vxout::DefaultExrCompression(pixels);
  }
  if (!raw.exrCompression.empty() &&
      !vxout::ParseExrCompression(raw.exrCompression, &cl->exrCompression)) {
    *err = "--exr-compression " + raw.exrCompression + ": expected none, rle, zips, zip or piz";
    return false;
  }
  // Shared by the option parsers below; it is read only right after one of them has failed, so
  // text left over from an earlier call cannot show up.
  std::string why;
  if (!raw.layout.empty() && !ParseLayoutOption(raw.layout, &cl->look.layout, &why)) {
    *err = "--layout " + raw.layout + ": " + why;
    return false;
  }
  if (!raw.orientation.empty() &&
      !ParseOrientationOption(raw.orientation, &cl->look.orientation, &why)) {
    *err = "--strip-orientation " + raw.orientation + ": " + why;
    return false;
  }
  if (!raw.samples.empty() && !ParseSamplesOption(raw.samples, &cl->look.samples, &why)) {
    *err = "--samples " + raw.samples + ": " + why;
    return false;
  }
  if (!raw.colourSpace.empty() &&
      !ParseColourSpaceOption(raw.colourSpace, &cl->look.colourSpace, &why)) {
    *err = "--colour-space " + raw.colourSpace + ": " + why;
    return false;
  }
  // A strip has one row unless --size names its height.
  if (cl->look.layout == Layout::kStrip && raw.size.find('x') == std::string::npos) {
    // The layout tested may come from an option or from a preset. '--size 512' names only the
    // width of a strip, giving 512 x 1, while '--size 512x4' contains an x and keeps its height of
    // 4.
    cl->height = 1;
  }
  return true;
}

// Must match the names given to add_subcommand in ParseCommandLine. A command missing here would
// still parse, but options typed before it would no longer get the hint from OptionsBeforeCommand.
constexpr const char* kCommandNames[] = {"render", "probe", "bands", "params", "preset", "serve"};

bool IsCommandName(std::string_view word) {
  for (const char* name : kCommandNames) {
    if (word == name) return true;
  }
  return false;
}

// A word as a shell reads it back: bare when it holds nothing the shell
// would take apart, else in single quotes.
std::string ShellWord(const std::string& word) {
  // An empty word is not bare either: it has to become '' or it would vanish from the suggested
  // line.
  const bool bare = !word.empty() && word.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789_-+=.,:/@%") == std::string::npos;
  if (bare) return word;
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the quoted part, adds an
  // escaped quote and opens a new part: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// velorix-render --size 512 render -o x.png: the line with the command
// first, or "" when argv is not of that form.
std::string OptionsBeforeCommand(int argc, const char* const* argv) {
  // Fewer than three words cannot hold an option followed by a command. An empty first word reads
  // as the terminating zero, not a dash, and also ends here.
  if (argc < 3 || argv[1][0] != '-') return "";
  const std::string first = argv[1];
  // These belong to the main program and are valid without a command, so CLI11 gets to handle
  // them.
  if (first == "--help" || first == "-h" || first == "--help-all" || first == "--version")
    return "";
  for (int k = 2; k < argc; ++k) {
    if (std::string_view(argv[k]) == "--") break;
    if (!IsCommandName(argv[k])) continue;
    std::string line = std::string("options go after the command: velorix-render ") + argv[k];
    // Copies all the words but the command in their old order. For 'velorix-render --size 512
    // render -o x.png' k is 3 and the suggestion ends in 'render --size 512 -o x.png'.
    for (int i = 1; i < argc; ++i) {
      if (i != k) line += " " + ShellWord(argv[i]);
    }
    return line;
  }
  return "";
}

// --set inner_radius 0.4: the value meant to follow the name after '='.
std::string SetWithoutEquals(int argc, const char* const* argv) {
  // The loop stops one word early because the option needs a word after it to be the name.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--") break;
    if (option != "--set" && option != "--alpha-set") continue;
    const std::string name = argv[i + 1];
    // A name with '=' is already in the right form. The spelling --set=NAME does not reach this
    // point, since the word then differs from the bare option.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    std::string given = option + " " + name;
    std::string fixed = option + " " + name + "=VALUE";
    if (i + 2 < argc) {
      const std::string value = argv[i + 2];
      // Only words starting with two dashes and the short options -q, -o and -h count as options,
      // so a negative number such as -0.5 is still taken as the value. For 'inner_radius 0.4' the
      // suggestion becomes --set inner_radius=0.4; with no usable value it stays NAME=VALUE.
      const bool isOption =
          value.rfind("--", 0) == 0 || value == "-q" || value == "-o" || value == "-h";
      if (!value.empty() && !isOption) {
        given += " " + value;
        fixed = option + " " + ShellWord(name + "=" + value);
      }
    }
    return given + ": write NAME=VALUE (" + fixed + ")";
  }
  return "";
}

// An option's name without its leading dashes.
std::string Bare(const std::string& option) {
  // A word made of dashes alone, or an empty one, has no name and gives an empty string.
  const size_t start = option.find_first_not_of('-');
  return start == std::string::npos ? std::string() : option.substr(start);
}

// The options a command's help lists, with their dashes.
std::vector<std::string> ListedOptions(const CLI::App* app) {
  std::vector<std::string> listed = {"--help"};
  for (const CLI::Option* opt : app->get_options()) {
    // Hidden options have an empty group and are skipped, so a suggestion does not lead to
    // something the help does not show. Positionals have no dashes to offer.
    if (opt->get_group().empty() || !opt->nonpositional()) continue;
    for (const std::string& n : opt->get_lnames()) listed.push_back("--" + n);
    for (const std::string& n : opt->get_snames()) listed.push_back("-" + n);
  }
  return listed;
}

// The first word of a command's arguments that looks like an option the
// command does not have, with the nearest of the options its help lists, or
// the commands that have it; "" when every option is known.
std::string UnknownOptionHint(const CLI::App* app, const std::vector<const CLI::App*>& commands,
                              int argc, const char* const* argv) {
  // Called only after CLI11 has refused the line. It walks the words again the way the parser
  // would, to find the one that caused the trouble and say something more useful about it.
  const std::vector<std::string> listed = ListedOptions(app);
  bool valueNext = false;  // the word after an option that takes one is its value
  // Starts after the program name and the command, which the caller has matched against argv[1].
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (valueNext) {
      valueNext = false;
      continue;
    }
    if (word == "--") break;
    double number = 0.0;
    // Skips plain values, a lone dash and anything that reads as a number, so a coordinate such as
    // -0.5 is not reported as an unknown option.
    if (word.size() < 2 || word[0] != '-' || ParseFloat(word, &number)) continue;
    const std::string name = word.substr(0, word.find('='));
    // Looked up in the app itself and not in the listed names, so hidden options count as known
    // and are not reported.
    const CLI::Option* known = app->get_option_no_throw(name);
    if (known) {
      // The next word is a value only if the option takes one and it was not attached with '='.
      // For --size=512 the name is shorter than the word, so the following word is examined as
      // usual.
      valueNext = known->get_type_size_max() > 0 && name.size() == word.size();
      continue;
    }
    if (name == "--help" || name == "-h") continue;
    const std::string hint = app->get_name() + ": unknown option " + Printable(name);
    std::string owners;
    for (const CLI::App* other : commands) {
      const std::vector<std::string> theirs = ListedOptions(other);
      // Finds the commands whose help lists the very same option. 'probe --layout strip' then
      // yields a hint that --layout is an option of render, which is better than a guess at a
      // similar name.
      if (other != app && std::find(theirs.begin(), theirs.end(), name) != theirs.end()) {
        owners += (owners.empty() ? "" : ", ") + other->get_name();
      }
    }
    if (!owners.empty()) return hint + " (an option of " + owners + ")";
    // One letter is a misspelling of any other: no guess then.
    const std::string wanted = Bare(name);
    // Names are compared without dashes, so the number of dashes typed does not affect how near a
    // name is.
    std::vector<std::string> bare;
    for (const std::string& l : listed) bare.push_back(Bare(l));
    // Names under three letters get no guess and fall through to the pointer to the command's
    // help.
    const std::string nearest = wanted.size() < 3 ? "" : NearestName(bare, wanted);
    for (const std::string& l : listed) {
      // The nearest name came back without dashes; this finds the listed spelling again so that
      // the message shows the option as it must be typed.
      if (!nearest.empty() && Bare(l) == nearest) return hint + "; did you mean " + l + "?";
    }
    return hint + " (its options: velorix-render " + app->get_name() + " --help)";
  }
  return "";
}

bool ParseCoordinate(const std::string& text, const char* name, double* out, std::string* err) {
  if (!ParseFloat(text, out)) {
    *err = std::string(name) + " '" + text + "': expected a number";
    return false;
  }
  return true;
}

}  // namespace

bool ParsePlacement(std::string_view text, Placement* out) {
  return vximage::ParsePlacement(text, true, out);
}

// True for the two placements that put the shader in a material's colour channel, whose alpha
// channel can then take the copy. CheckAlphaOptions refuses --alpha for the others.
bool HoldsAlphaCopy(Placement placement) {
  return placement == Placement::kColour || placement == Placement::kColourLayer;
}

// Compares the text and does not parse a number, so spellings such as 016 or +8 are refused. On
// failure out is left alone.
bool ParseDepthOption(std::string_view text, int* out, std::string* why) {
  if (text == "8" || text == "16" || text == "32") {
    *out = text == "8" ? 8 : text == "16" ? 16 : 32;
    return true;
  }
  *why = "expected 8 or 16 (PNG), 16 or 32 (OpenEXR)";
  return false;
}

// Whatever reason ParseInt32 gives is replaced, so malformed text and a number out of range both
// name the allowed range. out is written only on success.
bool ParseSamplesOption(std::string_view text, int* out, std::string* why) {
  int32_t n = 0;
  if (!ParseInt32(text, &n, why) || n < kMinSamples || n > kMaxSamples) {
    *why = "expected a whole number from " + std::to_string(kMinSamples) + " to " +
           std::to_string(kMaxSamples);
    return false;
  }
  *out = n;
  return true;
}

// Like the two functions after it, this adds the list of accepted words to a parser that reports
// only success or failure; why is not touched on success.
bool ParseLayoutOption(std::string_view text, vximage::Layout* out, std::string* why) {
  if (ParseLayout(text, out)) return true;
  *why = "expected disc or strip";
  return false;
}

bool ParseOrientationOption(std::string_view text, vximage::StripOrientation* out,
                            std::string* why) {
  if (ParseOrientation(text, out)) return true;
  *why = "expected outward, inward or vertical";
  return false;
}

bool ParseColourSpaceOption(std::string_view text, vximage::ColourSpace* out, std::string* why) {
  if (ParseColourSpace(text, out)) return true;
  *why = "expected srgb or raw";
  return false;
}

std::string VersionText() {
  return std::string("velorix-render ") + VELORIX_VERSION;
}

// Returns -1 when *out is filled and the caller should run the command; any other value is the
// exit status to end with. With kExitOk the text to print is in *outText, with kExitBadInput the
// message is in *errText, and *out is left as it was in both cases.
int ParseCommandLine(int argc, const char* const* argv, CommandLine* out, std::string* outText,
                     std::string* errText) {
  CLI::App app{"velorix-render: renders the Velorix planet-ring shader through the host stand-in",
               "velorix-render"};
  app.set_version_flag("--version", VersionText());
  // Exactly one subcommand must be given, so the loop after the parse finds a single parsed entry.
  app.require_subcommand(1);

  // Ties a command to its CLI11 app and to the storage its options write to. The app pointer is
  // owned by the main app, so a Sub is valid only while that lives.
  struct Sub {
    Command command;
    CLI::App* app;
    RawOptions raw;
    OrderedOptions ordered;
  };
  // Sized once and not grown afterwards: the options registered below hold references into each
  // raw, and a reallocation would leave them dangling. A new command needs a larger size here as
  // well as its own entry.
  std::vector<Sub> subs(6);
  subs[0].command = Command::kRender;
  subs[0].app = app.add_subcommand("render",
                                   "write the texture; the format follows FILE's "
                                   "extension (.png, .exr, .pfm)");
  subs[1].command = Command::kProbe;
  subs[1].app = app.add_subcommand("probe", "print the colour of one sample as \"R G B\"");
  subs[2].command = Command::kBands;
  subs[2].app = app.add_subcommand("bands",
                                   "print the generated bands, one \"INDEX START "
                                   "WIDTH\" line each");
  subs[3].command = Command::kParams;
  subs[3].app = app.add_subcommand("params",
                                   "list the registered parameters: ID NAME TYPE "
                                   "VALUE STATE");
  subs[4].command = Command::kPreset;
  subs[4].app = app.add_subcommand("preset",
                                   "print the full settings of a preset (NAME, a JSON file, or an "
                                   "image that keeps them) as a JSON preset file");
  subs[5].command = Command::kServe;
  subs[5].app = app.add_subcommand("serve",
                                   "serve the live preview page and its JSON API on "
                                   "http://127.0.0.1:8080/");
  for (Sub& s : subs) {
    s.ordered = AddCommonOptions(s.app, s.raw, s.command);
    // The footer lists the commands; CLI11's own list would repeat them.
    s.app->group("");
  }
  subs[5]
      .app->add_option("--port", subs[5].raw.port, "port to listen on (default 8080; 0: any)")
      ->type_name("N");
  subs[5]
      .app
      ->add_option("--bind", subs[5].raw.bind,
                   "address to listen on (default 127.0.0.1, the loopback)")
      ->type_name("ADDRESS");
  subs[5].app->add_flag("--open", subs[5].raw.open, "open the page in the desktop's browser");
  // CLI11 itself enforces required options and throws when one is missing, so later code can rely
  // on output having been given.
  subs[0]
      .app->add_option("-o,--output", subs[0].raw.output, "the file to write")
      ->type_name("FILE")
      ->required();
  subs[0].app->add_flag(
      "--alpha", subs[0].raw.alpha,
      "write RGBA (.png or .exr): press the shader's alpha button (RINGS_SET_UP_ALPHA) and "
      "render the copy it puts into the material's alpha channel into A, as that copy's "
      "Rec. 709 luminance 0.2126 R + 0.7152 G + 0.0722 B clamped to [0, 1] (NaN as 0); RGB "
      "stays the plain render");
  subs[0]
      .app
      ->add_option("--compression", subs[0].raw.compression,
                   "PNG compression: fast, default or small (see the README for sizes and speeds)")
      ->type_name("fast|default|small");
  subs[0]
      .app
      ->add_option("--exr-compression", subs[0].raw.exrCompression,
                   "OpenEXR compression, lossless: none, rle, zips, zip or piz (default: piz for "
                   "float channels, zip for half)")
      ->type_name("none|rle|zips|zip|piz");
  subs[0]
      .app
      ->add_option("--layout", subs[0].raw.layout,
                   "disc (default: the square texture of the ring) or strip (one radial line "
                   "of texels from the inner edge out, W x H with H default 1)")
      ->type_name("disc|strip");
  subs[0]
      .app
      ->add_option("--strip-orientation", subs[0].raw.orientation,
                   "strip: outward (default, inner edge left), inward (inner edge right) or "
                   "vertical (an H x W image, inner edge at the top)")
      ->type_name("outward|inward|vertical");
  subs[0]
      .app
      ->add_option("--samples", subs[0].raw.samples,
                   "N x N samples a pixel (N across a strip's texel), averaged; 1 to 16 "
                   "(default 1)")
      ->type_name("N");
  // Both spellings are names of one option and fill the same field; error messages use the first.
  subs[0]
      .app
      ->add_option("--colour-space,--color-space", subs[0].raw.colourSpace,
                   "PNG: srgb (default: sRGB-encoded and tagged) or raw (the values as "
                   "computed, untagged); OpenEXR and PFM are always linear")
      ->type_name("srgb|raw");
  subs[0]
      .app
      ->add_option("--alpha-set", subs[0].raw.alphaSets,
                   "NAME=VALUE as --set, but only for the alpha channel's copy, after the "
                   "button (with --alpha); repeatable")
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false);
  // Three single positionals, so that the usage line reads U V [W].
  subs[1]
      .app->add_option("U", subs[1].raw.u, "across the texture, 0 at its left edge, 1 at its right")
      ->type_name("NUMBER")
      ->required();
  subs[1]
      .app->add_option("V", subs[1].raw.v, "down the texture, 0 at its top row, 1 at its bottom")
      ->type_name("NUMBER")
      ->required();
  subs[1]
      .app->add_option("W", subs[1].raw.w, "the third texture coordinate (default 0)")
      ->type_name("NUMBER");
  // Replaces the footer that AddCommonOptions set, which is why PresetFooter is appended again. As
  // an example of the rule in the text, R = 0.4 gives U = 0.7 and V = 0.5, and the formula leads
  // back to sqrt(0.4^2 + 0) = 0.4.
  subs[1].app->footer(
      "Coordinates: U and V run from 0 to 1 across the texture square; (0.5, 0.5) is its\n"
      "centre. The sample lies at radius sqrt((2U - 1)^2 + (2V - 1)^2): 1 at the middle of\n"
      "each edge, the ring's inner radius and band positions in the same unit. Radius R\n"
      "on the line right of the centre is U = 0.5 + 0.5 R, V = 0.5. W enters only the\n"
      "noise. Put -- before the coordinates to pass -inf or -nan.\n\n" +
      PresetFooter());
  subs[4]
      .app
      ->add_option("NAME", subs[4].raw.presetName,
                   "a named preset, a JSON file, or a PNG or EXR file")
      ->type_name("NAME|FILE")
      ->required();

  app.footer(
      "Commands:\n"
      "  velorix-render render [OPTIONS] -o FILE   write the texture; the format follows FILE's "
      "extension\n"
      "  velorix-render probe  [OPTIONS] U V [W]   print the colour of one sample as \"R G B\"\n"
      "  velorix-render bands  [OPTIONS]           print the generated bands, one \"INDEX START "
      "WIDTH\" line each\n"
      "  velorix-render params [OPTIONS]           list the registered parameters\n"
      "  velorix-render preset NAME|FILE [OPTIONS] print the full settings as a JSON preset\n"
      "  velorix-render serve  [OPTIONS]           the live preview page on "
      "http://127.0.0.1:8080/\n"
      "Run 'velorix-render COMMAND --help' for the options; they go after the command.\n" +
      ExitStatusText());

  // Checked ahead of CLI11 so that a mistyped command is answered with the list of valid ones. A
  // first word with a dash is left to the checks below.
  if (argc > 1 && argv[1][0] != '-') {
    const std::string first = argv[1];
    bool known = false;
    for (const Sub& s : subs) known = known || s.app->get_name() == first;
    if (!known) {
      *errText = "velorix-render: unknown command '" + first +
                 "' (expected render, probe, bands, params, preset or serve)";
      return kExitBadInput;
    }
  }

  // Both checks must come before the parse, because CLI11 would read such lines differently: in
  // 'probe --set inner_radius 0.4 0.5 0.5' the 0.4 would become U and the last 0.5 W. A misplaced
  // command is reported first.
  for (const std::string& mistake :
       {OptionsBeforeCommand(argc, argv), SetWithoutEquals(argc, argv)}) {
    if (!mistake.empty()) {
      *errText = "velorix-render: " + mistake;
      return kExitBadInput;
    }
  }

  try {
    // CLI11 reports help and version requests as exceptions too, and their types derive from
    // ParseError. Their handlers therefore have to stand before the general one, or asking for
    // help would end as bad input.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    *outText = app.help();
    // The main help is the fallback; if a subcommand had been entered when help was asked for, its
    // own help takes its place.
    for (const Sub& s : subs) {
      if (s.app->parsed()) *outText = s.app->help();
    }
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    *outText = app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    *outText = VersionText() + "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::string hint;
    std::vector<const CLI::App*> commands;
    for (const Sub& s : subs) commands.push_back(s.app);
    for (const Sub& s : subs) {
      // Matched by name against argv[1] and not by parsed(), as the parse was cut short by the
      // exception. Options in front of the command were turned away earlier, so the command can
      // only stand there.
      if (argc > 1 && s.app->get_name() == argv[1]) {
        hint = UnknownOptionHint(s.app, commands, argc, argv);
      }
    }
    std::string what = e.what();
    // Only --size, --threads and --depth are ever hidden, and they have long names only, so
    // looking for words with two dashes is enough. For 'bands --threads' the message then starts
    // with --threads.
    if (what.rfind(": ", 0) == 0) {
      // An option hidden from the help has no name in CLI11's messages: the
      // last option word is the one missing its value.
      for (int i = argc - 1; i > 0; --i) {
        if (std::string_view(argv[i]).rfind("--", 0) == 0) {
          what = argv[i] + what;
          break;
        }
      }
    }
    *errText = "velorix-render: " + (hint.empty() ? what : hint);
    return kExitBadInput;
  }

  for (Sub& s : subs) {
    if (!s.app->parsed()) continue;
    // Built in a local and moved to *out at the very end, so a failed check does not leave the
    // caller with a half-filled result.
    CommandLine cl;
    cl.command = s.command;
    std::string err;
    if (!CheckNoEmptyValues(s.app, &err)) {
      *errText = "velorix-render: " + err;
      return kExitBadInput;
    }
    if (s.command == Command::kPreset) {
      // NAME|FILE first, then the options over it.
      cl.presetName = s.raw.presetName;
      // Loaded before CollectEdits appends to the same list, so that --set, --gradient and
      // --preset are applied over the preset being printed.
      if (!LoadPreset(cl.presetName, &cl.edits, &err, &cl.presetLook)) {
        *errText = "velorix-render: " + err;
        return kExitBadInput;
      }
    }
    std::string samplesFrom = cl.presetName;  // the preset whose samples the render takes
    if (!CheckOptions(s.raw, &cl, &err) ||
        !CollectEdits(s.app, s.ordered, s.raw, &cl.edits, &cl.presetLook, &cl.presetScene,
                      &samplesFrom, &err)) {
      *errText = "velorix-render: " + err;
      return kExitBadInput;
    }
    // Must come before CheckAlphaOptions, which appends the typed --alpha-set edits: that way they
    // follow the presets' alpha edits and override them.
    SplitAlphaEdits(&cl);
    // A file's kept samples multiply the render's cost; say so when they
    // come along unasked.
    if (s.command == Command::kRender && s.raw.samples.empty() && cl.presetLook.samples &&
        *cl.presetLook.samples > 1) {
      // The count is per side, so a kept value of 4 is reported as 4 x 4, which is 16 samples for
      // each pixel.
      const std::string n = std::to_string(*cl.presetLook.samples);
      cl.notes.push_back("--preset " + samplesFrom + ": renders with the file's --samples " + n +
                         " (" + n + " x " + n + " samples a pixel); --samples N overrides it");
    }
    // The presets' render blocks, then the render command's own options over
    // them.
    cl.look = ResolveRenderLook({}, cl.presetLook);
    if (s.command == Command::kRender) {
      cl.output = s.raw.output;
      std::string why;
      // The format comes first because all three checks below read it, and CheckDepth may change
      // the depth that CheckRenderOptions then uses to choose the compression.
      if (!FormatFromPath(cl.output, &cl.format, &why)) {
        *errText = "velorix-render: -o " + cl.output + ": " + why;
        return kExitBadInput;
      }
      if (!CheckDepth(s.raw, &cl, &err) || !CheckRenderOptions(s.raw, &cl, &err) ||
          !CheckAlphaOptions(s.raw, &cl, &err)) {
        *errText = "velorix-render: " + err;
        return kExitBadInput;
      }
    }
    if (s.command == Command::kServe) {
      if (!s.raw.port.empty()) {
        std::string why;
        int32_t port = 0;
        // Port 0 is allowed and asks for any free port, as the help says; without --port the
        // default in CommandLine stays.
        if (!ParseInt32(s.raw.port, &port, &why) || port < 0 || port > 65535) {
          *errText = "velorix-render: --port " + s.raw.port + ": expected 0 to 65535";
          return kExitBadInput;
        }
        cl.servePort = port;
      }
      if (!s.raw.bind.empty()) {
        cl.serveBind = s.raw.bind;
        cl.serveBindGiven = true;
      }
      cl.serveOpen = s.raw.open;
    }
    if (s.command == Command::kProbe) {
      const RawOptions& r = s.raw;
      // U and V are required and always parsed. W is tested by its count and not by being empty,
      // so leaving it out keeps the default while an empty word typed for it still goes to the
      // parser.
      if (!ParseCoordinate(r.u, "U", &cl.u, &err) || !ParseCoordinate(r.v, "V", &cl.v, &err) ||
          (s.app->count("W") > 0 && !ParseCoordinate(r.w, "W", &cl.w, &err))) {
        *errText = "velorix-render: " + err;
        return kExitBadInput;
      }
    }
    *out = std::move(cl);
    return -1;
  }
  *errText = "velorix-render: a command is required: render, probe, bands, params, preset or serve";
  return kExitBadInput;
}

}  // namespace vxcli

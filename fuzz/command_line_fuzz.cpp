// Fuzzes velorix-render's command-line parsing: the input, split at NUL
// bytes, is the argument list after the program name.
//
// Oracles besides "no crash, no sanitizer report, nothing thrown": the
// answer is one of run (-1), done (0, with text for stdout) or bad input (2,
// with a message and nothing for stdout), and a command line that is to run
// holds only values within the tool's documented bounds.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/presets.h"

namespace {

constexpr size_t kMaxArgs = 64;

// An empty directory of our own, for the preset files that inputs name. The
// process keeps its working directory: libFuzzer writes its logs (-jobs)
// and reads relative corpus paths there.
char g_dir[] = "/tmp/velorix-fuzz-cl-XXXXXX";

void RemoveDir() {
  rmdir(g_dir);
}

// A --preset value that names a file relative to the working directory is
// taken relative to the empty directory instead, so that no input reads the
// files around the fuzzer (its corpus, its logs) and every run answers alike.
std::string InEmptyDir(const std::string& value) {
  std::vector<vxcli::Edit> named;
  if (value.empty() || value[0] == '/' || vxcli::NamedPresetEdits(value, &named)) return value;
  return std::string(g_dir) + "/" + value;
}

// The arguments with every --preset file name moved into the empty
// directory, in both spellings (--preset VALUE, --preset=VALUE), up to a
// "--" that ends the options.
std::vector<std::string> WithPresetsInEmptyDir(const std::vector<std::string>& args) {
  static const std::string kOption = "--preset";
  std::vector<std::string> out = args;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == "--") break;
    if (out[i] == kOption && i + 1 < out.size()) {
      out[i + 1] = InEmptyDir(out[i + 1]);
      ++i;
    } else if (out[i].compare(0, kOption.size() + 1, kOption + "=") == 0) {
      out[i] = kOption + "=" + InEmptyDir(out[i].substr(kOption.size() + 1));
    }
  }
  return out;
}

[[noreturn]] void Broken(const char* what, const std::vector<std::string>& args) {
  std::fprintf(stderr, "command line invariant broken: %s\nargs:", what);
  for (const std::string& a : args) std::fprintf(stderr, " '%s'", a.c_str());
  std::fprintf(stderr, "\n");
  std::abort();
}

void Check(bool ok, const char* what, const std::vector<std::string>& args) {
  if (!ok) Broken(what, args);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // --preset may name a file: nothing may wait on a terminal, and relative
  // names resolve in an empty directory (WithPresetsInEmptyDir).
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    close(devNull);
  }
  if (mkdtemp(g_dir) == nullptr) std::abort();
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
      if (args.size() == kMaxArgs) break;
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (args.size() < kMaxArgs && !current.empty()) args.push_back(current);

  const std::vector<std::string> passed = WithPresetsInEmptyDir(args);
  std::vector<const char*> argv = {"velorix-render"};
  bool multiLine = false;
  for (const std::string& a : passed) {
    argv.push_back(a.c_str());
    multiLine = multiLine || a.find_first_of("\r\n") != std::string::npos;
  }
  argv.push_back(nullptr);

  vxcli::CommandLine cl;
  std::string outText;
  std::string errText;
  const int status = vxcli::ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), &cl,
                                             &outText, &errText);
  switch (status) {
    case -1:
      Check(outText.empty() && errText.empty(), "a command to run with text to print", args);
      break;
    case vxcli::kExitOk:
      Check(!outText.empty() && errText.empty(), "help or version without text", args);
      return 0;
    case vxcli::kExitBadInput:
      Check(outText.empty() && !errText.empty(), "bad input without a message", args);
      Check(multiLine || errText.find('\n') == std::string::npos, "message of several lines", args);
      return 0;
    default:
      Broken("unexpected answer", args);
  }
  Check(cl.width >= 1 && cl.width <= vxcli::kMaxImageSide && cl.height >= 1 &&
            cl.height <= vxcli::kMaxImageSide,
        "image size out of bounds", args);
  Check(cl.threads >= 0 && cl.threads <= vxcli::kMaxThreads, "thread count out of bounds", args);
  // 8 or 16 bits for PNG; 16 (half) or 32 (float) for OpenEXR, whose
  // default is 32.
  Check(cl.depth == 8 || cl.depth == 16 || cl.depth == 32, "depth", args);
  if (cl.command == vxcli::Command::kRender) Check(!cl.output.empty(), "render without -o", args);
  for (const vxcli::Edit& e : cl.alphaEdits) {
    Check(!e.source.empty(), "alpha edit without a source", args);
  }
  if (cl.presetLook.samples) {
    Check(*cl.presetLook.samples >= vximage::kMinSamples &&
              *cl.presetLook.samples <= vximage::kMaxSamples,
          "preset samples out of range", args);
  }
  for (const vxcli::Edit& e : cl.edits) {
    Check(!e.alphaCopy, "an alpha copy's edit among the shader's", args);
    Check(!e.source.empty(), "edit without a source", args);
    if (e.kind == vxcli::Edit::Kind::kGradient) {
      Check(!e.knots.empty() && e.knots.size() <= vxcli::kMaxKnots, "gradient knots", args);
      for (const vxcli::KnotSpec& k : e.knots)
        Check(std::isfinite(k.position) && std::isfinite(k.bias) && std::isfinite(k.brightness),
              "non-finite knot", args);
    }
  }
  return 0;
}

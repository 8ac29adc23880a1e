// Files no one should hand the tool, handed to it: it refuses each one
// with its reason, within a small memory budget.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/presets.h"
#include "e2e_util.h"
#include "hostile_images.h"

#ifdef VELORIX_HAVE_PNG
namespace vxtest {
namespace {

std::string Write(const std::string& name, const std::string& bytes) {
  const std::string path = ScratchPath(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Measured {
  int status = -1;
  long peakKiB = -1;
  std::string err;
};

// Runs the tool and takes its peak resident set from the kernel.
Measured RunMeasured(const std::vector<std::string>& args) {
  const RunningTool tool = StartTool(args);
  Measured m;
  int wstatus = 0;
  struct rusage usage {};
  if (tool.pid > 0 && wait4(tool.pid, &wstatus, 0, &usage) == tool.pid) {
    m.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    m.peakKiB = usage.ru_maxrss;
  }
  m.err = ReadAll(tool.errPath);
  return m;
}

struct HostileFile {
  const char* name;
  std::string path;
  const char* mentions;
};

std::vector<HostileFile> HostileFileCases() {
  std::vector<HostileFile> files;
  std::string png = Png({});
  png.insert(33, PngChunk("iTXt", std::string("velorix\0\0\0\0\0", 12), 0, 0x7fffffff));
  png.resize(33 + 8 + 12);
  files.push_back({"PngDeclaring2GiB", Write("declares.png", png), "declare 2147483647 bytes"});
  files.push_back({"PngInflatingPastTheLimit",
                   Write("bomb.png", Png({PngText(TextKind::kZTXt, "velorix",
                                                  std::string(size_t{2} << 20, ' '))})),
                   "larger than 1 MiB"});
  std::string deep = "{\"set\": {\"gamma\": ";
  deep += std::string(100000, '[');
  files.push_back({"JsonNested100000", Write("deep.json", deep), "nested too deeply"});
  files.push_back({"PngNested100000",
                   Write("deep.png", Png({PngText(TextKind::kITXtDeflated, "velorix", deep)})),
                   "nested too deeply"});
#ifdef VELORIX_HAVE_EXR
  std::string exr = Exr({{"velorix", std::string(1500, ' ')}}, ScratchPath("made.exr"));
  const size_t field = ExrSizeField(exr, "velorix");
  if (field != std::string::npos) exr.replace(field, 4, std::string("\xff\xff\xff\x7f", 4));
  files.push_back({"ExrDeclaring2GiB", Write("declares.exr", exr), "declare 2147483647 bytes"});
  files.push_back({"ExrNested100000",
                   Write("deep.exr", Exr({{"velorix", deep}}, ScratchPath("made-deep.exr"))),
                   "nested too deeply"});
#endif
  return files;
}

void PrintTo(const HostileFile& f, std::ostream* os) {
  *os << f.name;
}

class HostileFiles : public testing::TestWithParam<HostileFile> {};

TEST_P(HostileFiles, AreRefusedWithin64MiB) {
  const HostileFile& f = GetParam();
  const Measured m = RunMeasured({"preset", "--plugin", Plugin(), f.path});
  EXPECT_EQ(m.status, 2) << m.err;
  EXPECT_NE(m.err.find(f.mentions), std::string::npos) << m.err;
  EXPECT_GT(m.peakKiB, 0);
  EXPECT_LE(m.peakKiB, 64 * 1024) << "peak resident set in KiB";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFiles, testing::ValuesIn(HostileFileCases()),
                         [](const testing::TestParamInfo<HostileFile>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace vxtest
#endif

// render through the built tool: files read back and checked against probes
// of the same pixel centres; thread count independence; interruption.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "cli/image_file.h"
#include "e2e_image.h"
#include "render_pipeline.h"

namespace vxtest {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Settings whose image has structure at a small size and values above 1.
const std::vector<std::string> kLook = {"--set", "inner_radius=0.2", "--set", "brightness=0.35",
                                        "--set", "contrast=0.4"};

TEST(RenderCommand, PfmHoldsTheProbedValuesAsFloats) {
  const int w = 24, h = 12;
  const std::string dir = FreshDir("pfm");
  const std::string path = dir + "/rings.pfm";
  std::vector<std::string> args = {
      "render", "--plugin", Plugin(), "--size", std::to_string(w) + "x" + std::to_string(h),
      "-o",     path};
  args.insert(args.end(), kLook.begin(), kLook.end());
  const ToolResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty()) << "no progress when stderr is no terminal: " << r.err;
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"rings.pfm"}) << "no temporary file left";
  vximage::Image image;
  std::string error;
  ASSERT_TRUE(vxcli::ReadPfm(path, &image, &error)) << error;
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  bool aboveOne = false;
  for (const auto& [x, y] : SamplePixels(w, h)) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const auto p = ProbePixel(kLook, x, y, w, h);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(image.At(x, y, c), static_cast<double>(static_cast<float>(p[c])));
      aboveOne = aboveOne || p[c] > 1.0;
    }
  }
  EXPECT_TRUE(aboveOne) << "the check should cover values a PNG would clamp";
}

#ifdef VELORIX_HAVE_PNG
// The default colour space is sRGB: the clamped linear value through the
// sRGB transfer; raw keeps the value itself.
TEST(RenderCommand, PngHoldsTheProbedValuesClampedAndRounded) {
  const int w = 20, h = 10;
  for (const bool srgb : {true, false})
    for (int depth : {8, 16}) {
      SCOPED_TRACE(std::to_string(depth) + (srgb ? " srgb" : " raw"));
      const std::string dir = FreshDir("png" + std::to_string(depth) + (srgb ? "s" : "r"));
      const std::string path = dir + "/rings.png";
      std::vector<std::string> args = {"render",
                                       "--plugin",
                                       Plugin(),
                                       "--size",
                                       std::to_string(w) + "x" + std::to_string(h),
                                       "--depth",
                                       std::to_string(depth),
                                       "-o",
                                       path};
      if (!srgb) args.insert(args.end(), {"--colour-space", "raw"});
      args.insert(args.end(), kLook.begin(), kLook.end());
      const ToolResult r = RunTool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      PngFile png;
      ASSERT_TRUE(ReadPng(path, &png));
      ASSERT_EQ(png.width, w);
      ASSERT_EQ(png.height, h);
      ASSERT_EQ(png.depth, depth);
      ASSERT_EQ(png.channels, 3) << "RGB without --alpha";
      const double max = depth == 16 ? 65535.0 : 255.0;
      for (const auto& [x, y] : SamplePixels(w, h)) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const auto p = ProbePixel(kLook, x, y, w, h);
        for (int c = 0; c < 3; ++c) {
          double v = std::isnan(p[c]) ? 0.0 : std::min(1.0, std::max(0.0, p[c]));
          if (srgb) v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
          EXPECT_EQ(png.At(x, y, c), static_cast<uint16_t>(std::lround(v * max)));
        }
      }
    }
}
#endif

// Sides up to 65536 are accepted, also beyond what the host's renderer
// takes in one go.
TEST(RenderCommand, LongSidesMatchTheProbes) {
  const int w = 40000, h = 3;
  const std::string dir = FreshDir("long");
  const std::string path = dir + "/long.pfm";
  std::vector<std::string> args = {"render", "--plugin", Plugin(), "--size", "40000x3", "-o", path};
  args.insert(args.end(), kLook.begin(), kLook.end());
  const ToolResult r = RunTool(args);
  ASSERT_EQ(r.status, 0) << r.err;
  vximage::Image image;
  std::string error;
  ASSERT_TRUE(vxcli::ReadPfm(path, &image, &error)) << error;
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{
           {0, 0}, {w - 1, 2}, {w / 2, 1}, {12345, 0}, {31000, 2}, {7, 1}}) {
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    const auto p = ProbePixel(kLook, x, y, w, h);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(image.At(x, y, c), static_cast<double>(static_cast<float>(p[c])));
    }
  }
}

TEST(RenderCommand, ThreadCountDoesNotChangeTheImage) {
  const std::string dir = FreshDir("threads");
  std::vector<std::string> files;
  for (const char* threads : {"1", "3", "8"}) {
    const std::string path = dir + "/t" + threads + ".pfm";
    std::vector<std::string> args = {"render", "--plugin", Plugin(), "--size", "37x29", "--threads",
                                     threads,  "--preset", "banded", "-o",     path};
    const ToolResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    files.push_back(ReadAll(path));
  }
  ASSERT_FALSE(files[0].empty());
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
}

TEST(RenderCommand, ReplacesAnExistingFileWhole) {
  const std::string dir = FreshDir("replace");
  const std::string path = dir + "/rings.pfm";
  std::ofstream(path) << "old";
  const ToolResult r = RunTool({"render", "--plugin", Plugin(), "--size", "8", "-o", path});
  ASSERT_EQ(r.status, 0) << r.err;
  vximage::Image image;
  std::string error;
  ASSERT_TRUE(vxcli::ReadPfm(path, &image, &error)) << error;
  EXPECT_EQ(image.width, 8);
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"rings.pfm"});
}

#ifndef _WIN32
TEST(RenderCommand, InterruptRemovesTheTemporaryFileAndExits130) {
  // The plain render, and the RGBA one with its second pass for the alpha
  // channel's copy.
  const std::vector<std::vector<std::string>> extras = {{}, {"--alpha"}};
  for (const std::vector<std::string>& extra : extras) {
    SCOPED_TRACE(extra.empty() ? "rgb" : "rgba");
    const std::string dir = FreshDir(extra.empty() ? "interrupt" : "interrupt-alpha");
    const std::string path = dir + (extra.empty() ? "/rings.pfm" : "/rings.exr");
    // Large and single-threaded, so that it is still rendering when the
    // signal comes; the signal is sent once the temporary file exists.
    std::vector<std::string> args = {"render",    "--plugin", Plugin(), "--size", "4000x1500",
                                     "--threads", "1",        "-o",     path};
    args.insert(args.end(), extra.begin(), extra.end());
    RunningTool tool = StartTool(args);
    ASSERT_GT(tool.pid, 0);
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
      started = !Entries(dir).empty();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(tool.pid, SIGINT);
    const ToolResult r = WaitTool(tool);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(Entries(dir).empty()) << "neither the file nor its temporary remains";
  }
}
#endif

#ifdef __linux__
// A write that the system refuses (here EFBIG, from a file size limit) ends
// the render with status 1 and the system's reason; the target keeps its
// old contents and no temporary file is left.
TEST(RenderCommand, AFailedWriteLeavesTheTargetAndNoFile) {
  for (const char* ext : {"pfm", "png", "exr"}) {
    SCOPED_TRACE(ext);
    if ((std::string(ext) == "png" && !vximage::PngSupported()) ||
        (std::string(ext) == "exr" && !vximage::ExrSupported())) {
      continue;
    }
    const std::string dir = FreshDir(std::string("efbig-") + ext);
    const std::string target = dir + "/rings." + ext;
    std::ofstream(target) << "old";
    const std::string errPath = FreshDir(std::string("efbig-err-") + ext) + "/err.txt";
    const std::string command = "trap '' XFSZ; ulimit -f 16; exec '" + ToolPath() +
                                "' render --plugin '" + Plugin() + "' --size 700 -o '" + target +
                                "' 2> '" + errPath + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = ReadAll(errPath);
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    EXPECT_NE(err.find(target), std::string::npos) << err;
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{std::string("rings.") + ext});
  }
}
#endif

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// 1024 threads asked for, in an address space too small for them all: the
// tool starts no more threads than the work can use, copes with those that
// fail to start or to get their buffers, and ends with 0 or with 1 and a
// message, never by a signal, and leaves no file behind.
TEST(RenderCommand, ThreadsBeyondWhatMemoryAllows) {
  const std::string dir = FreshDir("ulimit");
  const std::string format = vximage::PngSupported() ? "png" : "pfm";
  const std::string command = "ulimit -v 1500000; exec '" + ToolPath() + "' render -q --plugin '" +
                              Plugin() + "' --size 33000x100 --threads 1024 -o '" + dir + "/wide." +
                              format + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << WEXITSTATUS(status);
  const std::vector<std::string> left = Entries(dir);
  EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"wide." + format});
}
#endif

#ifdef __linux__
// What a render needs is checked against the memory available now: a
// render too large for this machine is refused up front with both figures,
// status 1 and nothing written. The largest the command line takes, 65536²
// RGBA on 256 threads, needs about 13 GiB besides the kept rows, which shrink
// to what is free; taken only with an eighth to spare, it cannot fit on a
// machine with less than that free.
TEST(RenderCommand, ARenderThatCannotFitIsRefusedBeforeAnyWork) {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  unsigned long long availableKib = 0;
  while (std::getline(meminfo, line)) {
    if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &availableKib) == 1) break;
  }
  const std::string format = vximage::ExrSupported() ? "exr" : "pfm";
  vxtool::RenderJob job;
  job.width = job.height = 65536;
  job.threads = 1024;
  job.format = format == "exr" ? vximage::ImageFormat::kExr : vximage::ImageFormat::kPfm;
  job.reuseBytes = 0;
  const uint64_t least = vxtool::EstimateRenderMemory(job, format == "exr");
  if (availableKib == 0 || (availableKib << 10) >= least + least / 8) {
    GTEST_SKIP() << "needs a machine with less than " << ((least + least / 8) >> 20)
                 << " MiB available";
  }
  const std::string dir = FreshDir("too-large");
  std::vector<std::string> args = {"render", "--plugin", Plugin(),
                                   "--size", "65536",    "--threads",
                                   "1024",   "-o",       dir + "/big." + format};
  if (format == "exr") args.push_back("--alpha");
  const ToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("MiB available"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("needs about"), std::string::npos) << r.err;
  EXPECT_TRUE(Entries(dir).empty());
}
#endif

}  // namespace
}  // namespace vxtest

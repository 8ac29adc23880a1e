// Helpers shared by the end-to-end tests of velorix-render.
#ifndef VELORIX_TESTS_CLI_E2E_UTIL_H
#define VELORIX_TESTS_CLI_E2E_UTIL_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_tool.h"
#include "scratch_dir.h"

namespace vxtest {

// Lines end at '\n'; a '\r' before it (Windows text-mode output) is not
// part of the line.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Splits at every single space, so neighbouring spaces give empty parts: "1  2" gives "1", "" and
// "2". An empty line gives one empty part.
inline std::vector<std::string> SplitSpaces(const std::string& line) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (true) {
    const size_t at = line.find(' ', begin);
    parts.push_back(line.substr(begin, at == std::string::npos ? std::string::npos : at - begin));
    if (at == std::string::npos) return parts;
    begin = at + 1;
  }
}

// The whole text has to be a number: strtod stops at the first character it can't use, so end must
// reach the end of the text. Empty text is ruled out separately, because there end would match
// too.
inline double ToDouble(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && end == text.c_str() + text.size()) << "'" << text << "'";
  return v;
}

// Runs probe and reads its one "R G B" line.
inline std::array<double, 3> Probe(std::vector<std::string> args) {
  args.insert(args.begin(), "probe");
  const ToolResult r = RunTool(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  const std::vector<std::string> lines = SplitLines(r.out);
  EXPECT_EQ(lines.size(), 1u) << r.out;
  // A channel that could not be read keeps -1.
  std::array<double, 3> c = {-1, -1, -1};
  if (lines.size() != 1) return c;
  const std::vector<std::string> parts = SplitSpaces(lines[0]);
  EXPECT_EQ(parts.size(), 3u) << lines[0];
  for (size_t i = 0; i < 3 && i < parts.size(); ++i) c[i] = ToDouble(parts[i]);
  // SplitLines gives the same line with or without a final newline, so the newline is checked
  // here. Having one line also means r.out is not empty.
  EXPECT_EQ(r.out.back(), '\n');
  return c;
}

// The names come in the directory iterator's own order. With ec passed, a directory that can't be
// opened gives an empty list and no exception.
inline std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

inline std::string Plugin() {
  return VELORIX_PLUGIN_DIR;
}

}  // namespace vxtest

#endif

// The host shows the two start-up console lines with the source line of the
// statement that writes them; these lines of source/main.cpp are pinned.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> MainLines() {
  std::ifstream in(std::string(VELORIX_SOURCE_ROOT) + "/source/main.cpp");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(MainSource, ConsoleStatementsSitOnTheirPinnedLines) {
  const std::vector<std::string> lines = MainLines();
  const struct {
    size_t line;
    const char* text;
  } pins[] = {{35, "\"Failed to register the Velorix shader.\""},
              {57, "\"Velorix: failed to load resource file.\""}};
  for (const auto& pin : pins) {
    SCOPED_TRACE(pin.line);
    ASSERT_GE(lines.size(), pin.line);
    const std::string& line = lines[pin.line - 1];
    EXPECT_NE(line.find("VX_OUTPUT(VX_AUDIENCE_ALL, VX_WRITEMETA_DEFAULT, "), std::string::npos)
        << line;
    EXPECT_NE(line.find(pin.text), std::string::npos) << line;
    EXPECT_EQ(line.find(");"), line.size() - 2) << "the whole statement on that line";
  }
  // Each text is written by exactly one statement.
  for (const auto& pin : pins) {
    size_t count = 0;
    for (const std::string& line : lines)
      if (line.find(pin.text) != std::string::npos) ++count;
    EXPECT_EQ(count, 1u) << pin.text;
  }
}

}  // namespace

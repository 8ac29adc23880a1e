// A render's bytes in memory or spilled to a temporary file: the same bytes
// as a memory sink's for every order of writes the encoders use.
#include "serve/spill_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vxserve {
namespace {

struct Write {
  uint64_t offset;
  std::string data;
};

struct Pattern {
  const char* name;
  size_t limit;
  std::vector<Write> writes;
  bool spilled;
};

std::string Contents(SpillSink& sink) {
  if (!sink.Spilled()) return sink.TakeBytes();
  const std::shared_ptr<FileBody> file = sink.TakeFile();
  std::string out(static_cast<size_t>(file->Size()), '?');
  uint64_t at = 0;
  while (at < file->Size()) {
    const int64_t n = file->ReadAt(at, &out[static_cast<size_t>(at)], 3);  // small reads
    if (n <= 0) break;
    at += static_cast<uint64_t>(n);
  }
  EXPECT_EQ(at, file->Size());
  EXPECT_EQ(file->ReadAt(file->Size(), &out[0], 1), 0);
  return out;
}

class SpillSinkTest : public ::testing::TestWithParam<Pattern> {};

TEST_P(SpillSinkTest, HoldsWhatAMemorySinkHolds) {
  SpillSink sink(GetParam().limit, "");
  vxout::MemorySink memory;
  std::string error;
  for (const Write& w : GetParam().writes) {
    ASSERT_TRUE(sink.WriteAt(w.offset, w.data.data(), w.data.size(), &error)) << error;
    ASSERT_TRUE(memory.WriteAt(w.offset, w.data.data(), w.data.size(), &error)) << error;
  }
  EXPECT_EQ(sink.Spilled(), GetParam().spilled);
  const std::string expected(memory.Bytes().begin(), memory.Bytes().end());
  EXPECT_EQ(Contents(sink), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SpillSinkTest,
    ::testing::Values(
        Pattern{"SmallInOrder", 64, {{0, "head"}, {4, "body"}}, false},
        Pattern{"AtTheLimit", 8, {{0, "head"}, {4, "body"}}, false},
        Pattern{"PastTheLimit", 8, {{0, "head"}, {4, "body!"}}, true},
        // PFM: the header, then rows from the end of the file backwards.
        Pattern{"Backwards", 10, {{0, "PF\n"}, {9, "row2"}, {6, "row"}, {3, "ro1"}}, true},
        // OpenEXR: the offset table written again at the end.
        Pattern{"Rewrite", 6, {{0, "hdr"}, {3, "0000"}, {7, "pixels"}, {3, "1234"}}, true},
        Pattern{"Gap", 4, {{0, "a"}, {12, "z"}}, true}),
    [](const ::testing::TestParamInfo<Pattern>& p) { return p.param.name; });

TEST(SpillSink, NoDirectoryIsAnError) {
  SpillSink sink(2, "/nonexistent-velorix-dir");
  std::string error;
  EXPECT_TRUE(sink.WriteAt(0, "ab", 2, &error));
  EXPECT_FALSE(sink.WriteAt(2, "cd", 2, &error));
  EXPECT_NE(error.find("/nonexistent-velorix-dir"), std::string::npos) << error;
}

}  // namespace
}  // namespace vxserve

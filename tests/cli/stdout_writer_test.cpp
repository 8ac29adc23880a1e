#include "cli/stdout_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_dir.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#include <csignal>
#endif

namespace vxcli {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int OpenForWriting(const std::string& path) {
#ifdef _WIN32
  return _open(path.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, 0666);
#else
  return ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
#endif
}

// Writes of every size against a small buffer arrive whole and in order:
// smaller than the buffer, exactly it, larger than it, after a partly full
// buffer.
TEST(OutputWriter, WritesEverySizeInOrder) {
  const std::string path = vxtest::ScratchPath("writer-sizes.txt");
  const int fd = OpenForWriting(path);
  ASSERT_GE(fd, 0);
  OutputWriter out(fd, 16);
  std::string expected;
  for (const size_t size : {0u, 1u, 15u, 16u, 17u, 3u, 100u, 16u, 5u}) {
    const std::string piece(size, static_cast<char>('a' + expected.size() % 26));
    expected += piece;
    ASSERT_TRUE(out.Write(piece));
  }
  ASSERT_TRUE(out.Close()) << out.Error();
  EXPECT_EQ(ReadAll(path), expected);
  EXPECT_TRUE(out.Close()) << "idempotent";
}

#ifndef _WIN32
struct Sink {
  const char* name;
  int (*open)();  // a descriptor whose writes fail
  int error;      // with this errno
};

int OpenFull() {
  return ::open("/dev/full", O_WRONLY | O_CLOEXEC);
}

int OpenWidowedPipe() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  close(fds[0]);
  return fds[1];
}

class FailingSink : public ::testing::TestWithParam<Sink> {
 protected:
  // The writer sees EPIPE only where SIGPIPE does not end the process.
  void SetUp() override { previous_ = std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { std::signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int) = SIG_DFL;
};

// A failure shows at the write that reaches the descriptor, with the
// system's reason, and sticks: later writes, the flush and the close all
// answer false, and the first reason stays.
TEST_P(FailingSink, TheFirstFailureSticksWithItsReason) {
  const Sink& sink = GetParam();
  const int fd = sink.open();
  if (fd < 0) GTEST_SKIP() << sink.name << " is not available here";
  OutputWriter out(fd, 8);
  EXPECT_TRUE(out.Write("1234")) << "buffered, nothing written yet";
  EXPECT_FALSE(out.Failed());
  EXPECT_FALSE(out.Write("56789")) << "the buffer fills and is written";
  EXPECT_EQ(out.Error(), std::strerror(sink.error));
  EXPECT_FALSE(out.Write("x"));
  EXPECT_FALSE(out.Flush());
  EXPECT_FALSE(out.Close());
  EXPECT_EQ(out.Error(), std::strerror(sink.error));
}

// Output that fits the buffer fails at the flush.
TEST_P(FailingSink, ASmallOutputFailsAtTheFlush) {
  const Sink& sink = GetParam();
  const int fd = sink.open();
  if (fd < 0) GTEST_SKIP() << sink.name << " is not available here";
  OutputWriter out(fd);
  EXPECT_TRUE(out.Write("0 0 0.01\n"));
  EXPECT_FALSE(out.Flush());
  EXPECT_EQ(out.Error(), std::strerror(sink.error));
  out.Close();
}

INSTANTIATE_TEST_SUITE_P(Sinks, FailingSink,
                         ::testing::Values(Sink{"FullDevice", OpenFull, ENOSPC},
                                           Sink{"ClosedPipe", OpenWidowedPipe, EPIPE}),
                         [](const ::testing::TestParamInfo<Sink>& param) {
                           return std::string(param.param.name);
                         });
#endif

}  // namespace
}  // namespace vxcli

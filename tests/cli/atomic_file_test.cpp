#include "cli/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vxcli {
namespace {

using vxtest::FreshDir;

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

TEST(AtomicFile, CommitMovesTheWholeFileIntoPlace) {
  const std::string dir = FreshDir("atomic-commit");
  const std::string target = dir + "/out.pfm";
  std::remove(target.c_str());
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.Open(target, &error)) << error;
  EXPECT_NE(file.TempPath(), target);
  EXPECT_EQ(file.TempPath().substr(0, dir.size()), dir) << "beside the target";
  EXPECT_STREQ(PendingTempPath(), file.TempPath().c_str());
  EXPECT_FALSE(Exists(target)) << "nothing at the target before the commit";
  std::ofstream(file.TempPath(), std::ios::binary) << "contents";
  ASSERT_TRUE(file.Commit(&error)) << error;
  EXPECT_EQ(ReadAll(target), "contents");
  EXPECT_STREQ(PendingTempPath(), "");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.pfm"});
}

TEST(AtomicFile, WithoutCommitTheTargetKeepsItsOldContents) {
  const std::string dir = FreshDir("atomic-discard");
  const std::string target = dir + "/out.png";
  std::ofstream(target, std::ios::binary) << "old";
  {
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Open(target, &error)) << error;
    std::ofstream(file.TempPath(), std::ios::binary) << "half writ";
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.png"});
}

TEST(AtomicFile, CommitReplacesAnExistingFile) {
  const std::string dir = FreshDir("atomic-replace");
  const std::string target = dir + "/out.png";
  std::ofstream(target, std::ios::binary) << "old";
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.Open(target, &error)) << error;
  std::ofstream(file.TempPath(), std::ios::binary) << "new";
  ASSERT_TRUE(file.Commit(&error)) << error;
  EXPECT_EQ(ReadAll(target), "new");
}

TEST(AtomicFile, RefusesPathsItCannotCreate) {
  const std::string dir = FreshDir("atomic-refuse");
  const std::string plainFile = dir + "/plain";
  std::ofstream(plainFile) << "x";
  const std::string cases[] = {dir + "/missing/out.png", plainFile + "/out.png", dir, dir + "/",
                               ""};
  for (const std::string& target : cases) {
    SCOPED_TRACE(target);
    AtomicFile file;
    std::string error;
    EXPECT_FALSE(file.Open(target, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(file.TempPath().empty());
  }
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"plain"});
}

#ifndef _WIN32
TEST(AtomicFile, RefusesADirectoryWithoutWritePermission) {
  const std::string dir = FreshDir("atomic-readonly");
  chmod(dir.c_str(), 0555);
  if (access(dir.c_str(), W_OK) == 0) {
    chmod(dir.c_str(), 0755);
    GTEST_SKIP() << "running with permission to write anywhere (root)";
  }
  AtomicFile file;
  std::string error;
  EXPECT_FALSE(file.Open(dir + "/out.png", &error));
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  chmod(dir.c_str(), 0755);
  EXPECT_TRUE(Entries(dir).empty());
}
#endif

}  // namespace
}  // namespace vxcli

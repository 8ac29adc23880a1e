/*
 * Checks that an output file appears at its target name whole or not at all. Each case opens an
 * AtomicFile on a target, writes to the temporary file beside it through its path or its
 * descriptor, and then commits, discards or lets the object go. Afterwards the target's contents
 * and the directory listing show what stayed, so a forgotten temporary file fails a case as surely
 * as wrong contents. The POSIX part adds modes, links, ownership and leftovers of dead processes,
 * and makes its permission checks under an unprivileged user.
 */
#include "cli/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "../support/unprivileged.h"
#include "scratch_dir.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vxcli {
namespace {

using vxtest::FreshDir;

// The names come in no particular order, so a comparison with a whole vector suits directories
// with one expected entry. A directory that cannot be read gives an empty list instead of an
// exception. Hidden names are included, so a leftover temporary file shows up whatever its name.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; callers
// therefore compare with non-empty contents.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stat follows symbolic links, so a link to a missing file counts as absent.
bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Follows one file from Open to Commit: the temporary name is different from the target but in the
// same directory, where a rename need not cross file systems, and nothing is at the target until
// Commit.
TEST(AtomicFile, CommitMovesTheWholeFileIntoPlace) {
  const std::string dir = FreshDir("atomic-commit");
  const std::string target = dir + "/out.pfm";
  // The result is ignored: a target that is already absent is the state wanted here.
  std::remove(target.c_str());
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.Open(target, &error)) << error;
  EXPECT_NE(file.TempPath(), target);
  EXPECT_EQ(file.TempPath().substr(0, dir.size()), dir) << "beside the target";
  // PendingTempPath takes no object, so it has to follow the open file by itself: it gives the
  // temporary name after Open and an empty string once Commit has moved the file.
  EXPECT_STREQ(PendingTempPath(), file.TempPath().c_str());
  EXPECT_FALSE(Exists(target)) << "nothing at the target before the commit";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so
  // the bytes are in the file before Commit runs.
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
    // The block ends this object's life without a Commit. Its destructor has to remove the
    // half-written temporary file, which the listing below confirms.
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

// After a refusal the error text is set, the temporary path is empty and the directory holds only
// what the test put there, so a failed Open leaves nothing to clean up.
TEST(AtomicFile, RefusesPathsItCannotCreate) {
  const std::string dir = FreshDir("atomic-refuse");
  const std::string plainFile = dir + "/plain";
  std::ofstream(plainFile) << "x";
  // In order: a parent that does not exist, a parent that is a plain file, the directory itself,
  // the directory with a trailing slash, and an empty path.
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
// Permission cases run as an ordinary user (nobody when the suite runs as
// root), for whom the mode bits count.
TEST(AtomicFile, RefusesADirectoryWithoutWritePermission) {
  const std::string dir = FreshDir("atomic-readonly");
  vxtest::GiveToUnprivileged(dir);
  // 0555 leaves reading and searching but takes away creating entries, which the temporary file
  // needs.
  chmod(dir.c_str(), 0555);
  // The callback's result tells the failures apart: 1 when Open succeeded, 2 when it failed with
  // another message, 0 for the expected refusal.
  const int code = vxtest::RunUnprivileged([&]() {
    AtomicFile file;
    std::string error;
    if (file.Open(dir + "/out.png", &error)) return 1;
    return error.find("Permission denied") != std::string::npos ? 0 : 2;
  });
  // Gives the owner write permission back, so that the directory can be changed again after the
  // test.
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(Entries(dir).empty());
}

// The directory stays writable here, and a rename needs no permission on the file it replaces. The
// refusal must therefore come from a check of the target's own mode, 0444.
TEST(AtomicFile, RefusesATargetTheUserCannotWriteAndLeavesIt) {
  const std::string dir = FreshDir("atomic-readonly-target");
  const std::string target = dir + "/out.png";
  std::ofstream(target) << "old";
  vxtest::GiveToUnprivileged(dir);
  vxtest::GiveToUnprivileged(target);
  chmod(target.c_str(), 0444);
  const int code = vxtest::RunUnprivileged([&]() {
    AtomicFile file;
    std::string error;
    if (file.Open(target, &error)) return 1;
    return error.find("Permission denied") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.png"});
}

// In a sticky directory only a file's owner (or the directory's) may
// replace it: refused at Open, before any work.
TEST(AtomicFile, RefusesAnotherUsersFileInAStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const std::string dir = FreshDir("atomic-sticky");
  // 01777 lets all users create entries, while the sticky bit restricts who may rename over or
  // remove them.
  chmod(dir.c_str(), 01777);
  const std::string target = dir + "/out.png";
  std::ofstream(target) << "theirs";
  ASSERT_EQ(chown(target.c_str(), 1, 1), 0);  // daemon's
  chmod(target.c_str(), 0666);                // even writable by all
  const int code = vxtest::RunUnprivileged([&]() {
    AtomicFile file;
    std::string error;
    if (file.Open(target, &error)) return 1;
    return error.find("sticky") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadAll(target), "theirs");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out.png"});
}

// A rename brings the temporary file's own mode along, so the old target's mode has to be carried
// over to it before or at the commit.
TEST(AtomicFile, KeepsAnExistingTargetsMode) {
  const std::string dir = FreshDir("atomic-mode");
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
    SCOPED_TRACE(mode);
    const std::string target = dir + "/out.png";
    std::ofstream(target) << "old";
    // Set explicitly because the umask shapes a new file's mode, and because from the second round
    // on the stream reopens a file that still has the previous round's mode.
    chmod(target.c_str(), mode);
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Open(target, &error)) << error;
    ASSERT_EQ(write(file.Fd(), "new", 3), 3);
    ASSERT_TRUE(file.Commit(&error)) << error;
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(ReadAll(target), "new");
  }
}

// A symlinked target is written through: the file it names is replaced, in
// its own directory, and the link stays. A link to nothing is refused.
TEST(AtomicFile, WritesThroughASymlinkAndRefusesADanglingOne) {
  const std::string dir = FreshDir("atomic-link");
  const std::string real = dir + "/real.png";
  const std::string link = dir + "/link.png";
  std::ofstream(real) << "old";
  // The relative link text resolves against the link's own directory, not the working directory of
  // the test.
  ASSERT_EQ(symlink("real.png", link.c_str()), 0);
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.Open(link, &error)) << error;
  ASSERT_EQ(write(file.Fd(), "new", 3), 3);
  ASSERT_TRUE(file.Commit(&error)) << error;
  struct stat info;
  // lstat examines the link itself; stat would follow it and report a regular file even though the
  // link is still there.
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadAll(real), "new");

  const std::string dangling = dir + "/dangling.png";
  ASSERT_EQ(symlink("missing/nothing.png", dangling.c_str()), 0);
  AtomicFile refused;
  EXPECT_FALSE(refused.Open(dangling, &error));
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
}

// The temporary file is written through the descriptor Open made; when its
// name is swapped for something else meanwhile, Commit refuses instead of
// moving the stranger over the target, and the stranger is left alone.
TEST(AtomicFile, ASwappedTemporaryNameIsNotCommitted) {
  const std::string dir = FreshDir("atomic-swap");
  const std::string target = dir + "/out.png";
  const std::string victim = dir + "/victim";
  std::ofstream(target) << "old";
  std::ofstream(victim) << "precious";
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.Open(target, &error)) << error;
  const std::string temp = file.TempPath();
  // Unlinking removes only the name. The descriptor still refers to the nameless file, so the
  // write below succeeds and reaches neither the link nor the victim.
  ASSERT_EQ(unlink(temp.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  ASSERT_EQ(write(file.Fd(), "new", 3), 3);
  EXPECT_FALSE(file.Commit(&error));
  EXPECT_NE(error.find("replaced"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_EQ(ReadAll(target), "old");
  // Removes the link, not the file it points to; the object does not clean up a name that is no
  // longer its own.
  unlink(temp.c_str());
}

TEST(AtomicFile, TheLongestNameAndABackslashAreOrdinaryNames) {
  const std::string dir = FreshDir("atomic-names");
  // 251 + 4 = 255 characters, the usual limit for one name. A temporary name made by adding to the
  // target's would be too long, so it has to be shortened. The backslash is an ordinary character
  // in POSIX names.
  for (const std::string& base : {std::string(251, 'n') + ".png", std::string("a\\b.png")}) {
    SCOPED_TRACE(base.size());
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Open(dir + "/" + base, &error)) << error;
    // The 1 taken off is the slash between directory and name.
    EXPECT_LE(file.TempPath().size() - dir.size() - 1, 255u);
    ASSERT_EQ(write(file.Fd(), "x", 1), 1);
    ASSERT_TRUE(file.Commit(&error)) << error;
    EXPECT_EQ(ReadAll(dir + "/" + base), "x");
  }
  EXPECT_EQ(Entries(dir).size(), 2u);
}

// A run killed with SIGKILL leaves its temporary file; the next run to
// write the same target removes it once its process is gone, and leaves
// those of live runs and other names alone.
TEST(AtomicFile, RemovesAStaleTemporaryOfADeadRun) {
  const std::string dir = FreshDir("atomic-stale");
  const pid_t child = fork();
  // _exit skips the exit handlers and stream buffers the child inherited from the test process.
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  // Until it is reaped, an exited child still occupies its process id and would look alive to a
  // check by id.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const std::string stale = TempFileName("out.png", child, 3);
  // The parent of the test process serves as a live owner; the third name has the dead id but
  // belongs to another target.
  const std::string live = TempFileName("out.png", static_cast<long>(getppid()), 0);
  const std::string other = TempFileName("other.png", child, 0);
  for (const std::string& name : {stale, live, other}) std::ofstream(dir + "/" + name) << "x";
  AtomicFile file;
  std::string error;
  ASSERT_TRUE(file.Open(dir + "/out.png", &error)) << error;
  EXPECT_FALSE(Exists(dir + "/" + stale));
  EXPECT_TRUE(Exists(dir + "/" + live));
  EXPECT_TRUE(Exists(dir + "/" + other));
  file.Discard();
}
#endif

}  // namespace
}  // namespace vxcli

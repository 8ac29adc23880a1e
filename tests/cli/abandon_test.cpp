// Where the stop signals land while a command's work runs abandonable: the
// signals that come from outside reach the waiting thread alone, whichever
// thread of the work is running; a thread's own failed write still raises
// its signal on that thread and fails with its error.
#include "abandon.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<int> g_caught{0};
// 1: the handler ran on the waiting thread, 2: on another one.
std::atomic<int> g_where{0};
pthread_t g_waiter;

extern "C" void Record(int sig) {
  g_where.store(pthread_equal(pthread_self(), g_waiter) ? 1 : 2);
  g_caught.store(sig);
}

bool Blocks(int sig) {
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return sigismember(&current, sig) == 1;
}

void WaitForTheHandler() {
  for (int i = 0; i < 10000 && g_caught.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class AbandonSignals : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    g_caught.store(0);
    g_where.store(0);
    g_waiter = pthread_self();
    vxtool::InstallStopSignals(Record);
  }
  void TearDown() override {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ}) {
      signal(sig, SIG_DFL);
    }
  }
};

// Sent by a thread of the work, to the process, as a terminal or kill
// would: the work and the threads it starts block it, the waiting thread
// takes it, and the work's success becomes 128 + the signal.
TEST_P(AbandonSignals, FromOutsideReachTheWaitingThreadAlone) {
  const int sig = GetParam();
  std::atomic<bool> workBlocks{false};
  std::atomic<bool> childBlocks{false};
  const int status = vxtool::RunAbandonable(
      [&] {
        workBlocks = Blocks(sig);
        std::thread child([&] {
          childBlocks = Blocks(sig);
          kill(getpid(), sig);
        });
        child.join();
        WaitForTheHandler();
        return 0;
      },
      g_caught, std::chrono::seconds(60));
  EXPECT_EQ(status, 128 + sig);
  EXPECT_TRUE(workBlocks) << "the work's thread leaves it to the waiting thread";
  EXPECT_TRUE(childBlocks) << "a thread the work starts inherits the block";
  EXPECT_EQ(g_where.load(), 1) << "the handler ran on the waiting thread";
  EXPECT_FALSE(Blocks(sig)) << "the waiting thread's own mask is as it was";
}

INSTANTIATE_TEST_SUITE_P(Outside, AbandonSignals,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGXCPU),
                         [](const ::testing::TestParamInfo<int>& p) {
                           switch (p.param) {
                             case SIGINT:
                               return std::string("INT");
                             case SIGTERM:
                               return std::string("TERM");
                             case SIGHUP:
                               return std::string("HUP");
                             case SIGALRM:
                               return std::string("ALRM");
                             default:
                               return std::string("XCPU");
                           }
                         });

// A write to a pipe nobody reads, on the work's thread: SIGPIPE is raised
// there (the handler runs on that thread), the write fails with EPIPE, and
// the work's own failure status stands.
TEST(RunAbandonable, ClosedPipeFailsTheWriteOnTheWritingThread) {
  g_caught.store(0);
  g_where.store(0);
  g_waiter = pthread_self();
  vxtool::InstallStopSignals(Record);
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  std::atomic<int> writeErrno{0};
  const int status = vxtool::RunAbandonable(
      [&] {
        const char byte = 'x';
        if (write(pipeFds[1], &byte, 1) < 0) writeErrno = errno;
        return 1;
      },
      g_caught, std::chrono::seconds(60));
  close(pipeFds[1]);
  signal(SIGPIPE, SIG_DFL);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGXCPU, SIGXFSZ}) signal(sig, SIG_DFL);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(writeErrno.load(), EPIPE);
  EXPECT_EQ(g_caught.load(), SIGPIPE);
  EXPECT_EQ(g_where.load(), 2) << "raised on the thread that wrote";
}

// A stop signal ignored when the work starts (nohup's SIGHUP) stays
// ignored: sent to the process during the work, it changes nothing.
TEST(RunAbandonable, AnIgnoredSignalStaysIgnored) {
  g_caught.store(0);
  g_waiter = pthread_self();
  vxtool::InstallStopSignals(Record);
  signal(SIGHUP, SIG_IGN);
  const int status = vxtool::RunAbandonable(
      [] {
        kill(getpid(), SIGHUP);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return 0;
      },
      g_caught, std::chrono::seconds(60));
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGXCPU, SIGXFSZ}) {
    signal(sig, SIG_DFL);
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(g_caught.load(), 0);
}

// Work that ends without a signal keeps its status, and leaves the waiting
// thread's mask as it found it.
TEST(RunAbandonable, WorkWithoutASignalKeepsItsStatus) {
  g_caught.store(0);
  const std::atomic<int> none{0};
  EXPECT_EQ(vxtool::RunAbandonable([] { return 7; }, none), 7);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGXCPU}) EXPECT_FALSE(Blocks(sig)) << sig;
}

// A signal while the work says it cannot stop ends the process at once,
// however long the grace: here the work would otherwise go on for 2 s and
// then return normally.
TEST(RunAbandonable, WorkThatCannotStopIsAbandonedWithoutTheGrace) {
  EXPECT_EXIT(
      {
        g_caught.store(0);
        vxtool::InstallStopSignals(Record);
        std::atomic<bool> unstoppable{false};
        vxtool::RunAbandonable(
            [&] {
              unstoppable = true;
              kill(getpid(), SIGTERM);
              std::this_thread::sleep_for(std::chrono::seconds(2));
              return 0;
            },
            g_caught, std::chrono::seconds(60), &unstoppable);
        std::fprintf(stderr, "returned\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
#endif

// The module's allocator (Ge.Alloc / Ge.Free): counters, fault injection and
// the size limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "vxhost/host.h"

namespace {

TEST(Memory, CountsLiveBlocksAndAllocations) {
  vxhost::Host host;
  const t_C4DOS_Ge* ge = host.Binding().ge;
  std::vector<void*> blocks;
  for (size_t size : {size_t{0}, size_t{1}, size_t{24}, size_t{4096}}) {
    void* b = ge->Alloc(size);
    ASSERT_NE(b, nullptr) << size;
    // Aligned for any scalar, and writable over its whole size.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    std::memset(b, 0xab, size);
    blocks.push_back(b);
  }
  EXPECT_EQ(host.Memory().liveBlocks, 4);
  EXPECT_EQ(host.Memory().totalAllocations, 4);
  EXPECT_EQ(host.Memory().liveBytes, 0 + 1 + 24 + 4096);
  // Distinct blocks, even for size 0.
  EXPECT_NE(blocks[0], blocks[1]);
  for (void* b : blocks) ge->Free(b);
  ge->Free(nullptr);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
  EXPECT_EQ(host.Memory().liveBytes, 0);
  EXPECT_EQ(host.Memory().totalAllocations, 4);
  EXPECT_EQ(host.Memory().badFrees, 0);
}

// FailAllocation(n) fails exactly the n-th allocation from now, once.
TEST(Memory, FailsTheNthAllocation) {
  for (int64_t n : {1, 2, 5}) {
    vxhost::Host host;
    const t_C4DOS_Ge* ge = host.Binding().ge;
    void* before = ge->Alloc(8);  // not counted: made before the plan
    host.FailAllocation(n);
    std::vector<bool> got;
    for (int i = 0; i < 7; ++i) {
      void* b = ge->Alloc(16);
      got.push_back(b != nullptr);
      ge->Free(b);
    }
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], i + 1 != n) << "n=" << n << " i=" << i;
    EXPECT_EQ(host.Memory().failedAllocations, 1);
    ge->Free(before);
    EXPECT_EQ(host.Memory().liveBlocks, 0);
  }
}

TEST(Memory, FailAllAndClear) {
  vxhost::Host host;
  const t_C4DOS_Ge* ge = host.Binding().ge;
  host.FailAllAllocations(true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ge->Alloc(8), nullptr);
  EXPECT_EQ(host.Memory().failedAllocations, 3);
  host.ClearAllocationFaults();
  void* b = ge->Alloc(8);
  EXPECT_NE(b, nullptr);
  ge->Free(b);
  // FailAllocation(0) cancels a pending plan.
  host.FailAllocation(1);
  host.FailAllocation(0);
  b = ge->Alloc(8);
  EXPECT_NE(b, nullptr);
  ge->Free(b);
}

TEST(Memory, SizeLimitRefusesLargeBlocks) {
  vxhost::Host host;
  const t_C4DOS_Ge* ge = host.Binding().ge;
  EXPECT_EQ(host.AllocationLimit(), vxhost::kDefaultAllocationLimit);
  EXPECT_EQ(ge->Alloc(vxhost::kDefaultAllocationLimit + 1), nullptr);
  EXPECT_EQ(ge->Alloc(SIZE_MAX), nullptr);  // never wraps around
  host.SetAllocationLimit(100);
  void* ok = ge->Alloc(100);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(ge->Alloc(101), nullptr);
  ge->Free(ok);
  EXPECT_EQ(host.Memory().failedAllocations, 3);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
}

TEST(Memory, FreeOfAForeignOrFreedBlockIsRejected) {
  vxhost::Host host;
  const t_C4DOS_Ge* ge = host.Binding().ge;
  // A block the allocator never made: a buffer with room before it, so that
  // the header check reads valid memory.
  alignas(std::max_align_t) unsigned char buffer[256] = {};
  ge->Free(buffer + 128);
  EXPECT_EQ(host.Memory().badFrees, 1);
  EXPECT_FALSE(host.Diagnostics().empty());
  EXPECT_EQ(host.Memory().liveBlocks, 0);
}

// Allocation from many threads at once keeps exact counts.
TEST(Memory, ThreadSafeCounters) {
  vxhost::Host host;
  const t_C4DOS_Ge* ge = host.Binding().ge;
  host.FailAllocation(500);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([ge] {
      for (int i = 0; i < 200; ++i) ge->Free(ge->Alloc(32));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(host.Memory().failedAllocations, 1);
  EXPECT_EQ(host.Memory().totalAllocations, 8 * 200 - 1);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
}

#if !defined(_WIN32)
// An endless file (a device) with a limit: refused once the limit is passed,
// instead of read up to the allocation limit.
TEST(Memory, ReadFileStopsAtItsLimit) {
  vxhost::Host host;
  size_t length = 7;
  EXPECT_EQ(host.Binding().fl->ReadFile("/dev/zero", 1u << 20, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
}
#endif

#ifdef __linux__
// The VmFlags of the mapping that holds address, from /proc/self/smaps; empty
// when none does.
std::string MappingFlags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

// Whether advice given here shows in smaps: user-mode emulators (qemu) run
// the process under a host that reports its own mappings' flags.
bool AdviceIsReported() {
  constexpr size_t kSize = size_t{8} << 20;
  void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  const uintptr_t huge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(map) + huge - 1) & ~(huge - 1);
  const bool advised = madvise(reinterpret_cast<void*>(begin), 2 * huge, MADV_HUGEPAGE) == 0;
  const bool shown =
      advised &&
      MappingFlags(reinterpret_cast<void*>(begin + huge / 2)).find(" hg ") != std::string::npos;
  munmap(map, kSize);
  return shown;
}

// Large blocks ask for huge pages, which a process ending with a huge band
// count's lists frees about thirty times faster; small ones keep the heap's.
TEST(Memory, LargeBlocksAskForHugePages) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled")) {
    GTEST_SKIP() << "the kernel has no transparent huge pages";
  }
  if (!AdviceIsReported()) {
    GTEST_SKIP() << "this system does not report huge-page advice in smaps (an emulator)";
  }
  vxhost::Host host;
  const t_C4DOS_Ge* ge = host.Binding().ge;
  struct Case {
    size_t size;
    bool huge;
  };
  for (const Case c : {Case{size_t{64} << 20, true}, Case{size_t{1} << 30, true},
                       Case{size_t{4} << 10, false}, Case{size_t{1} << 20, false}}) {
    auto* b = static_cast<unsigned char*>(ge->Alloc(c.size));
    ASSERT_NE(b, nullptr) << c.size;
    const unsigned char* middle = b + c.size / 2;
    const std::string flags = MappingFlags(middle);
    ASSERT_FALSE(flags.empty()) << c.size;
    EXPECT_EQ(flags.find(" hg ") != std::string::npos, c.huge) << c.size << ":" << flags;
    ge->Free(b);
  }
  EXPECT_EQ(host.Memory().liveBlocks, 0);
}
#endif

TEST(Memory, ReadFileUsesTheModuleAllocator) {
  vxhost::Host host;
  const t_C4DOS_FL* fl = host.Binding().fl;
  const std::string path = ::testing::TempDir() + "vxhost_readfile.txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("STRINGTABLE\n", f);
    std::fclose(f);
  }
  size_t length = 99;
  char* text = fl->ReadFile(path.c_str(), SIZE_MAX, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(std::string(text, length), "STRINGTABLE\n");
  EXPECT_EQ(host.Memory().liveBlocks, 1);
  host.Binding().ge->Free(text);
  EXPECT_EQ(host.Memory().liveBlocks, 0);

  EXPECT_EQ(fl->ReadFile((path + ".missing").c_str(), SIZE_MAX, &length), nullptr);
  EXPECT_EQ(length, 0u);
  // The limit: a file of exactly maxLength bytes is read, a longer one is not.
  text = fl->ReadFile(path.c_str(), 12, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, 12u);
  host.Binding().ge->Free(text);
  EXPECT_EQ(fl->ReadFile(path.c_str(), 11, &length), nullptr);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
  host.Faults().failFileRead = true;
  EXPECT_EQ(fl->ReadFile(path.c_str(), SIZE_MAX, &length), nullptr);
  host.Faults().failFileRead = false;
  host.FailAllocation(1);
  EXPECT_EQ(fl->ReadFile(path.c_str(), SIZE_MAX, &length), nullptr);
  EXPECT_EQ(host.Memory().liveBlocks, 0);
  std::remove(path.c_str());
}

}  // namespace

// vxhost::Host: the Ge.Alloc and Ge.Free blocks, their counts and injected refusals.
#include "vxhost/host.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "host_memory.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace vxhost {
namespace {

// Every Ge.Alloc block starts with this header; the magic lets Free reject
// a pointer that is not a live block instead of corrupting the heap.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  uint64_t magic;
  uint64_t size;
};
constexpr uint64_t kLiveMagic = 0x56584d454d4c4956ull;  // "VXMEMLIV"
constexpr uint64_t kFreedMagic = 0x56584d454d465245ull;

// Large blocks (the band lists of a huge band count hold up to 1 GiB each)
// are backed by transparent huge pages where the kernel offers them: a
// process that ends holding 1 GiB of 4 KiB pages spends about 0.3 s in the
// kernel freeing them, and a stop signal during such a render preparation
// waits for that; with 2 MiB pages it is about 0.01 s, and filling the block
// takes 512 times fewer page faults. glibc gives blocks this large a mapping
// of their own (its largest mmap threshold is 32 MiB), so the advice reaches
// no other block; where it is refused the block keeps small pages.
constexpr size_t kHugePageBlock = size_t{32} << 20;

void AdviseHugePages(void* raw, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)raw;
  (void)size;
#endif
}

}  // namespace

std::atomic<uint64_t> g_memorySerial{0};

MemoryStats Host::Memory() const {
  MemoryStats s;
  s.liveBlocks = memory_->live.load();
  s.liveBytes = memory_->liveBytes.load();
  s.totalAllocations = memory_->total.load();
  s.failedAllocations = memory_->Refused();
  s.badFrees = memory_->badFrees.load();
  return s;
}

void Host::FailAllocation(int64_t n) {
  memory_->failCountdown.store(n > 0 ? n : 0);
}
void Host::FailAllAllocations(bool on) {
  memory_->failAll.store(on);
}
void Host::SetAllocationLimit(size_t bytes) {
  memory_->limit.store(bytes);
}
size_t Host::AllocationLimit() const {
  return memory_->limit.load();
}

void Host::ClearAllocationFaults() {
  memory_->failCountdown.store(0);
  memory_->failAll.store(false);
}

void* Host::Allocate(size_t size) {
  MemoryState& m = *memory_;
  bool fail = m.failAll.load();
  int64_t c = m.failCountdown.load();
  while (c > 0 && !m.failCountdown.compare_exchange_weak(c, c - 1)) {
  }
  if (c == 1) fail = true;
  if (size > m.limit.load() || size > SIZE_MAX - sizeof(BlockHeader)) fail = true;
  if (fail) {
    m.CountRefusal();
    return nullptr;
  }
  void* raw = std::malloc(sizeof(BlockHeader) + size);
  if (raw == nullptr) {
    m.CountRefusal();
    return nullptr;
  }
  if (size >= kHugePageBlock) AdviseHugePages(raw, sizeof(BlockHeader) + size);
  auto* header = static_cast<BlockHeader*>(raw);
  header->magic = kLiveMagic;
  header->size = size;
  m.live.fetch_add(1);
  m.liveBytes.fetch_add(static_cast<int64_t>(size));
  m.total.fetch_add(1);
  return header + 1;
}

void Host::Release(void* block) {
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kLiveMagic) {
    memory_->badFrees.fetch_add(1);
    Diagnose("Ge.Free of a block that is not a live Ge.Alloc block (ignored)");
    return;
  }
  header->magic = kFreedMagic;
  memory_->live.fetch_sub(1);
  memory_->liveBytes.fetch_sub(static_cast<int64_t>(header->size));
  std::free(header);
}

}  // namespace vxhost

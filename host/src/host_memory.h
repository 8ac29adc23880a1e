// The host's memory bookkeeping, shared by the constructor and the
// allocation services.
#ifndef VELORIX_HOST_SRC_HOST_MEMORY_H
#define VELORIX_HOST_SRC_HOST_MEMORY_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vxhost/host.h"

namespace vxhost {

// Refused requests are counted per thread and summed when read: a module
// may ask again after every refusal (a band list asks once per draw that
// finds it full), so the refusal path writes nothing that threads share.
struct RefusalCount {
  std::thread::id thread;
  std::atomic<int64_t> count{0};  // written only by that thread
};

extern std::atomic<uint64_t> g_memorySerial;

struct Host::MemoryState {
  const uint64_t serial = g_memorySerial.fetch_add(1) + 1;  // unique for the process's life
  std::atomic<int64_t> live{0};
  std::atomic<int64_t> liveBytes{0};
  std::atomic<int64_t> total{0};
  std::mutex refusalsMutex;
  std::vector<std::unique_ptr<RefusalCount>> refusals;  // one per refusing thread
  std::atomic<int64_t> badFrees{0};
  std::atomic<int64_t> failCountdown{0};  // > 0: fail when it reaches 1
  std::atomic<bool> failAll{false};
  std::atomic<size_t> limit{kDefaultAllocationLimit};

  void CountRefusal() {
    // This thread's count for this memory state; a cached pointer from an
    // earlier host is recognised by its serial.
    thread_local uint64_t cachedSerial = 0;
    thread_local RefusalCount* cached = nullptr;
    if (cachedSerial != serial) {
      const std::thread::id self = std::this_thread::get_id();
      std::lock_guard<std::mutex> lock(refusalsMutex);
      cached = nullptr;
      for (const auto& r : refusals)
        if (r->thread == self) cached = r.get();
      if (cached == nullptr) {
        refusals.push_back(std::make_unique<RefusalCount>());
        cached = refusals.back().get();
        cached->thread = self;
      }
      cachedSerial = serial;
    }
    cached->count.store(cached->count.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
  }
  int64_t Refused() {
    std::lock_guard<std::mutex> lock(refusalsMutex);
    int64_t sum = 0;
    for (const auto& r : refusals) sum += r->count.load(std::memory_order_relaxed);
    return sum;
  }
};

}  // namespace vxhost

#endif

// How many renders the server runs at once: each takes a slot, and a
// request that finds every slot taken waits for one, a bounded time.
#ifndef VELORIX_TOOLS_SERVE_RENDER_SLOTS_H
#define VELORIX_TOOLS_SERVE_RENDER_SLOTS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vxserve {

class RenderSlots {
 public:
  explicit RenderSlots(int slots) : free_(slots) {}
  RenderSlots(const RenderSlots&) = delete;
  RenderSlots& operator=(const RenderSlots&) = delete;

  enum class Wait {
    kGot,       // the caller holds a slot: Release it
    kGaveUp,    // stillWanted answered false
    kTimedOut,  // no slot came free within the time
  };

  // Waits for a free slot up to timeout, asking stillWanted (when set) a
  // few times a second. [thread-safe]
  Wait Acquire(std::chrono::milliseconds timeout, const std::function<bool()>& stillWanted);
  void Release();  // [thread-safe]

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  int free_;
};

// Holds a slot got from Acquire until it goes out of scope.
class RenderSlot {
 public:
  explicit RenderSlot(RenderSlots& slots) : slots_(slots) {}
  ~RenderSlot() { slots_.Release(); }
  RenderSlot(const RenderSlot&) = delete;
  RenderSlot& operator=(const RenderSlot&) = delete;

 private:
  RenderSlots& slots_;
};

}  // namespace vxserve

#endif

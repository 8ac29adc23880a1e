#include "serve/render_slots.h"

namespace vxserve {

RenderSlots::Wait RenderSlots::Acquire(std::chrono::milliseconds timeout,
                                       const std::function<bool()>& stillWanted) {
  // Asked between waits: a client that left, or an edit, ends the wait
  // before a slot does.
  constexpr std::chrono::milliseconds kAsk{20};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  while (free_ == 0) {
    if (stillWanted && !stillWanted()) return Wait::kGaveUp;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Wait::kTimedOut;
    freed_.wait_until(lock, std::min(deadline, now + kAsk));
  }
  if (stillWanted && !stillWanted()) return Wait::kGaveUp;
  --free_;
  return Wait::kGot;
}

void RenderSlots::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace vxserve

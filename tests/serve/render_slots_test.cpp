// The render slots: the slots' count at once, a waiter gets a slot that
// comes free, and gives up when its client does.
#include "serve/render_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vxserve {
namespace {

using std::chrono::milliseconds;
using Wait = RenderSlots::Wait;

TEST(RenderSlots, AsManyAtOnceAsThereAreSlots) {
  RenderSlots slots(2);
  EXPECT_EQ(slots.Acquire(milliseconds(0), nullptr), Wait::kGot);
  EXPECT_EQ(slots.Acquire(milliseconds(0), nullptr), Wait::kGot);
  EXPECT_EQ(slots.Acquire(milliseconds(30), nullptr), Wait::kTimedOut);
  slots.Release();
  EXPECT_EQ(slots.Acquire(milliseconds(0), nullptr), Wait::kGot);
  slots.Release();
  slots.Release();
}

TEST(RenderSlots, AWaiterGetsTheSlotThatComesFree) {
  RenderSlots slots(1);
  ASSERT_EQ(slots.Acquire(milliseconds(0), nullptr), Wait::kGot);
  std::atomic<bool> asked{false};
  Wait got = Wait::kTimedOut;
  std::thread waiter([&]() {
    // Long enough never to time out here: the release below ends the wait.
    got = slots.Acquire(milliseconds(60000), [&]() {
      asked.store(true);
      return true;
    });
  });
  while (!asked.load()) std::this_thread::yield();
  slots.Release();
  waiter.join();
  EXPECT_EQ(got, Wait::kGot);
  slots.Release();
}

TEST(RenderSlots, AWaiterWhoseClientLeftGivesUp) {
  RenderSlots slots(1);
  ASSERT_EQ(slots.Acquire(milliseconds(0), nullptr), Wait::kGot);
  std::atomic<int> asks{0};
  EXPECT_EQ(slots.Acquire(milliseconds(60000), [&]() { return ++asks < 3; }), Wait::kGaveUp);
  EXPECT_EQ(asks.load(), 3);
  slots.Release();
  // Not wanted any more: no slot is taken even when one is free.
  EXPECT_EQ(slots.Acquire(milliseconds(0), []() { return false; }), Wait::kGaveUp);
  EXPECT_EQ(slots.Acquire(milliseconds(0), nullptr), Wait::kGot);
  slots.Release();
}

}  // namespace
}  // namespace vxserve

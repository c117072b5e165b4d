#include "util/bounded_calls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>

#include "support/eventually.hpp"

using namespace orvi;
using namespace std::chrono_literals;

namespace {

// A call that blocks until the test lets it go, and notes what became of it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
};

// Counts its copies alive, to see a late result dropped.
struct Tracked {
  static inline std::atomic<int> alive{0};
  Tracked() { ++alive; }
  Tracked(const Tracked&) { ++alive; }
  Tracked(Tracked&&) noexcept { ++alive; }
  ~Tracked() { --alive; }
};

}  // namespace

TEST(BoundedCalls, AnswersInTimeAndPassesErrorsOn) {
  BoundedCalls calls(5s);
  EXPECT_EQ(calls.run<std::string>([] { return std::string("ports"); }), "ports");
  EXPECT_THROW(calls.run<int>([]() -> int { throw std::runtime_error("no system"); }), std::runtime_error);
  EXPECT_EQ(calls.run<int>([] { return 7; }), 7);  // an error leaves nothing behind
}

TEST(BoundedCalls, GivesUpOnAHungCallAndRefusesUntilItEnds) {
  BoundedCalls calls(100ms);
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<std::atomic<int>>(0);
  auto hung = calls.run<Tracked>([gate, started] {
    ++*started;
    gate->wait();
    return Tracked{};
  });
  EXPECT_FALSE(hung);

  // While it hangs, calls are refused without a thread each.
  std::atomic<bool> ran{false};
  EXPECT_FALSE(calls.run<int>([&] {
    ran = true;
    return 1;
  }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(*started, 1);

  // Once it ends its result is dropped, and calls run again.
  gate->release();
  EXPECT_TRUE(test::eventually([&] { return calls.run<int>([] { return 2; }) == std::optional<int>(2); }));
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(BoundedCalls, DrainWaitsForCallsUnderWayNotForHungOnesAndRefusesLaterCalls) {
  BoundedCalls calls(2s);
  auto slow = std::make_shared<Gate>();
  std::latch started(1);
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    auto r = calls.run<int>([&, slow] {
      started.count_down();
      slow->wait();
      finished = true;
      return 3;
    });
    EXPECT_EQ(r, 3);
  });
  started.wait();
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    slow->release();
  });
  EXPECT_TRUE(calls.drain(5s));
  EXPECT_TRUE(finished);  // drained only after the call under way ended
  EXPECT_FALSE(calls.run<int>([] { return 4; }));
  caller.join();
  releaser.join();

  // A call given up on does not hold a drain; its thread outlives the object.
  auto stuck = std::make_shared<Gate>();
  {
    BoundedCalls other(50ms);
    EXPECT_FALSE(other.run<int>([stuck] {
      stuck->wait();
      return 0;
    }));
    EXPECT_TRUE(other.drain(1s));
  }
  stuck->release();
}

#pragma once
// Calls into a library that can block for good (one waiting on a lock that
// another process died holding) run on a thread of their own and are waited
// for at most a limit. A call given up on is left to end, or hang, on its
// thread, which then drops its result. While such a call still runs, later
// calls are refused at once instead of each stranding another thread.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace orvi {

class BoundedCalls {
 public:
  explicit BoundedCalls(std::chrono::milliseconds limit) : limit_(limit), shared_(std::make_shared<Shared>()) {}

  // The result of `work`, or nullopt when refused or given up on. What
  // `work` throws in time is thrown here.
  template <class T>
  std::optional<T> run(std::function<T()> work) {
    struct Slot {
      std::optional<T> value;
      std::exception_ptr error;
      bool done = false;
      bool abandoned = false;
    };
    auto slot = std::make_shared<Slot>();
    auto& s = *shared_;
    {
      std::lock_guard lock(s.mutex);
      if (s.ending || s.abandoned > 0) return std::nullopt;
      ++s.running;
    }
    // The thread keeps the shared counters alive: it may outlast this object.
    auto call = [shared = shared_, slot, work = std::move(work)]() mutable {
      std::optional<T> value;
      std::exception_ptr error;
      try {
        value.emplace(work());
      } catch (...) {
        error = std::current_exception();
      }
      std::unique_lock lock(shared->mutex);
      if (slot->abandoned) {
        // Dropped here, while still counted as running: a drain waits for it.
        lock.unlock();
        value.reset();
        lock.lock();
        --shared->abandoned;
      } else {
        if (value) slot->value.emplace(std::move(*value));
        slot->error = error;
        slot->done = true;
      }
      --shared->running;
      shared->changed.notify_all();
    };
    try {
      std::thread(std::move(call)).detach();
    } catch (...) {
      std::lock_guard lock(s.mutex);
      --s.running;
      throw;
    }

    std::unique_lock lock(s.mutex);
    if (!s.changed.wait_for(lock, limit_, [&] { return slot->done; })) {
      slot->abandoned = true;
      ++s.abandoned;
      return std::nullopt;
    }
    if (slot->error) std::rethrow_exception(slot->error);
    return std::move(slot->value);
  }

  // Refuses every later call and waits up to `limit` for the ones under way
  // that were not given up on. True when none of those is left.
  bool drain(std::chrono::milliseconds limit) {
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    s.ending = true;
    return s.changed.wait_for(lock, limit, [&] { return s.running == s.abandoned; });
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;    // calls whose thread has not ended
    int abandoned = 0;  // of those, the ones given up on
    bool ending = false;
  };
  const std::chrono::milliseconds limit_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvi

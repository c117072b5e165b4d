#pragma once
// Waiting for something another thread, process or socket brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace orvi::test {

// Polls `ready` every 2 ms until it holds or `bound` has passed; true when it
// held. The default bound only limits how long a failing test hangs: slow or
// loaded machines (sanitizers, CI with two cores) must not fail a good run.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (true) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace orvi::test

#pragma once
// Waiting without holding a thread: a steady timer on an executor.
#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace orvi {

// Calls `then` on `executor` once `delay` has passed; no thread waits
// meanwhile. Dropped, uncalled, when the executor shuts down first.
inline void run_after(const asio::any_io_executor& executor, std::chrono::milliseconds delay,
                      std::function<void()> then) {
  auto timer = std::make_shared<asio::steady_timer>(executor, delay);
  timer->async_wait([timer, then = std::move(then)](const std::error_code& ec) {
    if (!ec) then();
  });
}

}  // namespace orvi

/*
 * Builds ids from a prefix, the wall-clock milliseconds and a zero-padded shared counter, with no
 * separator between the last two.
 */
#include "model/ids.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace orvi {

namespace {
std::atomic<std::uint32_t> id_counter{0};
}

std::string generate_id(std::string_view prefix) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::uint32_t n = id_counter.fetch_add(1, std::memory_order_relaxed);
  char counter[16];
  // n=7 gives "007" and n=1234 stays "1234", so prefix "x" at 5000 ms with n=7 gives "x_5000007".
  std::snprintf(counter, sizeof counter, "%03u", n);
  std::string id(prefix);
  id += '_';
  id += std::to_string(ms);
  id += counter;
  return id;
}

}  // namespace orvi

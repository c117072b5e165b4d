// Throughput of one shared DMX receive thread: datagrams parsed, looked up
// in the universe registry and written into the universe store per second,
// and the share of datagrams that reached the store ("stored_%").
// The socket is an in-memory one that hands out prepared datagrams as fast
// as the thread asks, so the figure is the thread's own cost, not the
// kernel's. Variants: either protocol; one universe or 64 universes (the
// datagrams take turns); the store idle, or copied back to back by another
// thread as the DMX monitor and the processing loop do.
//
// Run it alone on a quiet machine: the receive thread and the reader each
// want a core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dmx/packets.hpp"
#include "dmx/receiver.hpp"
#include "net/receive_socket.hpp"

using namespace orvi;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes sacn_frame(std::uint16_t universe) {
  Bytes p(126 + 512, 0);
  p[1] = 0x10;
  p[113] = static_cast<std::uint8_t>(universe >> 8);
  p[114] = static_cast<std::uint8_t>(universe);
  for (std::size_t i = 0; i < 512; ++i) p[126 + i] = static_cast<std::uint8_t>(i);
  return p;
}

Bytes artnet_frame(std::uint16_t port_address) {
  Bytes p = {'A', 'r', 't', '-', 'N', 'e', 't', 0, 0x00, 0x50, 0, 14, 0, 0};
  p.push_back(static_cast<std::uint8_t>(port_address));
  p.push_back(static_cast<std::uint8_t>(port_address >> 8));
  p.push_back(512 >> 8);
  p.push_back(512 & 0xFF);
  for (std::size_t i = 0; i < 512; ++i) p.push_back(static_cast<std::uint8_t>(i));
  return p;
}

// Hands out `batch` datagrams, the prepared ones in turn, then reports the
// thread idle once it comes back for more: by then all were handled. Slot 1
// of each carries the current marker.
class ServingSocket final : public net::ReceiveSocket {
 public:
  ServingSocket(std::vector<Bytes> datagrams, std::size_t first_slot)
      : datagrams_(std::move(datagrams)), first_slot_(first_slot) {}

  void set_marker(std::uint8_t marker) { marker_ = marker; }

  void serve_and_wait(long batch) {
    {
      std::lock_guard lock(mutex_);
      idle_ = false;
      remaining_.store(batch, std::memory_order_release);
    }
    cv_.notify_all();
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return idle_; });
  }

  Received receive(std::span<std::uint8_t> buffer) override {
    if (remaining_.load(std::memory_order_acquire) == 0) {
      std::unique_lock lock(mutex_);
      if (remaining_.load() == 0) {
        idle_ = true;
        cv_.notify_all();
        if (!cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return remaining_.load() > 0; })) {
          return {Outcome::TimedOut, 0, {}};
        }
      }
    }
    remaining_.fetch_sub(1, std::memory_order_acq_rel);
    const Bytes& d = datagrams_[next_++ % datagrams_.size()];
    std::memcpy(buffer.data(), d.data(), d.size());
    buffer[first_slot_] = marker_;
    return {Outcome::Datagram, d.size(), {}};
  }

  net::JoinResult join_multicast(std::uint32_t, std::uint32_t) override { return {}; }
  Status leave_multicast(std::uint32_t, std::uint32_t) override { return ok_status(); }
  Expected<std::vector<net::MulticastInterface>> multicast_interfaces() override {
    return std::vector<net::MulticastInterface>{};
  }
  std::optional<unsigned> interface_index(std::uint32_t) override { return std::nullopt; }

 private:
  std::vector<Bytes> datagrams_;
  std::size_t first_slot_;
  std::uint8_t marker_ = 0;
  std::size_t next_ = 0;
  std::atomic<long> remaining_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool idle_ = true;
};

constexpr long BATCH = 20000;

// range(0): 1 for sACN, 0 for Art-Net; range(1): registered universes;
// range(2): 1 when another thread copies the store back to back.
void BM_ReceiveThread(benchmark::State& state) {
  const bool sacn = state.range(0) == 1;
  const auto universes = static_cast<std::uint16_t>(state.range(1));
  const bool contended = state.range(2) == 1;

  std::vector<Bytes> datagrams;
  for (std::uint16_t u = 1; u <= universes; ++u) datagrams.push_back(sacn ? sacn_frame(u) : artnet_frame(u));
  ServingSocket* socket = nullptr;
  DmxReceivers receivers;
  receivers.open_socket = [&](const DmxSocketSpec&) -> Expected<std::unique_ptr<net::ReceiveSocket>> {
    auto s = std::make_unique<ServingSocket>(datagrams, sacn ? 126 : 18);
    socket = s.get();
    return std::unique_ptr<net::ReceiveSocket>(std::move(s));
  };
  DmxData data = make_shared_map<DmxUniverse>();
  for (std::uint16_t u = 1; u <= universes; ++u) {
    DmxConnection c;
    c.id = "dmx_" + std::to_string(u);
    c.protocol = sacn ? "sacn" : "artnet";
    c.universe = u;
    c.net = 0;
    c.subnet = static_cast<std::uint8_t>(u >> 4);
    if (!register_universe(receivers, data, c.id, *reception_of(c)).ok()) {
      state.SkipWithError("register failed");
      return;
    }
  }
  socket->serve_and_wait(BATCH);  // warm-up: every image exists

  std::atomic<bool> stop{false};
  std::atomic<long> copies{0};
  std::thread reader;
  if (contended) {
    reader = std::thread([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        auto copy = *data->lock();
        benchmark::DoNotOptimize(copy);
        copies.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }

  for (auto _ : state) socket->serve_and_wait(BATCH);
  const long timed_copies = copies.load();

  // How many datagrams reached the store: rounds of one datagram per
  // universe, each round with its own marker, counted in the images.
  long served = 0, stored = 0;
  for (int round = 0; round < 200; ++round) {
    const auto marker = static_cast<std::uint8_t>(1 + round % 255);
    socket->set_marker(marker);
    socket->serve_and_wait(universes);
    served += universes;
    for (const auto& [id, image] : *data->lock()) stored += image[0] == marker;
  }

  stop = true;
  if (reader.joinable()) reader.join();
  state.SetItemsProcessed(state.iterations() * BATCH);
  state.counters["store_copies/s"] = benchmark::Counter(static_cast<double>(timed_copies), benchmark::Counter::kIsRate);
  state.counters["stored_%"] = 100.0 * static_cast<double>(stored) / static_cast<double>(served);
}

BENCHMARK(BM_ReceiveThread)
    ->ArgNames({"sacn", "universes", "reader"})
    ->ArgsProduct({{1, 0}, {1, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

#pragma once
// The shared audio stores: captured samples for the processing loop, route
// queues for monitoring, levels, and the running capture/playback streams.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "audio/stream.hpp"
#include "util/mutex.hpp"
#include "util/shared_map.hpp"

namespace orvi {

// Captured mono samples not yet taken by the processing loop, and each
// connection's sample rate. When both are held, `samples` is taken first.
//
// `lost` names the connections whose capture failed since the loop last
// looked: the loop forgets their latest samples, so their tracks read
// silence instead of the last level. It is only taken while `samples` is
// held, so a mark and the samples around it reach the loop in order.
struct AudioBuffers {
  SharedMap<std::vector<float>> samples = make_shared_map<std::vector<float>>();
  SharedMap<std::uint32_t> sample_rates = make_shared_map<std::uint32_t>();
  std::shared_ptr<Mutex<std::set<std::string>>> lost = std::make_shared<Mutex<std::set<std::string>>>();
};

// The rate the connection's capture last started at; none before its first
// start.
inline std::optional<std::uint32_t> recorded_rate(const AudioBuffers& buffers, const std::string& id) {
  auto rates = buffers.sample_rates->lock();
  auto it = rates->find(id);
  if (it == rates->end()) return std::nullopt;
  return it->second;
}

// With `samples` held: discards the connection's pending samples and marks
// it lost for the processing loop.
inline void mark_lost_locked(std::map<std::string, std::vector<float>>& samples, Mutex<std::set<std::string>>& lost,
                             const std::string& id) {
  samples[id].clear();
  lost.lock()->insert(id);
}

// The same, waiting for `samples`.
inline void mark_capture_lost(const AudioBuffers& buffers, const std::string& id) {
  auto samples = buffers.samples->lock();
  mark_lost_locked(*samples, *buffers.lost, id);
}

inline constexpr std::size_t BUFFER_MAX_SAMPLES = 4096;

// The newest mono samples of one capture, oldest first. A fixed ring: the
// stream callbacks that share its lock never allocate while holding it.
class RouteQueue {
 public:
  static constexpr std::size_t CAPACITY = BUFFER_MAX_SAMPLES;
  static constexpr std::size_t HAND_OVER_STRETCH = 1 << 19;  // about 11 s at 48 kHz

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { head_ = size_ = 0; }

  // Appends at the back; beyond CAPACITY the oldest samples go.
  void push(std::span<const float> samples) {
    if (samples.size() >= CAPACITY) {
      samples = samples.last(CAPACITY);
      head_ = size_ = 0;
    }
    const std::size_t drop = size_ + samples.size() > CAPACITY ? size_ + samples.size() - CAPACITY : 0;
    head_ = (head_ + drop) % CAPACITY;
    size_ -= drop;
    const std::size_t tail = (head_ + size_) % CAPACITY;
    const std::size_t first = std::min(samples.size(), CAPACITY - tail);
    std::copy_n(samples.begin(), first, data_.begin() + tail);
    std::copy(samples.begin() + first, samples.end(), data_.begin());
    size_ += samples.size();
  }

  // Moves up to out.size() samples from the front into `out`; returns how many.
  std::size_t pop(std::span<float> out) {
    const std::size_t n = std::min(out.size(), size_);
    const std::size_t first = std::min(n, CAPACITY - head_);
    std::copy_n(data_.begin() + head_, first, out.begin());
    std::copy_n(data_.begin(), n - first, out.begin() + first);
    head_ = (head_ + n) % CAPACITY;
    size_ -= n;
    return n;
  }

  // Moves every sample of `other` to the back, oldest first.
  void push_all(RouteQueue& other) {
    const std::size_t first = std::min(other.size_, CAPACITY - other.head_);
    push(std::span<const float>(other.data_.data() + other.head_, first));
    push(std::span<const float>(other.data_.data(), other.size_ - first));
    other.clear();
  }

  // Removes up to `n` samples from the front.
  void drop(std::size_t n) {
    n = std::min(n, size_);
    head_ = (head_ + n) % CAPACITY;
    size_ -= n;
  }

  // Notes that `n` samples came in one go (one wake-up of the capture
  // stream). The server hands a capture its samples in bursts, a fragment
  // or a whole processing block at a time, and a monitor must keep that
  // much at hand to play on between them.
  void note_hand_over(std::size_t n) {
    stretch_largest_ = std::max(stretch_largest_, n);
    stretch_count_ += n;
    if (stretch_count_ >= HAND_OVER_STRETCH) {
      previous_largest_ = stretch_largest_;
      stretch_largest_ = 0;
      stretch_count_ = 0;
    }
  }

  // The most samples one hand-over brought lately: within the current and
  // the last stretch of HAND_OVER_STRETCH samples. Long enough to remember
  // the rare double hand-over (a buffer kept back from a busy map), which a
  // monitor must ride out too; a burst after a stall is forgotten within
  // half a minute.
  std::size_t largest_hand_over() const { return std::max(previous_largest_, stretch_largest_); }

  // Oldest first.
  std::vector<float> contents() const {
    std::vector<float> v(size_);
    for (std::size_t i = 0; i < size_; ++i) v[i] = data_[(head_ + i) % CAPACITY];
    return v;
  }

 private:
  std::array<float, CAPACITY> data_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t stretch_largest_ = 0;
  std::size_t stretch_count_ = 0;
  std::size_t previous_largest_ = 0;
};

// Per audio connection: the newest mono samples (at most BUFFER_MAX_SAMPLES).
using AudioRouteBuffers = SharedMap<RouteQueue>;

// Per audio connection: RMS of the latest 33 ms batch.
using AudioLevels = SharedMap<float>;

// The running capture and playback streams, by connection id.
using AudioCapture = Mutex<RunningStreams>;
using AudioPlayback = Mutex<RunningStreams>;

}  // namespace orvi

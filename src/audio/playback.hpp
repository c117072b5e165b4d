#pragma once
// Playback streams: monitor one captured input on an output device by
// playing the mono samples its capture leaves in the route queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_format.hpp"
#include "audio/stores.hpp"
#include "util/expected.hpp"

namespace orvi {

// v x 32767, clamped to -32768..32767, truncated toward zero; NaN gives 0.
std::int16_t float_to_i16(float v);

// What a monitor keeps at hand beyond the buffer it plays: as much as its
// source's capture brings in one go, up to one PipeWire processing block
// (1024 frames at 48 kHz), and MONITOR_MARGIN more for the two streams'
// timing.
inline constexpr std::chrono::milliseconds MONITOR_MARGIN{10};
inline constexpr std::chrono::microseconds MONITOR_HAND_OVER_MAX{1024 * 1'000'000 / 48000};

// The stream's data callback. Runs on the stream's thread and never waits.
// It starts playing once a buffer's frames and the lead (the margin and the
// source's largest recent hand-over) are at hand, from the newest of them:
// what waited longer is dropped, so a monitor lags by no more than it must.
// It then keeps taking up to that many: the lead absorbs the capture's
// bursts and timing, and a buffer that finds the route map busy plays from
// it. A buffer that runs dry plays silence for the rest and waits for the
// lead again. What piles up beyond the lead goes the same way once the
// server has played a gap because a buffer came late, or once it is more
// than the capture's bursts can explain.
class PlaybackOutput {
 public:
  // `margin` and `hand_over_max` in samples of the stream's rate.
  PlaybackOutput(std::vector<std::uint16_t> selected, std::string source_id, std::shared_ptr<std::atomic<bool>> stop,
                 AudioRouteBuffers route, std::uint16_t channels, std::size_t margin, std::size_t hand_over_max = 0);

  void fill(std::span<float> out);         // F32: samples unchanged
  void fill(std::span<std::int16_t> out);  // I16
  // A raw device buffer of native-endian samples of `format` (F32 or I16).
  void on_data(SampleFormat format, std::span<std::byte> bytes);
  // The server ran out of what was written and played a gap.
  void on_underflow();
  // Scratch room for buffers of up to `samples` samples.
  void reserve(std::size_t samples);

 private:
  template <class T, class Convert>
  void fill_frames(std::span<T> out, Convert convert);
  // With the route map locked: this buffer's share of the source's queue.
  void take(RouteQueue& queue, std::size_t frames);
  std::size_t playable(std::size_t frames) const { return std::min(frames, RouteQueue::CAPACITY - lead_); }

  std::vector<std::uint16_t> selected_;  // empty: every channel
  std::string source_id_;
  std::shared_ptr<std::atomic<bool>> stop_;
  AudioRouteBuffers route_;
  std::uint16_t channels_;
  std::size_t margin_;
  std::size_t hand_over_max_;
  std::size_t lead_;  // margin and hand-over, as the queue last told
  RouteQueue held_;   // taken from the queue, not yet played
  bool primed_ = false;
  bool resync_ = false;
  std::vector<float> taken_;
  std::vector<float> f32_;
  std::vector<std::int16_t> i16_;
};

// What a monitor knows of its source when it starts.
struct MonitoredSource {
  std::optional<std::uint32_t> rate;     // the rate its capture last started at
  std::optional<StreamDevice> captures;  // the device its running capture reads
};

// Opens and starts the output stream of `device_id` playing the route queue
// of `source_id`, at the source's capture rate when it is known (the server
// converts to the device's rate), else at the device's. Refuses a device
// whose monitor the source captures. Does not store the handle.
Expected<StreamHandle> start_playback(const std::string& device_id, const std::string& connection_id,
                                        const std::string& source_id, AudioRouteBuffers route,
                                        const std::vector<std::uint16_t>& channels, const MonitoredSource& source);

}  // namespace orvi

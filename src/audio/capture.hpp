#pragma once
// Capture streams: device buffers become mono samples for the processing
// loop (through a push task every 33 ms) and for monitoring (route queues).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "audio/sample_format.hpp"
#include "audio/stores.hpp"
#include "util/expected.hpp"

namespace orvi {

// One stream's samples waiting for its push task.
using CaptureBuffer = std::shared_ptr<Mutex<std::vector<float>>>;

inline constexpr std::chrono::milliseconds PUSH_INTERVAL{33};

// ---- conversion -----------------------------------------------------------

constexpr float i16_to_float(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
constexpr float u16_to_float(std::uint16_t x) { return static_cast<float>(x) / 32768.0f - 1.0f; }

// Native-endian samples of `format` (F32, I16 or U16) as floats, replacing
// `out`. Bytes short of a whole sample at the end are ignored.
void convert_samples(SampleFormat format, std::span<const std::byte> bytes, std::vector<float>& out);

// One mono sample per frame of `channels` samples; a shorter last frame
// counts too. Each is the mean of the frame's samples at the selected
// positions that exist in it (a repeated position counts again), 0.0 when
// none does. Replaces `out`.
void downmix(std::span<const float> interleaved, std::uint16_t channels, std::span<const std::uint16_t> selected,
             std::vector<float>& out);

// The same straight from a device buffer of `format`, as convert_samples
// then downmix would give, but converting only the samples it reads: a
// wide device feeding many one-channel connections is read once per
// connection.
void downmix(SampleFormat format, std::span<const std::byte> bytes, std::uint16_t channels,
             std::span<const std::uint16_t> selected, std::vector<float>& out);

// sqrt(mean of squares) in 32-bit float; 0.0 for no samples.
float rms(std::span<const float> samples);

// "[0, 1]", "[]".
std::string format_channels(const std::vector<std::uint16_t>& channels);

// ---- the stream's data callback -------------------------------------------

// Runs on the stream's thread: never waits for a lock. A buffer's samples
// are dropped for a busy capture buffer; a busy route map is tried again a
// few times, and then they are kept and queued with the next buffer, since
// a monitor would play the gap.
class CaptureInput {
 public:
  CaptureInput(std::string connection_id, std::vector<std::uint16_t> selected, std::uint16_t channels,
               SampleFormat format, CaptureBuffer buffer, AudioRouteBuffers route);
  void on_data(std::span<const std::byte> bytes);

 private:
  std::string connection_id_;
  std::vector<std::uint16_t> selected_;
  std::uint16_t channels_;
  SampleFormat format_;
  CaptureBuffer buffer_;
  AudioRouteBuffers route_;  // may be null: then nothing is queued
  std::vector<float> mono_;
  RouteQueue unsent_;  // what a busy route map kept back
};

// ---- the push task --------------------------------------------------------

// Also hands a failure of the stream on: the first tick that sees the
// failed flag marks the connection lost for the processing loop (unless a
// stop came first: then the owner has taken over), and from then on the
// task moves nothing and writes 0.0 levels until it is stopped.
class CapturePush {
 public:
  CapturePush(std::string connection_id, std::shared_ptr<std::atomic<bool>> stop,
              std::shared_ptr<std::atomic<bool>> failed, CaptureBuffer buffer, AudioBuffers buffers,
              AudioLevels levels);
  // One tick; false once the stop flag is seen, and the task ends.
  bool tick();

 private:
  std::string connection_id_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> failed_;
  CaptureBuffer buffer_;
  AudioBuffers buffers_;
  AudioLevels levels_;
  bool marked_lost_ = false;
};

// Ticks at once, then every PUSH_INTERVAL on a timer (late ticks run back to
// back) until the stop flag ends it. No thread waits between ticks.
void spawn_capture_push(const asio::any_io_executor& executor, CapturePush push);

// ---- start and stop -------------------------------------------------------

// What a capture feeds, and where its push task runs.
struct CaptureTargets {
  AudioBuffers buffers;
  AudioLevels levels;
  AudioRouteBuffers route;  // may be null: then nothing is queued for monitoring
  asio::any_io_executor executor;
};

// Opens and starts the input stream of `device_id` for the connection and
// starts its push task. Does not store the handle. A stream error is logged
// and sets the handle's failed flag.
Expected<StreamHandle> start_capture(const std::string& device_id, const std::string& connection_id,
                                      const CaptureTargets& targets, const std::vector<std::uint16_t>& channels);

}  // namespace orvi

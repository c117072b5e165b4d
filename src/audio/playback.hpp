#pragma once
// Playback streams: monitor one captured input on an output device by
// playing the mono samples its capture leaves in the route queue.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/sample_format.hpp"
#include "audio/stores.hpp"
#include "util/expected.hpp"

namespace orvi {

// v x 32767, clamped to -32768..32767, truncated toward zero; NaN gives 0.
std::int16_t float_to_i16(float v);

// The stream's data callback. Runs on the stream's thread and never waits:
// a busy route queue gives a silent buffer.
class PlaybackOutput {
 public:
  PlaybackOutput(std::vector<std::uint16_t> selected, std::string source_id, std::shared_ptr<std::atomic<bool>> stop,
                 AudioRouteBuffers route, std::uint16_t channels);

  void fill(std::span<float> out);         // F32: samples unchanged
  void fill(std::span<std::int16_t> out);  // I16
  // A raw device buffer of native-endian samples of `format` (F32 or I16).
  void on_data(SampleFormat format, std::span<std::byte> bytes);
  // Scratch room for buffers of up to `samples` samples.
  void reserve(std::size_t samples);

 private:
  template <class T, class Convert>
  void fill_frames(std::span<T> out, Convert convert);

  std::vector<std::uint16_t> selected_;  // empty: every channel
  std::string source_id_;
  std::shared_ptr<std::atomic<bool>> stop_;
  AudioRouteBuffers route_;
  std::uint16_t channels_;
  std::vector<float> taken_;
  std::vector<float> f32_;
  std::vector<std::int16_t> i16_;
};

// Opens and starts the output stream of `device_id` playing the route queue
// of `source_id`. Does not store the handle.
Expected<StreamHandle> start_playback(const std::string& device_id, const std::string& connection_id,
                                        const std::string& source_id, AudioRouteBuffers route,
                                        const std::vector<std::uint16_t>& channels);

}  // namespace orvi

#pragma once
// The shared audio stores: captured samples for the processing loop, route
// queues for monitoring, levels, and the running capture/playback streams.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/stream.hpp"
#include "util/mutex.hpp"

namespace orvi {

template <class T>
using SharedMap = std::shared_ptr<Mutex<std::map<std::string, T>>>;

template <class T>
SharedMap<T> make_shared_map() {
  return std::make_shared<Mutex<std::map<std::string, T>>>();
}

// Captured mono samples not yet taken by the processing loop, and each
// connection's sample rate. When both are held, `samples` is taken first.
struct AudioBuffers {
  SharedMap<std::vector<float>> samples = make_shared_map<std::vector<float>>();
  SharedMap<std::uint32_t> sample_rates = make_shared_map<std::uint32_t>();
};

inline constexpr std::size_t BUFFER_MAX_SAMPLES = 4096;

// Per audio connection: the newest mono samples (at most BUFFER_MAX_SAMPLES).
using AudioRouteBuffers = SharedMap<std::deque<float>>;

// Per audio connection: RMS of the latest 33 ms batch.
using AudioLevels = SharedMap<float>;

struct CaptureHandle {
  std::unique_ptr<AudioStream> stream;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

struct PlaybackHandle {
  std::unique_ptr<AudioStream> stream;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

// Command handlers wait for these; the start-up hook only try-locks them.
using AudioCapture = Mutex<std::map<std::string, CaptureHandle>>;
using AudioPlayback = Mutex<std::map<std::string, PlaybackHandle>>;

}  // namespace orvi

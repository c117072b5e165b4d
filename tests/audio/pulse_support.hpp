#pragma once
// Helpers for tests on the private PulseAudio server of the test run: device
// ids by server name, test tones played with paplay, and polling.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/pulse.hpp"

extern char** environ;

namespace orvi::test {

// The positional id ("input_N" / "output_N") of the server's device named
// `server_name`, e.g. "vsink.monitor".
inline std::string device_id(Direction direction, const std::string& server_name) {
  auto connection = pulse::Connection::open();
  if (!connection) {
    ADD_FAILURE() << "no sound server: " << connection.error();
    return "";
  }
  auto devices = (*connection)->devices(direction);
  if (!devices) {
    ADD_FAILURE() << devices.error();
    return "";
  }
  for (std::size_t i = 0; i < devices->size(); ++i) {
    if ((*devices)[i].name == server_name) return std::string(device_prefix(direction)) + std::to_string(i);
  }
  ADD_FAILURE() << "no device " << server_name;
  return "";
}

// A stereo 16-bit WAV of a sine made with sox.
inline std::filesystem::path make_tone(const std::filesystem::path& dir, double seconds, double amplitude = 0.5,
                                       int rate = 48000, int frequency = 1000) {
  auto path = dir / ("tone_" + std::to_string(rate) + "_" + std::to_string(seconds) + ".wav");
  std::string cmd = "sox -D -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + path.string() + "' synth " +
                    std::to_string(seconds) + " sine " + std::to_string(frequency) + " vol " +
                    std::to_string(amplitude);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

// paplay into a sink for as long as the object lives (or the file lasts).
class Player {
 public:
  Player(const std::string& sink, const std::filesystem::path& file) {
    std::vector<std::string> argv_s = {"paplay", "--latency-msec=20", "-d", sink, file.string()};
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "paplay", nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start paplay";
      pid_ = -1;
    }
  }
  ~Player() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

 private:
  pid_t pid_ = -1;
};

// Polls `done` every 10 ms until it holds or the deadline passes.
template <class F>
bool poll_until(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// What the processing loop would take for the connection now.
inline std::vector<float> take_samples(App& app, const std::string& id) {
  auto samples = app.buffers.samples->lock();
  auto it = samples->find(id);
  if (it == samples->end()) return {};
  return std::exchange(it->second, {});
}

// `window` seconds of a tone arriving on the connection, from 100 ms after
// its onset; empty when no tone arrives in time.
inline std::vector<float> tone_window(App& app, const std::string& id, std::uint32_t rate, double window = 0.5) {
  std::vector<float> got;
  std::optional<std::size_t> onset;
  const std::size_t skip = rate / 10;
  const std::size_t need = static_cast<std::size_t>(rate * window);
  bool ok = poll_until([&] {
    auto more = take_samples(app, id);
    got.insert(got.end(), more.begin(), more.end());
    for (std::size_t i = 0; !onset && i < got.size(); ++i) {
      if (std::fabs(got[i]) > 0.1f) onset = i;
    }
    return onset && got.size() >= *onset + skip + need;
  });
  if (!ok) return {};
  return std::vector<float>(got.begin() + static_cast<std::ptrdiff_t>(*onset + skip),
                            got.begin() + static_cast<std::ptrdiff_t>(*onset + skip + need));
}


// The median RMS of 20 ms blocks: a level that a rare short dropout leaves alone.
inline float median_block_rms(std::span<const float> samples, std::uint32_t rate) {
  const std::size_t block = rate / 50;
  std::vector<float> levels;
  for (std::size_t i = 0; i + block <= samples.size(); i += block) levels.push_back(rms(samples.subspan(i, block)));
  if (levels.empty()) return 0.0f;
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
  return levels[levels.size() / 2];
}

// The tone's level on the connection, by 20 ms blocks: a capture drops a
// buffer whenever its push task holds the buffer, which a loaded machine
// makes more likely, and such a gap must not count as a quieter tone.
inline std::optional<float> tone_rms(App& app, const std::string& id, std::uint32_t rate, double window = 0.5) {
  auto samples = tone_window(app, id, rate, window);
  if (samples.empty()) return std::nullopt;
  return median_block_rms(samples, rate);
}

}  // namespace orvi::test

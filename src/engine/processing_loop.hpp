#pragma once
// The processing loop: at the chosen rate, turns the audio captured since
// the last cycle, the DMX universes and the MIDI controller values into one
// value per track and per sub, sends what changed over OSC and reports all
// levels to the page.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "dsp/track_chain.hpp"
#include "audio/stores.hpp"
#include "dmx/stores.hpp"
#include "engine/osc_output.hpp"
#include "midi/stores.hpp"
#include "state/app_state.hpp"
#include "util/event_sink.hpp"

namespace orvi {

// Sleep before the next cycle for a processing rate: 1000 / max(rate, 1) ms,
// but at least 1 ms, so a huge rate neither freezes the smoothing nor spins.
std::uint64_t cycle_interval_ms(std::uint16_t processing_rate);

inline constexpr std::uint32_t DEFAULT_SAMPLE_RATE = 48000;

// The shared stores a cycle reads: the settings and show data, the captured
// audio, the DMX universes and the MIDI controller values.
struct LoopInputs {
  SharedState state;
  AudioBuffers buffers;
  DmxData dmx_data;
  MidiData midi_data;
};

class ProcessingLoop {
 public:
  // The level events go to `events`, which must outlive the loop. `osc`
  // is the output the values go through (its own name lookups by default).
  ProcessingLoop(LoopInputs inputs, EventSink& events, OscOutput osc = OscOutput());

  // Reads the rate from the settings and returns the sleep to take before
  // the next cycle; that interval is also the next cycle's smoothing step.
  std::chrono::milliseconds next_interval();

  // One whole cycle: intake, every track and sub, OSC, pruning, events.
  void run_cycle();

  std::uint64_t last_interval_ms() const { return last_interval_ms_; }
  const OscOutput& osc() const { return osc_; }
  std::size_t dsp_state_count() const { return dsp_states_.size(); }

 private:
  using RateMap = std::map<std::string, std::uint32_t>;
  struct DspEntry {
    std::optional<TrackDspState> state;
    std::uint64_t cycle = 0;  // the last cycle that computed the track
  };

  // One track's share of a cycle before its level is mapped and sent.
  struct TrackWork {
    const std::vector<float>* chunk = nullptr;  // none: computed from silence
    std::uint32_t rate = DEFAULT_SAMPLE_RATE;
    ChainLevels chain;
    float smoothed = 0.0f;
  };

  RateMap drain_audio_buffers();
  // Filter states, signal chains and smoothing of every track.
  void compute_chains(const std::vector<AudioTrack>& tracks, std::vector<TrackWork>& work);
  void cycle_body();

  LoopInputs in_;
  EventSink& events_;

  OscOutput osc_;
  std::unordered_map<std::string, DspEntry> dsp_states_;
  std::unordered_map<std::string, std::vector<float>> latest_chunks_;
  std::uint64_t last_interval_ms_ = 0;
  std::uint64_t cycle_count_ = 0;
  std::vector<float> scratch_;  // a track's own copy of its chunk
};

// Waits `delay` without holding a thread, then calls `resume`.
using Sleeper = std::function<void(std::chrono::milliseconds delay, std::function<void()> resume)>;

// A sleeper on a steady timer of `executor`.
Sleeper timer_sleeper(const asio::any_io_executor& executor);

// Starts the loop as one detached task on `executor`: sleep one interval,
// run a cycle, read the rate again, and so on while the executor runs.
void spawn_processing_loop(LoopInputs inputs, EventSink& events, const asio::any_io_executor& executor);
void spawn_processing_loop(LoopInputs inputs, EventSink& events, const asio::any_io_executor& executor,
                           Sleeper sleeper);

}  // namespace orvi

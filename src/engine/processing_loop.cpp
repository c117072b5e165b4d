#include "engine/processing_loop.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <exception>
#include <memory>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "engine/level_events.hpp"
#include "engine/patch.hpp"
#include "engine/spectrum.hpp"

namespace orvi {

std::uint64_t cycle_interval_ms(std::uint16_t processing_rate) {
  const std::uint16_t ms = static_cast<std::uint16_t>(1000 / std::max<std::uint16_t>(processing_rate, 1));
  return std::max<std::uint64_t>(ms, 1);
}

ProcessingLoop::ProcessingLoop(App& app)
    : app_(app), state_(app.state), buffers_(app.buffers), dmx_data_(app.dmx_data), midi_data_(app.midi_data) {
  last_interval_ms_ = cycle_interval_ms(state_->lock()->settings.processingRate);
}

std::chrono::milliseconds ProcessingLoop::next_interval() {
  const std::uint16_t rate = state_->lock()->settings.processingRate;
  last_interval_ms_ = cycle_interval_ms(rate);
  return std::chrono::milliseconds(last_interval_ms_);
}

ProcessingLoop::RateMap ProcessingLoop::drain_audio_buffers() {
  RateMap rates;
  auto samples = buffers_.samples->lock();
  rates = *buffers_.sample_rates->lock();
  for (auto& [id, list] : *samples) {
    // Moved, never copied, under the lock; the entry stays, empty.
    std::vector<float> taken = std::exchange(list, {});
    if (!taken.empty()) latest_chunks_[id] = std::move(taken);
  }
  return rates;
}

void ProcessingLoop::run_cycle() {
  try {
    cycle_body();
  } catch (const std::exception& e) {
    // The loop outlives any one bad cycle.
    log::get("orvi_lib")->error("Processing cycle failed: {}", e.what());
  }
}

void ProcessingLoop::cycle_body() {
  ++cycle_count_;
  const RateMap rates = drain_audio_buffers();

  // A busy store is not waited for: this cycle reads it as empty.
  DmxSnapshot dmx;
  if (auto guard = dmx_data_->try_lock()) dmx = **guard;
  MidiSnapshot midi;
  if (auto guard = midi_data_->try_lock()) midi = **guard;

  std::vector<AudioTrack> tracks;
  std::vector<Sub> subs;
  std::vector<OscConnection> connections;
  std::vector<PatchMapping> mappings;
  {
    auto state = state_->lock();
    tracks = state->tracks;
    subs = state->subs;
    connections = state->osc_connections;
    mappings = state->patch_mappings;
  }

  // Tracks fed by one input share its chunk, so its bands are computed once.
  std::unordered_map<std::string, FftBands> bands_by_input;

  std::vector<TrackLevels> track_levels;
  track_levels.reserve(tracks.size());
  for (auto& track : tracks) {
    TrackLevels levels;
    levels.trackId = track.id;
    levels.patchedParams = apply_track_patches(track, mappings, dmx, midi);

    auto chunk_it = latest_chunks_.find(track.audioConnectionId);
    const std::vector<float>* chunk = chunk_it == latest_chunks_.end() ? nullptr : &chunk_it->second;
    auto rate_it = rates.find(track.audioConnectionId);
    const std::uint32_t rate = rate_it == rates.end() ? DEFAULT_SAMPLE_RATE : rate_it->second;

    DspEntry& entry = dsp_states_[track.id];
    entry.cycle = cycle_count_;
    TrackDspState& dsp = build_track_filters(entry.state, track, rate);

    if (chunk) scratch_.assign(chunk->begin(), chunk->end());
    else scratch_.clear();
    const ChainLevels chain = run_signal_chain(dsp, scratch_);
    levels.rms = chain.rms;
    levels.inputRms = chain.input_rms;
    levels.rawValue = chain.raw_value;
    levels.smoothedX = smooth_level(dsp, chain.raw_value, last_interval_ms_);
    levels.value = map_level(track, levels.smoothedX);

    if (chunk) {
      auto [it, fresh] = bands_by_input.try_emplace(track.audioConnectionId);
      if (fresh) it->second = compute_fft_bands(*chunk, rate);
      levels.fftBands = it->second;
    }

    osc_.send_value({track.id, track.enabled, track.oscConnectionId, track.oscAddress, track.oscMin, track.oscMax},
                    static_cast<double>(levels.value), connections);
    track_levels.push_back(std::move(levels));
  }

  std::vector<SubLevels> sub_levels;
  sub_levels.reserve(subs.size());
  for (auto& sub : subs) {
    SubLevels levels;
    levels.subId = sub.id;
    levels.patchedParams = apply_sub_patches(sub, mappings, dmx, midi);
    levels.value = sub.value;
    osc_.send_value({sub.id, sub.enabled, sub.oscConnectionId, sub.oscAddress, sub.oscMin, sub.oscMax}, sub.value,
                    connections);
    sub_levels.push_back(std::move(levels));
  }

  std::erase_if(dsp_states_, [&](const auto& e) { return e.second.cycle != cycle_count_; });
  osc_.prune(connections);

  if (!track_levels.empty()) app_.emit("track-levels", track_levels_json(track_levels));
  if (!sub_levels.empty()) app_.emit("sub-levels", sub_levels_json(sub_levels));
}

Sleeper pool_timer_sleeper(App& app) {
  auto executor = app.pool().get_executor();
  return [executor](std::chrono::milliseconds delay, std::function<void()> resume) {
    auto timer = std::make_shared<asio::steady_timer>(executor, delay);
    timer->async_wait([timer, resume = std::move(resume)](const asio::error_code& ec) {
      if (!ec) resume();
    });
  };
}

namespace {

struct LoopTask {
  LoopTask(App& app, Sleeper s) : loop(app), sleeper(std::move(s)) {}
  ProcessingLoop loop;
  Sleeper sleeper;
};

// Sleep first, then one cycle, then the rate is read again for the next sleep.
void schedule_next(const std::shared_ptr<LoopTask>& task) {
  const auto delay = task->loop.next_interval();
  task->sleeper(delay, [task] {
    task->loop.run_cycle();
    schedule_next(task);
  });
}

}  // namespace

void spawn_processing_loop(App& app) { spawn_processing_loop(app, pool_timer_sleeper(app)); }

void spawn_processing_loop(App& app, Sleeper sleeper) {
  auto task = std::make_shared<LoopTask>(app, std::move(sleeper));
  asio::post(app.pool(), [task] { schedule_next(task); });
}

}  // namespace orvi

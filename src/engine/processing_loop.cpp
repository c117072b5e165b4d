#include "engine/processing_loop.hpp"

#include <asio/post.hpp>

#include <algorithm>
#include <exception>
#include <memory>

#include "dsp/level_mapping.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/spectrum.hpp"
#include "engine/level_events.hpp"
#include "engine/patch.hpp"
#include "util/logging.hpp"
#include "util/timer.hpp"

namespace orvi {

std::uint64_t cycle_interval_ms(std::uint16_t processing_rate) {
  const std::uint16_t ms = static_cast<std::uint16_t>(1000 / std::max<std::uint16_t>(processing_rate, 1));
  return std::max<std::uint64_t>(ms, 1);
}

ProcessingLoop::ProcessingLoop(LoopInputs inputs, EventSink& events, OscOutput osc)
    : in_(std::move(inputs)), events_(events), osc_(std::move(osc)) {
  last_interval_ms_ = cycle_interval_ms(in_.state->lock()->settings.processingRate);
}

std::chrono::milliseconds ProcessingLoop::next_interval() {
  const std::uint16_t rate = in_.state->lock()->settings.processingRate;
  last_interval_ms_ = cycle_interval_ms(rate);
  return std::chrono::milliseconds(last_interval_ms_);
}

ProcessingLoop::RateMap ProcessingLoop::drain_audio_buffers() {
  RateMap rates;
  auto samples = in_.buffers.samples->lock();
  rates = *in_.buffers.sample_rates->lock();
  // A lost capture's last chunk goes before any newer samples are kept:
  // its tracks read silence, not a frozen level.
  for (const auto& id : std::exchange(*in_.buffers.lost->lock(), {})) latest_chunks_.erase(id);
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

void ProcessingLoop::compute_chains(const std::vector<AudioTrack>& tracks, std::vector<TrackWork>& work) {
  bool unique_ids = true;
  for (const auto& track : tracks) {
    DspEntry& entry = dsp_states_[track.id];
    unique_ids = unique_ids && entry.cycle != cycle_count_;
    entry.cycle = cycle_count_;
  }

  if (!unique_ids) {
    // Tracks sharing an id share one state: each takes its turn on it, whole.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      TrackWork& w = work[i];
      TrackDspState& dsp = build_track_filters(dsp_states_[tracks[i].id].state, tracks[i].sound, w.rate);
      if (w.chunk) scratch_.assign(w.chunk->begin(), w.chunk->end());
      else scratch_.clear();
      w.chain = run_signal_chain(dsp, scratch_);
      w.smoothed = smooth_level(dsp, w.chain.raw_value, last_interval_ms_);
    }
    return;
  }

  // Tracks fed by one input run side by side over its chunk, which is only
  // read; a track without samples keeps zeros.
  std::vector<TrackDspState*> dsp(tracks.size());
  std::unordered_map<const std::vector<float>*, std::vector<std::size_t>> by_chunk;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    dsp[i] = &build_track_filters(dsp_states_[tracks[i].id].state, tracks[i].sound, work[i].rate);
    if (work[i].chunk) by_chunk[work[i].chunk].push_back(i);
  }
  std::vector<TrackDspState*> states;
  std::vector<ChainLevels> chains;
  for (const auto& [chunk, members] : by_chunk) {
    if (members.size() == 1) {
      // Alone on its input, a track runs quicker on a copy in the scalar
      // chain than in a vector with one live lane; the results are the same.
      scratch_.assign(chunk->begin(), chunk->end());
      work[members[0]].chain = run_signal_chain(*dsp[members[0]], scratch_);
      continue;
    }
    states.clear();
    for (std::size_t i : members) states.push_back(dsp[i]);
    chains.assign(members.size(), {});
    run_signal_chain_batch(states, *chunk, chains);
    for (std::size_t k = 0; k < members.size(); ++k) work[members[k]].chain = chains[k];
  }
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    work[i].smoothed = smooth_level(*dsp[i], work[i].chain.raw_value, last_interval_ms_);
  }
}

void ProcessingLoop::cycle_body() {
  ++cycle_count_;
  const RateMap rates = drain_audio_buffers();

  // A busy store is waited for: its holders only copy or write, and an
  // empty copy would drive every patched parameter to its input-0 value.
  const DmxSnapshot dmx = *in_.dmx_data->lock();
  const MidiSnapshot midi = *in_.midi_data->lock();

  std::vector<AudioTrack> tracks;
  std::vector<Sub> subs;
  std::vector<OscConnection> connections;
  std::vector<PatchMapping> mappings;
  {
    auto state = in_.state->lock();
    tracks = state->tracks;
    subs = state->subs;
    connections = state->osc_connections;
    mappings = state->patch_mappings;
  }

  // First every track's patches, chunk and sample rate, in list order.
  std::vector<TrackWork> work(tracks.size());
  std::vector<TrackLevels> track_levels(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    AudioTrack& track = tracks[i];
    TrackWork& w = work[i];
    track_levels[i].trackId = track.id;
    track_levels[i].patchedParams = apply_track_patches(track, mappings, dmx, midi);
    if (auto it = latest_chunks_.find(track.audioConnectionId); it != latest_chunks_.end()) w.chunk = &it->second;
    if (auto it = rates.find(track.audioConnectionId); it != rates.end()) w.rate = it->second;
  }
  compute_chains(tracks, work);

  // Then levels, bands and sends in list order. Bands depend on the chunk
  // alone, so tracks of one input share one transform.
  std::unordered_map<const std::vector<float>*, FftBands> bands_by_chunk;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const AudioTrack& track = tracks[i];
    TrackWork& w = work[i];
    TrackLevels& levels = track_levels[i];
    levels.rms = w.chain.rms;
    levels.inputRms = w.chain.input_rms;
    levels.rawValue = w.chain.raw_value;
    levels.smoothedX = w.smoothed;
    levels.value = map_level(track.sound, levels.smoothedX);
    if (w.chunk) {
      auto [it, fresh] = bands_by_chunk.try_emplace(w.chunk);
      if (fresh) it->second = compute_fft_bands(*w.chunk, w.rate);
      levels.fftBands = it->second;
    }
    osc_.send_value({track.id, track.enabled, track.oscConnectionId, track.oscAddress, track.oscMin, track.oscMax},
                    static_cast<double>(levels.value), connections);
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

  osc_.flush();
  std::erase_if(dsp_states_, [&](const auto& e) { return e.second.cycle != cycle_count_; });
  osc_.prune(connections);

  if (!track_levels.empty()) events_.emit("track-levels", track_levels_json(track_levels));
  if (!sub_levels.empty()) events_.emit("sub-levels", sub_levels_json(sub_levels));
}

Sleeper timer_sleeper(const asio::any_io_executor& executor) {
  return [executor](std::chrono::milliseconds delay, std::function<void()> resume) {
    run_after(executor, delay, std::move(resume));
  };
}

namespace {

struct LoopTask {
  LoopTask(LoopInputs inputs, EventSink& events, Sleeper s) : loop(std::move(inputs), events), sleeper(std::move(s)) {}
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

void spawn_processing_loop(LoopInputs inputs, EventSink& events, const asio::any_io_executor& executor) {
  spawn_processing_loop(std::move(inputs), events, executor, timer_sleeper(executor));
}

void spawn_processing_loop(LoopInputs inputs, EventSink& events, const asio::any_io_executor& executor,
                           Sleeper sleeper) {
  auto task = std::make_shared<LoopTask>(std::move(inputs), events, std::move(sleeper));
  asio::post(executor, [task] { schedule_next(task); });
}

}  // namespace orvi

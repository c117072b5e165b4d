/*
 * Times the JSON layer writing a list of identical audio tracks in compact form, and reading such
 * a list back from pretty text, for 1, 64 and 256 tracks.
 */
#include <benchmark/benchmark.h>

#include "json/record.hpp"
#include "model/show_records.hpp"

static void BM_WriteTrackList(benchmark::State& state) {
  std::vector<orvi::AudioTrack> tracks(static_cast<size_t>(state.range(0)),
                                       orvi::new_audio_track("track_1", "Kick"));
  for (auto _ : state) benchmark::DoNotOptimize(orvi::json::to_compact(tracks));
}
BENCHMARK(BM_WriteTrackList)->Arg(1)->Arg(64)->Arg(256);

static void BM_ReadTrackList(benchmark::State& state) {
  std::vector<orvi::AudioTrack> tracks(static_cast<size_t>(state.range(0)),
                                       orvi::new_audio_track("track_1", "Kick"));
  // Built once, outside the timed loop, so only the reading is measured.
  auto text = orvi::json::to_pretty(tracks);
  for (auto _ : state) benchmark::DoNotOptimize(orvi::json::read_text<std::vector<orvi::AudioTrack>>(text));
}
BENCHMARK(BM_ReadTrackList)->Arg(1)->Arg(64)->Arg(256);

// A track's filter state and signal chain, one by one and in batches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/filter_design.hpp"
#include "dsp/track_chain.hpp"
#include "support/dsp_signals.hpp"

using namespace orvi;
using namespace orvi::test;

TEST(SignalChain, LevelsGainClipAndEmptyChunk) {
  {
    // Gain 2 on 0.8 reaches the filters as 1.0.
    SoundParams t = with_filters(0, 0);
    t.gain = 2;
    auto st = state_for(t);
    std::vector<float> chunk{0.8f, -0.8f};
    auto lv = run_signal_chain(st, chunk);
    EXPECT_EQ(lv.rms, 1.0f);
    EXPECT_EQ(lv.raw_value, 1.0f);
    EXPECT_EQ(lv.input_rms, 0.8f);
  }
  {
    // No filters, gain 1: rms equals inputRms.
    auto st = state_for(with_filters(0, 0));
    auto chunk = sine(480, 0.9, 1000);  // ten whole periods
    auto lv = run_signal_chain(st, chunk);
    EXPECT_EQ(lv.rms, lv.input_rms);
    EXPECT_NEAR(lv.input_rms, 0.9 / std::sqrt(2.0), 2e-3);
  }
  {
    // Gain above the clip: rawValue stays at most 1 while rms may not exceed 1 either.
    SoundParams t = with_filters(0, 0);
    t.gain = 100;
    auto st = state_for(t);
    auto chunk = sine(440, 0.5, 1000);
    auto lv = run_signal_chain(st, chunk);
    EXPECT_LE(lv.rms, 1.0f);
    EXPECT_GT(lv.rms, 0.9f);
  }
  {
    // An empty chunk: zeros, and the filters keep their states.
    auto st = state_for(with_filters(100, 5000));
    auto warm = sine(440, 0.5, 200);
    run_signal_chain(st, warm);
    const auto hpf = *st.hpf;
    std::vector<float> empty;
    auto lv = run_signal_chain(st, empty);
    EXPECT_EQ(lv.rms, 0.0f);
    EXPECT_EQ(lv.input_rms, 0.0f);
    EXPECT_EQ(lv.raw_value, 0.0f);
    EXPECT_EQ(st.hpf->s1, hpf.s1);
    EXPECT_EQ(st.hpf->s2, hpf.s2);
  }
  {
    // A high-pass far above the tone removes most of it.
    auto st = state_for(with_filters(8000, 0));
    auto chunk = sine(100, 0.5, 4800);
    auto lv = run_signal_chain(st, chunk);
    EXPECT_LT(lv.rms, lv.input_rms * 0.01f);
  }
}

TEST(SignalChain, FiltersRebuildOnChangeButKeepTheSmoothedLevel) {
  SoundParams t = with_filters(100, 5000);
  std::optional<TrackDspState> slot;
  build_track_filters(slot, t, 48000);
  auto chunk = sine(440, 0.5, 300);
  run_signal_chain(*slot, chunk);
  slot->smoothed = 0.42;
  ASSERT_NE(slot->hpf->s1, 0.0);

  // Same values: everything kept, filter states included.
  auto before = *slot->hpf;
  build_track_filters(slot, t, 48000);
  EXPECT_EQ(slot->hpf->s1, before.s1);

  // Only smoothFall changes: filters rebuilt with zero states, level kept.
  t.smoothFall = 0.5;
  build_track_filters(slot, t, 48000);
  EXPECT_EQ(slot->hpf->s1, 0.0);
  EXPECT_EQ(slot->lpf->s2, 0.0);
  EXPECT_EQ(slot->smoothed, 0.42);

  // A new sample rate rebuilds as well.
  run_signal_chain(*slot, chunk);
  build_track_filters(slot, t, 44100);
  EXPECT_EQ(slot->hpf->s1, 0.0);
  EXPECT_EQ(slot->sample_rate, 44100u);
  EXPECT_EQ(slot->hpf->b0, make_highpass(100, 44100)->b0);
}

TEST(SignalChain, BatchOfTracksIsBitIdenticalToOneByOne) {
  // Filters on, off and mixed, gains that clip, more tracks than one batch,
  // states carried over a second chunk.
  std::vector<SoundParams> tracks;
  const double lows[] = {0, 80, 0, 2500, 30000};
  const double highs[] = {0, 0, 6000, 9000, 0.5};
  const double gains[] = {1, 0.3, 4, 1.7, 0, std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 11; ++i) {
    SoundParams t = with_filters(lows[i % 5], highs[(i / 2) % 5]);
    t.gain = gains[i % 6];
    tracks.push_back(t);
  }
  for (std::uint32_t rate : {48000u, 44100u}) {
    std::vector<TrackDspState> one_by_one, batched;
    for (const auto& t : tracks) one_by_one.push_back(state_for(t, rate));
    batched = one_by_one;
    for (std::size_t n : {1090u, 1584u, 7u}) {
      auto chunk = sine(170, 0.6, n, rate);
      for (std::size_t i = 0; i < chunk.size(); i += 3) chunk[i] += 0.3f * std::sin(i * 0.77f);

      std::vector<TrackDspState*> ptrs;
      for (auto& s : batched) ptrs.push_back(&s);
      std::vector<ChainLevels> got(tracks.size());
      run_signal_chain_batch(ptrs, chunk, got);

      for (std::size_t i = 0; i < tracks.size(); ++i) {
        auto copy = chunk;
        auto want = run_signal_chain(one_by_one[i], copy);
        SCOPED_TRACE("track " + std::to_string(i) + " rate " + std::to_string(rate) + " n " + std::to_string(n));
        if (std::isnan(want.rms)) {
          EXPECT_TRUE(std::isnan(got[i].rms));
        } else {
          EXPECT_EQ(got[i].rms, want.rms);
        }
        EXPECT_EQ(got[i].input_rms, want.input_rms);
        EXPECT_EQ(got[i].raw_value, want.raw_value);
        ASSERT_EQ(batched[i].hpf.has_value(), one_by_one[i].hpf.has_value());
        ASSERT_EQ(batched[i].lpf.has_value(), one_by_one[i].lpf.has_value());
        if (!std::isnan(tracks[i].gain)) {
          if (one_by_one[i].hpf) {
            EXPECT_EQ(batched[i].hpf->s1, one_by_one[i].hpf->s1);
            EXPECT_EQ(batched[i].hpf->s2, one_by_one[i].hpf->s2);
          }
          if (one_by_one[i].lpf) {
            EXPECT_EQ(batched[i].lpf->s1, one_by_one[i].lpf->s1);
            EXPECT_EQ(batched[i].lpf->s2, one_by_one[i].lpf->s2);
          }
        }
      }
    }
  }
  // An empty chunk: zeros, states untouched.
  auto st = state_for(tracks[3]);
  st.hpf->s1 = 0.25;
  TrackDspState* one[] = {&st};
  ChainLevels out[1] = {{1, 1, 1}};
  run_signal_chain_batch(one, {}, out);
  EXPECT_EQ(out[0].rms, 0.0f);
  EXPECT_EQ(out[0].input_rms, 0.0f);
  EXPECT_EQ(st.hpf->s1, 0.25);
}

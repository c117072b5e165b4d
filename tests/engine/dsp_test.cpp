#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/filter_design.hpp"
#include "dsp/level_mapping.hpp"
#include "dsp/smoothing.hpp"
#include "dsp/track_chain.hpp"
#include "model/show_records.hpp"

using namespace orvi;

namespace {

AudioTrack track_with(double low, double high) {
  AudioTrack t = new_audio_track("track_1", "T");
  t.sound.lowCutFreq = low;
  t.sound.highCutFreq = high;
  return t;
}

TrackDspState state_for(const AudioTrack& t, std::uint32_t rate = 48000) {
  std::optional<TrackDspState> slot;
  return build_track_filters(slot, t.sound, rate);
}

// |H(e^jw)| of a section at frequency f, straight from its coefficients.
double magnitude_at(const BiquadSection& s, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / fs);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2));
}

std::vector<float> sine(double freq, double amplitude, std::size_t n, double fs = 48000) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / fs));
  return out;
}

}  // namespace

TEST(Filters, CornerIsMinus3dBAndCoefficientsFollowTheCookbook) {
  const double fs = 48000;
  for (double f : {100.0, 1000.0, 8000.0}) {
    auto hp = make_highpass(f, 48000);
    auto lp = make_lowpass(f, 48000);
    ASSERT_TRUE(hp && lp);
    // Cookbook with Q = 1/sqrt(2), normalised by a0.
    const double w0 = 2 * std::numbers::pi * f / fs;
    const double alpha = std::sin(w0) / (2 * (1 / std::sqrt(2.0)));
    const double a0 = 1 + alpha;
    EXPECT_NEAR(hp->b0, (1 + std::cos(w0)) / 2 / a0, 1e-15);
    EXPECT_NEAR(hp->b1, -(1 + std::cos(w0)) / a0, 1e-15);
    EXPECT_NEAR(lp->b0, (1 - std::cos(w0)) / 2 / a0, 1e-15);
    EXPECT_NEAR(lp->b1, (1 - std::cos(w0)) / a0, 1e-15);
    EXPECT_NEAR(lp->a1, -2 * std::cos(w0) / a0, 1e-15);
    EXPECT_NEAR(lp->a2, (1 - alpha) / a0, 1e-15);
    EXPECT_EQ(hp->b2, hp->b0);
    EXPECT_EQ(lp->b2, lp->b0);
    EXPECT_NEAR(20 * std::log10(magnitude_at(*hp, f, fs)), -3.0103, 1e-4) << f;
    EXPECT_NEAR(20 * std::log10(magnitude_at(*lp, f, fs)), -3.0103, 1e-4) << f;
  }

  // The running filter agrees: a sine at the corner settles at 1/sqrt(2).
  auto hp = *make_highpass(1000, 48000);
  auto in = sine(1000, 0.5, 48000);
  double peak = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    double y = hp.process(in[i]);
    if (i > 24000) peak = std::max(peak, std::abs(y));
  }
  EXPECT_NEAR(peak / 0.5, 1 / std::sqrt(2.0), 2e-3);
}

TEST(Filters, CutOffClampsAndAbsence) {
  // Above Nyquist: c = fs/2 - 1 = 23999, and 2c <= fs keeps the filter.
  EXPECT_TRUE(make_highpass(30000, 48000));
  EXPECT_EQ(make_highpass(30000, 48000)->b0, make_highpass(23999, 48000)->b0);
  // Below 1 Hz acts as 1 Hz.
  EXPECT_EQ(make_highpass(0.5, 48000)->a1, make_highpass(1, 48000)->a1);
  EXPECT_FALSE(make_highpass(0, 48000));
  EXPECT_FALSE(make_lowpass(0, 48000));
  EXPECT_FALSE(make_lowpass(-5, 48000));
  EXPECT_FALSE(make_lowpass(std::numeric_limits<double>::quiet_NaN(), 48000));
  EXPECT_FALSE(make_lowpass(1000, 1));
  EXPECT_FALSE(make_lowpass(1000, 0));
  EXPECT_TRUE(make_lowpass(1000, 2));  // c = 1, 2c = fs
}

TEST(SignalChain, LevelsGainClipAndEmptyChunk) {
  {
    // Gain 2 on 0.8 reaches the filters as 1.0.
    AudioTrack t = track_with(0, 0);
    t.sound.gain = 2;
    auto st = state_for(t);
    std::vector<float> chunk{0.8f, -0.8f};
    auto lv = run_signal_chain(st, chunk);
    EXPECT_EQ(lv.rms, 1.0f);
    EXPECT_EQ(lv.raw_value, 1.0f);
    EXPECT_EQ(lv.input_rms, 0.8f);
  }
  {
    // No filters, gain 1: rms equals inputRms.
    auto st = state_for(track_with(0, 0));
    auto chunk = sine(480, 0.9, 1000);  // ten whole periods
    auto lv = run_signal_chain(st, chunk);
    EXPECT_EQ(lv.rms, lv.input_rms);
    EXPECT_NEAR(lv.input_rms, 0.9 / std::sqrt(2.0), 2e-3);
  }
  {
    // Gain above the clip: rawValue stays at most 1 while rms may not exceed 1 either.
    AudioTrack t = track_with(0, 0);
    t.sound.gain = 100;
    auto st = state_for(t);
    auto chunk = sine(440, 0.5, 1000);
    auto lv = run_signal_chain(st, chunk);
    EXPECT_LE(lv.rms, 1.0f);
    EXPECT_GT(lv.rms, 0.9f);
  }
  {
    // An empty chunk: zeros, and the filters keep their states.
    auto st = state_for(track_with(100, 5000));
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
    auto st = state_for(track_with(8000, 0));
    auto chunk = sine(100, 0.5, 4800);
    auto lv = run_signal_chain(st, chunk);
    EXPECT_LT(lv.rms, lv.input_rms * 0.01f);
  }
}

TEST(SignalChain, FiltersRebuildOnChangeButKeepTheSmoothedLevel) {
  AudioTrack t = track_with(100, 5000);
  std::optional<TrackDspState> slot;
  build_track_filters(slot, t.sound, 48000);
  auto chunk = sine(440, 0.5, 300);
  run_signal_chain(*slot, chunk);
  slot->smoothed = 0.42;
  ASSERT_NE(slot->hpf->s1, 0.0);

  // Same values: everything kept, filter states included.
  auto before = *slot->hpf;
  build_track_filters(slot, t.sound, 48000);
  EXPECT_EQ(slot->hpf->s1, before.s1);

  // Only smoothFall changes: filters rebuilt with zero states, level kept.
  t.sound.smoothFall = 0.5;
  build_track_filters(slot, t.sound, 48000);
  EXPECT_EQ(slot->hpf->s1, 0.0);
  EXPECT_EQ(slot->lpf->s2, 0.0);
  EXPECT_EQ(slot->smoothed, 0.42);

  // A new sample rate rebuilds as well.
  run_signal_chain(*slot, chunk);
  build_track_filters(slot, t.sound, 44100);
  EXPECT_EQ(slot->hpf->s1, 0.0);
  EXPECT_EQ(slot->sample_rate, 44100u);
  EXPECT_EQ(slot->hpf->b0, make_highpass(100, 44100)->b0);
}

TEST(Smoothing, FallCoefficientAndStepResponse) {
  AudioTrack t = track_with(0, 0);
  t.sound.smoothFall = 0.5;
  t.sound.smoothRise = 0.1;
  auto st = state_for(t);

  // Falling from 1 to 0 at 22 ms: one step of k = 1 - exp(-0.044).
  st.smoothed = 1.0;
  float y = smooth_level(st, 0.0f, 22);
  EXPECT_NEAR(1.0 - st.smoothed, 0.04304604, 1e-8);
  EXPECT_EQ(y, static_cast<float>(st.smoothed));

  // Rising step from 0: after n cycles, 1 - (1 - k)^n with k from smoothRise.
  st.smoothed = 0.0;
  const double k = 1 - std::exp(-0.022 / 0.1);
  for (int n = 1; n <= 40; ++n) {
    smooth_level(st, 1.0f, 22);
    EXPECT_NEAR(st.smoothed, 1 - std::pow(1 - k, n), 1e-12) << n;
  }

  // Equal levels take the fall time; a time of 0 follows the level at once.
  t.sound.smoothRise = 0;
  st = state_for(t);
  EXPECT_EQ(smooth_level(st, 0.7f, 22), 0.7f);
  const double fall_k = 1 - std::exp(-0.044);
  EXPECT_EQ(smooth_level(st, 0.1f, 22),
            static_cast<float>((double{0.1f} - double{0.7f}) * fall_k + double{0.7f}));
}

TEST(Smoothing, NonFiniteLevelRestartsFromTheRawLevel) {
  AudioTrack t = track_with(0, 0);
  t.sound.smoothRise = std::numeric_limits<double>::quiet_NaN();
  t.sound.smoothFall = 0.5;
  auto st = state_for(t);
  EXPECT_EQ(smooth_level(st, 0.6f, 22), 0.6f);
  EXPECT_TRUE(std::isfinite(st.smoothed));

  // Back to sane times: smoothing goes on from there instead of staying NaN.
  t.sound.smoothRise = 0.1;
  std::optional<TrackDspState> slot = st;
  build_track_filters(slot, t.sound, 48000);
  float next = smooth_level(*slot, 0.2f, 22);
  EXPECT_TRUE(std::isfinite(next));
  EXPECT_LT(next, 0.6f);
  EXPECT_GT(next, 0.2f);
}

TEST(LevelMapping, GateLimiterAndCurves) {
  struct Case {
    double gate, limit;
    const char* curve;
    float smoothed;
    float expected;
  };
  const Case cases[] = {
      {0.25, 0.75, "linear", 0.5f, 0.5f},
      {0.25, 0.75, "exponential", 0.5f, 0.25f},
      {0.25, 0.75, "s_curve", 0.5f, 0.5f},
      {0.25, 0.75, "logarithmic", 0.5f, std::log10(5.5f)},
      {0.25, 0.75, "Linear", 0.6f, static_cast<float>((0.6f - 0.25f) / (0.75f - 0.25f))},
      {0.25, 0.75, "", 0.6f, static_cast<float>((0.6f - 0.25f) / (0.75f - 0.25f))},
      {0.25, 0.75, "linear", 0.2f, 0.0f},
      {0.25, 0.75, "linear", 0.8f, 1.0f},
      // A range narrower than 0.001 sits at the curve's midpoint.
      {0.5, 0.5, "exponential", 0.5f, 0.25f},
      {0.5, 0.5, "exponential", 0.49f, 0.0f},
      {0.5, 0.5, "exponential", 0.51f, 1.0f},
      {0.5, 0.5005, "exponential", 0.5002f, 0.25f},
      // Gate above the limiter: a switch at the gate.
      {0.8, 0.2, "linear", 0.79f, 0.0f},
      {0.8, 0.2, "linear", 0.8f, 1.0f},
      // Thresholds and level outside 0..1 are clamped first.
      {-1, 2, "linear", 0.5f, 0.5f},
      {0, 1, "linear", 1.5f, 1.0f},
  };
  for (const auto& c : cases) {
    AudioTrack t = track_with(0, 0);
    t.sound.gateThreshold = c.gate;
    t.sound.limiterThreshold = c.limit;
    t.sound.responseCurve = c.curve;
    EXPECT_EQ(map_level(t.sound, c.smoothed), c.expected) << c.gate << " " << c.limit << " " << c.curve << " " << c.smoothed;
  }
  EXPECT_NEAR(apply_response_curve("logarithmic", 0.5f), 0.74036, 1e-5);
  EXPECT_EQ(apply_response_curve("s_curve", 0.25f), 0.15625f);
}

TEST(SignalChain, BatchOfTracksIsBitIdenticalToOneByOne) {
  // Filters on, off and mixed, gains that clip, more tracks than one batch,
  // states carried over a second chunk.
  std::vector<AudioTrack> tracks;
  const double lows[] = {0, 80, 0, 2500, 30000};
  const double highs[] = {0, 0, 6000, 9000, 0.5};
  const double gains[] = {1, 0.3, 4, 1.7, 0, std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < 11; ++i) {
    AudioTrack t = track_with(lows[i % 5], highs[(i / 2) % 5]);
    t.id = "track_" + std::to_string(i);
    t.sound.gain = gains[i % 6];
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
        if (!std::isnan(tracks[i].sound.gain)) {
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

// Attack/release smoothing of a track's level.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/smoothing.hpp"
#include "support/dsp_signals.hpp"

using namespace orvi;
using namespace orvi::test;

TEST(Smoothing, FallCoefficientAndStepResponse) {
  SoundParams t = with_filters(0, 0);
  t.smoothFall = 0.5;
  t.smoothRise = 0.1;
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
  t.smoothRise = 0;
  st = state_for(t);
  EXPECT_EQ(smooth_level(st, 0.7f, 22), 0.7f);
  const double fall_k = 1 - std::exp(-0.044);
  EXPECT_EQ(smooth_level(st, 0.1f, 22),
            static_cast<float>((double{0.1f} - double{0.7f}) * fall_k + double{0.7f}));
}

TEST(Smoothing, NonFiniteLevelRestartsFromTheRawLevel) {
  SoundParams t = with_filters(0, 0);
  t.smoothRise = std::numeric_limits<double>::quiet_NaN();
  t.smoothFall = 0.5;
  auto st = state_for(t);
  EXPECT_EQ(smooth_level(st, 0.6f, 22), 0.6f);
  EXPECT_TRUE(std::isfinite(st.smoothed));

  // Back to sane times: smoothing goes on from there instead of staying NaN.
  t.smoothRise = 0.1;
  std::optional<TrackDspState> slot = st;
  build_track_filters(slot, t, 48000);
  float next = smooth_level(*slot, 0.2f, 22);
  EXPECT_TRUE(std::isfinite(next));
  EXPECT_LT(next, 0.6f);
  EXPECT_GT(next, 0.2f);
}

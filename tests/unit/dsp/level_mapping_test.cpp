// Gate, limiter and response curve.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dsp/level_mapping.hpp"
#include "support/dsp_signals.hpp"

using namespace orvi;
using namespace orvi::test;

// Each case sets the gate and limiter thresholds and the curve name, then expects map_level on the
// smoothed level to return exactly the given float, so any change to a curve must keep these
// values bit for bit.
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
    // with_filters(0, 0) supplies the base parameters; only the thresholds and the curve change
    // from case to case.
    SoundParams t = with_filters(0, 0);
    t.gateThreshold = c.gate;
    t.limiterThreshold = c.limit;
    t.responseCurve = c.curve;
    EXPECT_EQ(map_level(t, c.smoothed), c.expected) << c.gate << " " << c.limit << " " << c.curve << " " << c.smoothed;
  }
  // The logarithmic curve at 0.5 gives log10(5.5), about 0.74036, the same value its table case
  // expects exactly.
  EXPECT_NEAR(apply_response_curve("logarithmic", 0.5f), 0.74036, 1e-5);
  EXPECT_EQ(apply_response_curve("s_curve", 0.25f), 0.15625f);
}

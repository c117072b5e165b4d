/*
 * One-pole attack/release step whose rate follows the time elapsed per call.
 */
#include "dsp/smoothing.hpp"

#include <cmath>

namespace orvi {

float smooth_level(TrackDspState& state, float raw_value, std::uint64_t interval_ms) {
  const double raw = raw_value;
  const double prev = state.smoothed;
  const double tau = raw > prev ? state.params.smoothRise : state.params.smoothFall;
  double next;
  if (tau <= 0.0) {
    next = raw;
  } else {
    const double dt = static_cast<double>(interval_ms);
    // Time constant in seconds: dt = 20 ms and tau = 0.1 give k ≈ 0.181.
    const double k = 1.0 - std::exp((dt / -1000.0) / tau);
    next = (raw - prev) * k + prev;
  }
  // A NaN tau reaches this branch and resets to raw.
  if (!std::isfinite(next)) next = raw;
  state.smoothed = next;
  return static_cast<float>(next);
}

}  // namespace orvi

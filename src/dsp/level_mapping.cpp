/*
 * Maps a smoothed level through the gate/limiter window, then the named curve, keeping a NaN
 * visible throughout.
 */
#include "dsp/level_mapping.hpp"

#include <cmath>

#include "dsp/clamp.hpp"

namespace orvi {
namespace {

constexpr float NARROW_RANGE = 0.001f;  // gate/limiter closer than this: midpoint

}  // namespace

float apply_response_curve(const std::string& curve, float x) {
  // log10(9x + 1) sends 0 to 0 and 1 to 1.
  if (curve == "logarithmic") return std::log10(x * 9.0f + 1.0f);
  if (curve == "exponential") return x * x;
  // Smoothstep 3x² - 2x³; x = 0.5 gives 0.5.
  if (curve == "s_curve") return (3.0f - (x + x)) * (x * x);
  return x;
}

float map_level(const SoundParams& params, float smoothed) {
  const float g = clamp_keep_nan(static_cast<float>(params.gateThreshold), 0.0f, 1.0f);
  const float limit = clamp_keep_nan(static_cast<float>(params.limiterThreshold), 0.0f, 1.0f);
  const float s = clamp_keep_nan(smoothed, 0.0f, 1.0f);
  // A NaN level fails both tests and stays NaN to the end.
  if (g > s) return 0.0f;
  if (s > limit) return 1.0f;
  const float range = limit - g;
  // Example: gate 0.2, limiter 0.6, level 0.4 gives x = 0.5.
  const float x = range > NARROW_RANGE ? (s - g) / range : 0.5f;
  return clamp_keep_nan(apply_response_curve(params.responseCurve, x), 0.0f, 1.0f);
}

}  // namespace orvi

#pragma once
// From a track's smoothed level to its output 0..1: the gate/limiter range,
// then the response curve. All in 32-bit floats.
#include <string>

#include "model/sound_params.hpp"

namespace orvi {

// "linear", "logarithmic", "exponential", "s_curve"; anything else is linear.
float apply_response_curve(const std::string& curve, float x);

// Below the gate 0, above the limiter 1, in between the curve over the range
// (its midpoint when the range is narrower than 0.001); 0..1.
float map_level(const SoundParams& params, float smoothed);

}  // namespace orvi

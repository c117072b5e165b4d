#pragma once
// Attack/release smoothing of a track's level over the processing cycles.
#include <cstdint>

#include "dsp/track_state.hpp"

namespace orvi {

// Moves the state's smoothed level towards `raw_value` with the rise or the
// fall time of its parameters, on the loop's nominal interval; returns it as
// 32-bit. A level that turned non-finite restarts from the raw level, so one
// bad parameter cannot leave the track stuck.
float smooth_level(TrackDspState& state, float raw_value, std::uint64_t interval_ms);

}  // namespace orvi

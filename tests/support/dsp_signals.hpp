#pragma once
// Signals and filter states for tests of the analysis code.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "dsp/track_state.hpp"
#include "model/sound_params.hpp"

namespace orvi::test {

inline std::vector<float> sine(double freq, double amplitude, std::size_t n, double fs = 48000) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / fs));
  }
  return out;
}

// The defaults with these cut-offs (0: no filter).
inline SoundParams with_filters(double low, double high) {
  SoundParams p;
  p.lowCutFreq = low;
  p.highCutFreq = high;
  return p;
}

// A fresh state for the parameters.
inline TrackDspState state_for(const SoundParams& p, std::uint32_t rate = 48000) {
  std::optional<TrackDspState> slot;
  return build_track_filters(slot, p, rate);
}

}  // namespace orvi::test

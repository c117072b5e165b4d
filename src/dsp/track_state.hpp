#pragma once
// What a track keeps from one processing cycle to the next: its two filter
// sections, the parameters they were built from and the smoothed level.
#include <cstdint>
#include <optional>

#include "dsp/biquad.hpp"
#include "model/sound_params.hpp"

namespace orvi {

struct TrackDspState {
  std::optional<BiquadSection> hpf;
  std::optional<BiquadSection> lpf;
  SoundParams params;  // the values the state was last built from
  std::uint32_t sample_rate = 0;
  double smoothed = 0.0;  // carried from cycle to cycle, kept across rebuilds

  // Takes new parameters and rebuilds both filters, their states zeroed;
  // the smoothed level stays.
  void prepare(const SoundParams& p, std::uint32_t rate);
};

// Creates the state on first use, rebuilds it when a parameter or the rate
// changed (a NaN parameter never equals, so it rebuilds every time).
TrackDspState& build_track_filters(std::optional<TrackDspState>& slot, const SoundParams& params,
                                   std::uint32_t sample_rate);

}  // namespace orvi

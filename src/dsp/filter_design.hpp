#pragma once
// The coefficients of a track's high-pass and low-pass sections, by the
// RBJ audio EQ cookbook with Q = 1/sqrt(2).
#include <cstdint>
#include <optional>

#include "dsp/biquad.hpp"

namespace orvi {

// Absent when the cut-off is not above 0 or does not fit below the Nyquist
// frequency of `sample_rate`; a cut-off is kept within 1 Hz .. fs/2 - 1 Hz.
// The section's state starts at zero.
std::optional<BiquadSection> make_highpass(double cutoff_hz, std::uint32_t sample_rate);
std::optional<BiquadSection> make_lowpass(double cutoff_hz, std::uint32_t sample_rate);

}  // namespace orvi

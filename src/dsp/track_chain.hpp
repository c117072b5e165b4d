#pragma once
// One track's signal chain over one chunk: gain and clipping, high-pass and
// low-pass filters, and the RMS of the input and of the processed samples.
//
// Widths are deliberate: samples and reported levels are 32-bit, filter
// arithmetic and sums of squares are 64-bit.
#include <span>

#include "dsp/track_state.hpp"

namespace orvi {

struct ChainLevels {
  float rms = 0.0f;       // of the processed samples
  float input_rms = 0.0f;  // of the samples as they arrived
  float raw_value = 0.0f;  // rms limited to at most 1
};

// Gain, clip to [-1, 1], high-pass, low-pass, in place on the caller's copy.
// Both RMS values sum their squares in 64 bits, in sample order.
ChainLevels run_signal_chain(TrackDspState& state, std::span<float> chunk);

// The same chain for several tracks that share one chunk, eight at a time
// in vector lanes. Each lane does the very operations of run_signal_chain in the
// same order, so the results and filter states are bit-identical to it.
// `chunk` is read only; `out` has one entry per state.
void run_signal_chain_batch(std::span<TrackDspState* const> states, std::span<const float> chunk,
                            std::span<ChainLevels> out);

}  // namespace orvi

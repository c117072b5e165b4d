#pragma once
// One track's signal chain: gain and clipping, high-pass and low-pass
// filters, input and processed RMS, attack/release smoothing, the
// gate/limiter range and the response curve.
//
// Widths are deliberate: samples and reported levels are 32-bit, filter
// arithmetic, sums of squares, parameters and the smoothed level are 64-bit.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/sound_params.hpp"

namespace orvi {

// Second-order section in direct form II transposed; coefficients already
// divided by a0.
struct BiquadSection {
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double s1 = 0.0, s2 = 0.0;

  double process(double in) {
    double out = b0 * in + s1;
    s1 = b1 * in + s2 - a1 * out;
    s2 = b2 * in - a2 * out;
    return out;
  }
  void reset() { s1 = s2 = 0.0; }
};

// RBJ cookbook sections with Q = 1/sqrt(2). Absent when the cut-off is not
// above 0 or does not fit below the Nyquist frequency of `sample_rate`.
std::optional<BiquadSection> make_highpass(double cutoff_hz, std::uint32_t sample_rate);
std::optional<BiquadSection> make_lowpass(double cutoff_hz, std::uint32_t sample_rate);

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

// Attack/release smoothing on the loop's nominal interval; returns the
// smoothed level as 32-bit. A level that turned non-finite restarts from the
// raw level, so one bad parameter cannot leave the track stuck.
float smooth_level(TrackDspState& state, float raw_value, std::uint64_t interval_ms);

// "linear", "logarithmic", "exponential", "s_curve"; anything else is linear.
float apply_response_curve(const std::string& curve, float x);

// Gate/limiter range, then the response curve; 0..1.
float map_level(const SoundParams& params, float smoothed);

}  // namespace orvi

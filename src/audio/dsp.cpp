/*
 * Builds the biquad filters and computes one track's level. run_signal_chain applies gain, clips,
 * filters a chunk in place and measures RMS. smooth_level eases that RMS toward its new value over
 * time. map_level maps the result through the gate, the limiter and the response curve.
 * TrackDspState carries the filter memory, the parameters and the smoothed level across chunks.
 * build_track_filters must fill that state first, since the gain and the smoothing times are read
 * from state.params.
 */
#include "audio/dsp.hpp"

#include <algorithm>
#include <cmath>

#include "model/show_records.hpp"

namespace orvi {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double SQRT_2 = 1.4142135623730951;  // 2Q for Q = 1/sqrt(2)
constexpr float NARROW_RANGE = 0.001f;          // gate/limiter closer than this: midpoint

enum class FilterKind { HighPass, LowPass };

std::optional<BiquadSection> make_section(FilterKind kind, double f, std::uint32_t sample_rate) {
  // The negated test also refuses a NaN cut-off, not just zero or a negative one.
  if (!(f > 0.0)) return std::nullopt;
  const double fs = static_cast<double>(sample_rate);
  // The cut-off is held inside [1, fs/2 - 1]: at 48000 Hz a request of 30000 becomes 23999.
  double c = std::fmin(f, fs * 0.5 - 1.0);
  c = std::fmax(c, 1.0);
  // At rate 0 or 1 the clamp still gives 1 Hz, and this test refuses it, so w0 never divides by a
  // zero rate.
  if (2.0 * c > fs) return std::nullopt;

  // For 1000 Hz at 48000 Hz, w0 ≈ 0.1309 rad.
  const double w0 = c * TWO_PI / fs;
  const double sn = std::sin(w0);
  const double cs = std::cos(w0);
  const double alpha = sn / SQRT_2;
  // Every coefficient is scaled by 1/a0 with a0 = 1 + alpha, which is why process() has no a0
  // term.
  const double inv = 1.0 / (1.0 + alpha);

  BiquadSection s;
  s.a1 = -2.0 * cs * inv;
  s.a2 = (1.0 - alpha) * inv;
  if (kind == FilterKind::HighPass) {
    s.b0 = (1.0 + cs) * 0.5 * inv;
    s.b1 = -(1.0 + cs) * inv;
  } else {
    s.b0 = (1.0 - cs) * 0.5 * inv;
    s.b1 = (1.0 - cs) * inv;
  }
  // For both the high-pass and the low-pass, b2 equals b0.
  s.b2 = s.b0;
  return s;
}

// Clamp that lets a NaN through, like the rest of the chain expects.
template <class T>
T clamp_keep_nan(T x, T lo, T hi) {
  // Comparisons with NaN are false, so a NaN falls through both tests unchanged.
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

}  // namespace

std::optional<BiquadSection> make_highpass(double cutoff_hz, std::uint32_t sample_rate) {
  return make_section(FilterKind::HighPass, cutoff_hz, sample_rate);
}

std::optional<BiquadSection> make_lowpass(double cutoff_hz, std::uint32_t sample_rate) {
  return make_section(FilterKind::LowPass, cutoff_hz, sample_rate);
}

TrackDspParams TrackDspParams::of(const AudioTrack& t) {
  return {t.responseCurve,    t.lowCutFreq, t.highCutFreq, t.gateThreshold,
          t.limiterThreshold, t.gain,       t.smoothRise,  t.smoothFall};
}

bool TrackDspParams::same_as(const TrackDspParams& o) const {
  return lowCutFreq == o.lowCutFreq && highCutFreq == o.highCutFreq && gateThreshold == o.gateThreshold &&
         limiterThreshold == o.limiterThreshold && gain == o.gain && smoothRise == o.smoothRise &&
         smoothFall == o.smoothFall && responseCurve == o.responseCurve;
}

void TrackDspState::prepare(const TrackDspParams& p, std::uint32_t rate) {
  params = p;
  sample_rate = rate;
  hpf = make_highpass(p.lowCutFreq, rate);
  lpf = make_lowpass(p.highCutFreq, rate);
}

TrackDspState& build_track_filters(std::optional<TrackDspState>& slot, const AudioTrack& track,
                                   std::uint32_t sample_rate) {
  auto params = TrackDspParams::of(track);
  if (!slot) {
    slot.emplace();
    slot->prepare(params, sample_rate);
  } else if (!params.same_as(slot->params) || sample_rate != slot->sample_rate) {
    slot->prepare(params, sample_rate);
  }
  return *slot;
}

float rms_of(std::span<const float> samples) {
  // An empty span gives 0 instead of 0/0.
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (float x : samples) {
    double d = x;
    sum += d * d;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

ChainLevels run_signal_chain(TrackDspState& state, std::span<float> chunk) {
  ChainLevels out;
  // An empty chunk returns all zeros and leaves the filter state as it was.
  if (chunk.empty()) return out;
  out.input_rms = rms_of(chunk);

  const double gain = state.params.gain;
  // Four variants so the per-sample loop carries no branches.
  auto run = [&](auto&& filter) {
    for (float& x : chunk) {
      double y = clamp_keep_nan(static_cast<double>(x) * gain, -1.0, 1.0);
      x = static_cast<float>(filter(y));
    }
  };
  if (state.hpf && state.lpf) {
    // The sections are copied into locals and written back after the loop, so the next chunk
    // continues from these states.
    BiquadSection h = *state.hpf, l = *state.lpf;
    // The high-pass runs before the low-pass.
    run([&](double y) { return l.process(h.process(y)); });
    *state.hpf = h;
    *state.lpf = l;
  } else if (state.hpf) {
    BiquadSection h = *state.hpf;
    run([&](double y) { return h.process(y); });
    *state.hpf = h;
  } else if (state.lpf) {
    BiquadSection l = *state.lpf;
    run([&](double y) { return l.process(y); });
    *state.lpf = l;
  } else {
    run([](double y) { return y; });
  }

  out.rms = rms_of(chunk);
  // The filters can overshoot the clipped range, so the RMS can exceed 1.
  out.raw_value = std::fmin(out.rms, 1.0f);
  return out;
}

float smooth_level(TrackDspState& state, float raw_value, std::uint64_t interval_ms) {
  const double raw = raw_value;
  const double prev = state.smoothed;
  // When the level rises, smoothRise is used. When it falls or holds, smoothFall is used.
  const double tau = raw > prev ? state.params.smoothRise : state.params.smoothFall;
  double next;
  // A NaN time fails this test and reaches the exponential, and the NaN is then caught below.
  if (tau <= 0.0) {
    next = raw;
  } else {
    const double dt = static_cast<double>(interval_ms);
    // With tau in seconds: dt=20 ms and tau=0.1 give k = 1 - e^-0.2 ≈ 0.181, so the level moves
    // from 0 toward 1 only as far as 0.181.
    const double k = 1.0 - std::exp((dt / -1000.0) / tau);
    next = (raw - prev) * k + prev;
  }
  if (!std::isfinite(next)) next = raw;
  state.smoothed = next;
  return static_cast<float>(next);
}

float apply_response_curve(const std::string& curve, float x) {
  // log10(9x+1) sends 0 to 0 and 1 to 1.
  if (curve == "logarithmic") return std::log10(x * 9.0f + 1.0f);
  if (curve == "exponential") return x * x;
  // Equal to 3x² - 2x³: 0.5 stays 0.5 and the ends stay fixed.
  if (curve == "s_curve") return (3.0f - (x + x)) * (x * x);
  return x;
}

float map_level(const AudioTrack& track, float smoothed) {
  const float g = clamp_keep_nan(static_cast<float>(track.gateThreshold), 0.0f, 1.0f);
  const float limit = clamp_keep_nan(static_cast<float>(track.limiterThreshold), 0.0f, 1.0f);
  const float s = clamp_keep_nan(smoothed, 0.0f, 1.0f);
  // The gate is tested first, so when the gate lies above the limiter, any level below the gate
  // still gives 0.
  if (g > s) return 0.0f;
  if (s > limit) return 1.0f;
  const float range = limit - g;
  // With gate 0.1, limit 0.5 and level 0.3, x = 0.5. A range of 0.001 or less gives 0.5 and avoids
  // dividing by almost zero.
  const float x = range > NARROW_RANGE ? (s - g) / range : 0.5f;
  return clamp_keep_nan(apply_response_curve(track.responseCurve, x), 0.0f, 1.0f);
}

}  // namespace orvi

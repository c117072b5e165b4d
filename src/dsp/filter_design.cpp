/*
 * Turns a cut-off and sample rate into one normalised biquad section, sharing the pole terms
 * between high-pass and low-pass and switching only the numerator.
 */
#include "dsp/filter_design.hpp"

#include <cmath>

namespace orvi {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double SQRT_2 = 1.4142135623730951;  // 2Q for Q = 1/sqrt(2)

enum class FilterKind { HighPass, LowPass };

std::optional<BiquadSection> make_section(FilterKind kind, double f, std::uint32_t sample_rate) {
  // Written as a negation so a NaN cut-off is rejected as well.
  if (!(f > 0.0)) return std::nullopt;
  const double fs = static_cast<double>(sample_rate);
  double c = std::fmin(f, fs * 0.5 - 1.0);
  c = std::fmax(c, 1.0);
  // Fails only for rates below 2 Hz: at fs = 1 the upper bound is -0.5, c is raised to 1, and 2 >
  // 1 gives nullopt.
  if (2.0 * c > fs) return std::nullopt;

  const double w0 = c * TWO_PI / fs;
  const double sn = std::sin(w0);
  const double cs = std::cos(w0);
  const double alpha = sn / SQRT_2;
  // Every coefficient is multiplied by 1/a0 = 1/(1 + alpha), so process() needs no division.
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
  // b2 equals b0 for both kinds.
  s.b2 = s.b0;
  return s;
}

}  // namespace

std::optional<BiquadSection> make_highpass(double cutoff_hz, std::uint32_t sample_rate) {
  return make_section(FilterKind::HighPass, cutoff_hz, sample_rate);
}

std::optional<BiquadSection> make_lowpass(double cutoff_hz, std::uint32_t sample_rate) {
  return make_section(FilterKind::LowPass, cutoff_hz, sample_rate);
}

}  // namespace orvi

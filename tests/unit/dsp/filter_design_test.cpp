// High-pass and low-pass sections from the cookbook formulas.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <limits>
#include <vector>

#include "dsp/filter_design.hpp"
#include "support/dsp_signals.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

// |H(e^jw)| of a section at frequency f, straight from its coefficients.
double magnitude_at(const BiquadSection& s, double f, double fs) {
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / fs);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2));
}

}  // namespace

TEST(Filters, CornerIsMinus3dBAndCoefficientsFollowTheCookbook) {
  const double fs = 48000;
  for (double f : {100.0, 1000.0, 8000.0}) {
    auto hp = make_highpass(f, 48000);
    auto lp = make_lowpass(f, 48000);
    ASSERT_TRUE(hp && lp);
    // Cookbook with Q = 1/sqrt(2), normalised by a0.
    const double w0 = 2 * std::numbers::pi * f / fs;
    const double alpha = std::sin(w0) / (2 * (1 / std::sqrt(2.0)));
    const double a0 = 1 + alpha;
    EXPECT_NEAR(hp->b0, (1 + std::cos(w0)) / 2 / a0, 1e-15);
    EXPECT_NEAR(hp->b1, -(1 + std::cos(w0)) / a0, 1e-15);
    EXPECT_NEAR(lp->b0, (1 - std::cos(w0)) / 2 / a0, 1e-15);
    EXPECT_NEAR(lp->b1, (1 - std::cos(w0)) / a0, 1e-15);
    EXPECT_NEAR(lp->a1, -2 * std::cos(w0) / a0, 1e-15);
    EXPECT_NEAR(lp->a2, (1 - alpha) / a0, 1e-15);
    EXPECT_EQ(hp->b2, hp->b0);
    EXPECT_EQ(lp->b2, lp->b0);
    EXPECT_NEAR(20 * std::log10(magnitude_at(*hp, f, fs)), -3.0103, 1e-4) << f;
    EXPECT_NEAR(20 * std::log10(magnitude_at(*lp, f, fs)), -3.0103, 1e-4) << f;
  }

  // The running filter agrees: a sine at the corner settles at 1/sqrt(2).
  auto hp = *make_highpass(1000, 48000);
  auto in = sine(1000, 0.5, 48000);
  double peak = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    double y = hp.process(in[i]);
    if (i > 24000) peak = std::max(peak, std::abs(y));
  }
  EXPECT_NEAR(peak / 0.5, 1 / std::sqrt(2.0), 2e-3);
}

TEST(Filters, CutOffClampsAndAbsence) {
  // Above Nyquist: c = fs/2 - 1 = 23999, and 2c <= fs keeps the filter.
  EXPECT_TRUE(make_highpass(30000, 48000));
  EXPECT_EQ(make_highpass(30000, 48000)->b0, make_highpass(23999, 48000)->b0);
  // Below 1 Hz acts as 1 Hz.
  EXPECT_EQ(make_highpass(0.5, 48000)->a1, make_highpass(1, 48000)->a1);
  EXPECT_FALSE(make_highpass(0, 48000));
  EXPECT_FALSE(make_lowpass(0, 48000));
  EXPECT_FALSE(make_lowpass(-5, 48000));
  EXPECT_FALSE(make_lowpass(std::numeric_limits<double>::quiet_NaN(), 48000));
  EXPECT_FALSE(make_lowpass(1000, 1));
  EXPECT_FALSE(make_lowpass(1000, 0));
  EXPECT_TRUE(make_lowpass(1000, 2));  // c = 1, 2c = fs
}

/*
 * Checks RealFft2048 against a double-precision DFT. forward takes SIZE real samples and writes
 * the first BINS bins as separate real and imaginary spans. magnitudes writes one magnitude per
 * slot of its output span. A default-built instance and one built with the Portable kernel both
 * run over the same fixed signals, and each signal's worst bin error must stay under a bound
 * scaled by the input's total absolute value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/real_fft.hpp"

using namespace orvi;

namespace {

constexpr std::size_t N = RealFft2048::SIZE;
constexpr std::size_t BINS = RealFft2048::BINS;

// The transform's definition, summed in double.
std::vector<std::complex<double>> reference_dft(const std::vector<float>& x) {
  std::vector<std::complex<double>> turn(N);
  // Indexing the table with (n * k) % N reuses these N entries, because the exponent repeats every
  // N steps. This avoids taking sin and cos of huge angles, which would add their own rounding to
  // the reference.
  for (std::size_t m = 0; m < N; ++m) turn[m] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(m) / N);
  std::vector<std::complex<double>> out(BINS);
  for (std::size_t k = 0; k < BINS; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < N; ++n) sum += static_cast<double>(x[n]) * turn[(n * k) % N];
    out[k] = sum;
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<float> samples;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  auto make = [&](const char* name, auto f) {
    std::vector<float> x(N);
    for (std::size_t n = 0; n < N; ++n) x[n] = static_cast<float>(f(n));
    out.push_back({name, std::move(x)});
  };
  make("impulse at 0", [](std::size_t n) { return n == 0 ? 1.0 : 0.0; });
  make("impulse at 5", [](std::size_t n) { return n == 5 ? 1.0 : 0.0; });
  make("constant", [](std::size_t) { return 1.0; });
  make("cosine on bin 300", [](std::size_t n) { return std::cos(2 * std::numbers::pi * 300.0 * n / N); });
  // All its energy sits in bin 1024, which is not returned.
  make("alternating", [](std::size_t n) { return n % 2 ? -1.0 : 1.0; });
  // A linear congruential sequence, captured by reference so each sample advances it. seed >> 8
  // keeps the top 24 bits, and dividing by 2^24 gives [0, 1), so the samples are uniform in [-0.5,
  // 0.5).
  std::uint32_t seed = 7u;
  make("noise", [&](std::size_t) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  });
  return out;
}

// Every twiddle has magnitude 1, so no bin's sum can exceed this total. For example, the impulse
// gets a tolerance of 2e-7, and the constant signal gets 2048 * 2e-7, about 4.1e-4.
double abs_sum(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += std::fabs(v);
  return s;
}

}  // namespace

TEST(RealFft, BothKernelsMatchTheDefinition) {
  const RealFft2048 fastest;
  const RealFft2048 portable(RealFft2048::Kernel::Portable);
  for (const auto& c : cases()) {
    const auto want = reference_dft(c.samples);
    // Rounding grows with the input's size, not with a bin's own size.
    const double tolerance = 2e-7 * abs_sum(c.samples);
    for (const RealFft2048* fft : {&fastest, &portable}) {
      // Prefilled with -7 so any bin the transform fails to write shows up as a large error.
      std::vector<float> re(BINS, -7.0f), im(BINS, -7.0f);
      fft->forward(std::span<const float, N>(c.samples.data(), N), std::span<float, BINS>(re.data(), BINS),
                   std::span<float, BINS>(im.data(), BINS));
      double worst = 0;
      std::size_t worst_bin = 0;
      for (std::size_t k = 0; k < BINS; ++k) {
        const double err = std::abs(want[k] - std::complex<double>(re[k], im[k]));
        if (err > worst) {
          worst = err;
          worst_bin = k;
        }
      }
      EXPECT_LE(worst, tolerance) << c.name << (fft == &portable ? ", portable" : ", fastest") << ": bin "
                                  << worst_bin;
    }
  }
}

TEST(RealFft, MagnitudesFillExactlyTheBinsAsked) {
  const RealFft2048 fft;
  const auto c = cases().back();
  const std::span<const float, N> in(c.samples.data(), N);
  std::vector<float> re(BINS), im(BINS);
  fft.forward(in, std::span<float, BINS>(re.data(), BINS), std::span<float, BINS>(im.data(), BINS));
  for (std::size_t count : {std::size_t{1}, std::size_t{13}, std::size_t{682}, BINS}) {
    // Three guard slots past count stay at -1.0 only if magnitudes writes no further than the span
    // it is given.
    std::vector<float> mag(count + 3, -1.0f);
    fft.magnitudes(in, std::span<float>(mag.data(), count));
    for (std::size_t k = 0; k < count; ++k) {
      // The relative part scales with the bin, and the 1e-6 floor covers bins near zero.
      ASSERT_NEAR(mag[k], std::hypot(re[k], im[k]), 1e-5f * std::hypot(re[k], im[k]) + 1e-6f) << count << ": " << k;
    }
    for (std::size_t k = count; k < mag.size(); ++k) EXPECT_EQ(mag[k], -1.0f) << count << ": " << k;
  }
}

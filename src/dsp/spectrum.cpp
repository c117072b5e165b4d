#include "dsp/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/real_fft.hpp"

namespace orvi {
namespace {

constexpr float TWO_PI_F = 6.2831855f;
constexpr double LN_60 = 4.0943445622221;
constexpr double LN_RANGE = 5.585999438999818;  // ln(16000 / 60)
constexpr double BAND_STEP = 0.03125;           // 1 / 32
constexpr double BIN_PER_HZ = 0.00048828125;    // 1 / 2048
constexpr float MAGNITUDE_SCALE = 0.0009765625f;  // 1 / 1024
constexpr float BAND_BOOST = 14.0f;
constexpr std::uint32_t MAX_LO_BIN = 1023;
constexpr std::uint32_t MAX_HI_BIN = 1024;

// Band k spans [band_edges()[k], band_edges()[k + 1]) Hz.
const std::array<double, BAND_COUNT + 1>& band_edges() {
  static const std::array<double, BAND_COUNT + 1> edges = [] {
    std::array<double, BAND_COUNT + 1> e{};
    for (std::size_t k = 0; k <= BAND_COUNT; ++k) {
      e[k] = std::exp(static_cast<double>(k) * LN_RANGE * BAND_STEP + LN_60);
    }
    return e;
  }();
  return edges;
}

// Truncation toward zero, 0 for a negative or NaN quotient, saturating.
std::uint32_t to_bin(double q) {
  if (!(q > 0.0)) return 0;
  if (q >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(q);
}

// Hann window over `count` samples. The last few lengths are kept per
// thread: tracks of one input share their chunk, and a chunk is often
// analysed again in the next cycle.
const std::vector<float>& hann_window(std::size_t count) {
  struct Entry {
    std::size_t count = 0;
    std::vector<float> w;
  };
  thread_local std::array<Entry, 4> cache;
  thread_local std::size_t next = 0;
  for (auto& e : cache) {
    if (e.count == count) return e.w;
  }
  Entry& e = cache[next];
  next = (next + 1) % cache.size();
  e.count = count;
  e.w.resize(count);
  const float divisor = static_cast<float>(count) + -1.0f;
  for (std::size_t i = 0; i < count; ++i) {
    e.w[i] = (1.0f - std::cos(static_cast<float>(i) * TWO_PI_F / divisor)) * 0.5f;
  }
  return e.w;
}

}  // namespace

const std::array<float, BAND_COUNT> BAND_WEIGHTS = {
    0.22f, 0.27f, 0.32f, 0.37f, 0.43f, 0.49f, 0.55f, 0.62f, 0.70f, 0.78f, 0.86f, 0.93f, 0.98f, 1.02f, 1.05f, 1.07f,
    1.08f, 1.08f, 1.07f, 1.05f, 1.02f, 0.98f, 0.94f, 0.89f, 0.84f, 0.78f, 0.73f, 0.68f, 0.63f, 0.58f, 0.53f, 0.48f};

const RealFft2048& fft_2048() {
  static const RealFft2048 plan;
  return plan;
}

BinRange band_bins(std::size_t k, std::uint32_t sample_rate) {
  const double bw = static_cast<double>(sample_rate) * BIN_PER_HZ;
  const auto& edges = band_edges();
  return {std::min(to_bin(edges[k] / bw), MAX_LO_BIN), std::min(to_bin(edges[k + 1] / bw), MAX_HI_BIN)};
}

FftBands compute_fft_bands(std::span<const float> chunk, std::uint32_t sample_rate) {
  FftBands bands{};
  const std::size_t n = chunk.size();
  if (n < 2 || sample_rate == 0) return bands;

  const std::size_t count = std::min(n, FFT_SIZE);
  const std::size_t start = n - count;
  const std::vector<float>& window = hann_window(count);

  alignas(32) float windowed[FFT_SIZE];
  for (std::size_t i = 0; i < count; ++i) windowed[i] = window[i] * chunk[start + i];
  std::fill(windowed + count, windowed + FFT_SIZE, 0.0f);

  // Only the bins up to the top band's end are needed.
  BinRange ranges[BAND_COUNT];
  for (std::size_t k = 0; k < BAND_COUNT; ++k) ranges[k] = band_bins(k, sample_rate);
  alignas(32) float magnitude[MAX_HI_BIN];
  // Rounded up to whole vectors, so the transform writes straight into
  // `magnitude`; the few extra bins are not read.
  constexpr std::size_t lanes = RealFft2048::Tables::LANES;
  static_assert(MAX_HI_BIN % lanes == 0);
  const std::size_t used = (ranges[BAND_COUNT - 1].hi + lanes - 1) / lanes * lanes;
  fft_2048().magnitudes(std::span<const float, FFT_SIZE>(windowed, FFT_SIZE), std::span<float>(magnitude, used));

  for (std::size_t k = 0; k < BAND_COUNT; ++k) {
    const auto [lo, hi] = ranges[k];
    if (hi <= lo) continue;
    float sum = 0.0f;
    for (std::uint32_t b = lo; b < hi; ++b) sum += magnitude[b];
    const float mean = sum / static_cast<float>(hi - lo);
    const float band = mean * MAGNITUDE_SCALE * BAND_WEIGHTS[k] * BAND_BOOST;
    bands[k] = std::fmin(band, 1.0f);
  }
  return bands;
}

}  // namespace orvi

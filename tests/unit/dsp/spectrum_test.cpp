#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/spectrum.hpp"

using namespace orvi;

namespace {

std::vector<float> sine(double freq, double amplitude, std::size_t n, double fs = 48000) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / fs));
  return out;
}

}  // namespace

TEST(Spectrum, BandEdgesAt48kHz) {
  const std::uint32_t expected[33] = {2,   3,   3,   4,   5,   6,   7,   8,   10,  12,  14,  17,  20,  24,  29,  35, 41,
                                      49,  59,  70,  84,  100, 119, 141, 168, 201, 239, 285, 339, 404, 481, 573};
  for (std::size_t k = 0; k < BAND_COUNT; ++k) {
    auto r = band_bins(k, 48000);
    EXPECT_EQ(r.lo, expected[k]) << k;
    EXPECT_EQ(r.hi, k + 1 < BAND_COUNT ? expected[k + 1] : 682u) << k;
  }
  // Band 1 is empty at both common rates.
  EXPECT_EQ(band_bins(1, 48000).lo, band_bins(1, 48000).hi);
  EXPECT_EQ(band_bins(1, 44100).lo, band_bins(1, 44100).hi);
  // Low rates cap the bins below the mirror half.
  EXPECT_EQ(band_bins(31, 8000).lo, 1023u);
  EXPECT_EQ(band_bins(31, 8000).hi, 1024u);
}

TEST(Spectrum, SineLightsItsBandAndBandOneStaysDark) {
  // 1 kHz sits in bin 42.7 at 48 kHz: band 16, bins [41, 49).
  auto bands = compute_fft_bands(sine(1000, 0.5, 2048), 48000);
  auto loudest = std::max_element(bands.begin(), bands.end()) - bands.begin();
  EXPECT_EQ(loudest, 16);
  EXPECT_GT(bands[16], 0.1f);
  EXPECT_LE(bands[16], 1.0f);
  EXPECT_LT(bands[5], bands[16] * 0.01f);
  EXPECT_LT(bands[28], bands[16] * 0.01f);
  for (float b : bands) EXPECT_GE(b, 0.0f);

  // Full-scale noise across the spectrum still leaves band 1 at 0, and caps at 1.
  std::vector<float> loud(2048);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i * 7919 % 2048) / 1024.0f - 1.0f;
  for (std::uint32_t rate : {48000u, 44100u}) {
    auto b = compute_fft_bands(loud, rate);
    EXPECT_EQ(b[1], 0.0f) << rate;
    for (float v : b) EXPECT_LE(v, 1.0f);
  }
}

TEST(Spectrum, ZerosForSilenceEmptyOneSampleOrNoRate) {
  const FftBands zeros{};
  EXPECT_EQ(compute_fft_bands(std::vector<float>(1500, 0.0f), 48000), zeros);
  EXPECT_EQ(compute_fft_bands({}, 48000), zeros);
  EXPECT_EQ(compute_fft_bands(sine(1000, 0.5, 1024), 0), zeros);
  // One sample leaves the window no length; it reads as nothing, not full scale.
  std::vector<float> one{0.9f};
  EXPECT_EQ(compute_fft_bands(one, 48000), zeros);
  auto two = compute_fft_bands(std::vector<float>{0.9f, 0.9f}, 48000);
  for (float b : two) EXPECT_TRUE(std::isfinite(b));
}

TEST(Spectrum, OnlyTheNewest2048SamplesCount) {
  auto tail = sine(3000, 0.4, 2048);
  std::vector<float> longer(700, 0.9f);
  longer.insert(longer.end(), tail.begin(), tail.end());
  EXPECT_EQ(compute_fft_bands(longer, 48000), compute_fft_bands(tail, 48000));

  // A short chunk is windowed over its own length: a different window than
  // the same samples padded with zeros to 2048.
  auto short_chunk = sine(3000, 0.4, 1000);
  auto padded = short_chunk;
  padded.resize(2048, 0.0f);
  EXPECT_NE(compute_fft_bands(short_chunk, 48000), compute_fft_bands(padded, 48000));
  auto lit = compute_fft_bands(short_chunk, 48000);
  EXPECT_EQ(std::max_element(lit.begin(), lit.end()) - lit.begin(), 22);  // 3 kHz: bin 128, band [119,141)
}

#pragma once
// The 32 display bands of a track, logarithmically spaced from 60 Hz to
// 16 kHz, from one 2048-point FFT of the newest samples.
#include <array>
#include <cstdint>
#include <span>

namespace orvi {

class RealFft2048;

inline constexpr std::size_t FFT_SIZE = 2048;
inline constexpr std::size_t BAND_COUNT = 32;

using FftBands = std::array<float, BAND_COUNT>;

extern const std::array<float, BAND_COUNT> BAND_WEIGHTS;

// The process-wide forward transform and its tables, made on first use and
// never released.
const RealFft2048& fft_2048();

// First bin and one past the last bin of band `k` at `sample_rate`.
struct BinRange {
  std::uint32_t lo = 0;
  std::uint32_t hi = 0;
};
BinRange band_bins(std::size_t k, std::uint32_t sample_rate);

// Bands 0..1 of the unprocessed chunk. Zeros for an empty chunk, a chunk of
// one sample (no window fits it) or a sample rate of 0.
FftBands compute_fft_bands(std::span<const float> chunk, std::uint32_t sample_rate);

}  // namespace orvi

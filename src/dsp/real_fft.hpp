#pragma once
// Forward FFT of 2048 real samples, the transform under the spectrum bands:
// X[k] = sum over n of x[n] e^(-2 pi i k n / 2048), not normalised, for the
// bins k = 0 .. 1023 (the rest mirror them for real input).
//
// It runs as one 1024-point complex transform of the even and odd samples,
// split into 128-point transforms that run eight at once in vector lanes and
// 8-point transforms across the lanes, then unfolded into the real bins.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvi {

class RealFft2048 {
 public:
  static constexpr std::size_t SIZE = 2048;
  static constexpr std::size_t BINS = SIZE / 2;

  // Fastest: AVX2 where the processor has it; Portable: the same steps in
  // the baseline instruction set, a few times slower.
  enum class Kernel { Fastest, Portable };

  // Builds the twiddle tables; costly, so made once and shared.
  explicit RealFft2048(Kernel kernel = Kernel::Fastest);

  // Real and imaginary parts of bins 0 .. 1023.
  void forward(std::span<const float, SIZE> in, std::span<float, BINS> re, std::span<float, BINS> im) const;

  // |X[k]| for k = 0 .. out.size() - 1; out holds at most BINS values.
  void magnitudes(std::span<const float, SIZE> in, std::span<float> out) const;

  // Twiddles, public so the kernels in the source file can read them.
  struct Tables {
    static constexpr std::size_t ROWS = 128;  // points of each lane transform
    static constexpr std::size_t LANES = 8;   // lane transforms run at once
    alignas(32) float row_re[ROWS / 2], row_im[ROWS / 2];
    alignas(32) float lane_re[ROWS][LANES], lane_im[ROWS][LANES];
    alignas(32) float unfold_re[BINS], unfold_im[BINS];
    std::array<std::uint8_t, ROWS> bit_reversed;
  };

 private:
  void run(const float* in, std::size_t vectors, float* re, float* im, float* mag) const;

  Tables tables_;
  bool avx2_ = false;
};

}  // namespace orvi

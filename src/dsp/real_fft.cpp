#include "dsp/real_fft.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

// Vectors of eight floats pass through inlined helpers only, so the note
// that their calling convention differs with and without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace orvi {
namespace {

using Tables = RealFft2048::Tables;
constexpr std::size_t ROWS = Tables::ROWS;
constexpr std::size_t LANES = Tables::LANES;
constexpr std::size_t HALF = RealFft2048::BINS;  // points of the complex transform

using V = float __attribute__((vector_size(LANES * sizeof(float))));

[[gnu::always_inline]] inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store(float* p, const V& v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline V splat(float x) { return V{} + x; }

// Not forced inline: the AVX form may only be inlined into AVX code, which
// the compiler sees once the kernel is inlined into its AVX2 entry point.
[[gnu::target("avx2")]] inline V square_root_avx(const V& x) {
  return std::bit_cast<V>(_mm256_sqrt_ps(std::bit_cast<__m256>(x)));
}

// The lane moves of the transform. With AVX2 each is one shuffle of the
// whole vector; without it, left to the compiler, they would go through
// memory lane by lane, so they are spelled out on the two 4-lane halves.
template <bool Avx2>
struct Moves;

template <>
struct Moves<true> {
  // Per half: a0 b0 a1 b1 and a2 b2 a3 b3.
  [[gnu::always_inline]] static V zip_low(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
  }
  [[gnu::always_inline]] static V zip_high(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
  }
  // Per half: a0 a1 b0 b1 and a2 a3 b2 b3.
  [[gnu::always_inline]] static V pairs_low(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 0, 1, 8, 9, 4, 5, 12, 13);
  }
  [[gnu::always_inline]] static V pairs_high(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 2, 3, 10, 11, 6, 7, 14, 15);
  }
  // The low halves of a and b, and the high ones.
  [[gnu::always_inline]] static V halves_low(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
  }
  [[gnu::always_inline]] static V halves_high(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
  }
  // The even lanes of a then b, and the odd ones.
  [[gnu::always_inline]] static V evens(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
  }
  [[gnu::always_inline]] static V odds(const V& a, const V& b) {
    return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
  }
  [[gnu::always_inline]] static V reversed(const V& v) { return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0); }
  [[gnu::always_inline]] static V square_root(const V& x) { return square_root_avx(x); }
  [[gnu::always_inline]] static V splat(float x) { return V{} + x; }
};

template <>
struct Moves<false> {
  using H = float __attribute__((vector_size(LANES / 2 * sizeof(float))));
  struct Halves {
    H lo, hi;
  };
  [[gnu::always_inline]] static Halves split(const V& v) { return std::bit_cast<Halves>(v); }
  [[gnu::always_inline]] static V join(const H& lo, const H& hi) { return std::bit_cast<V>(Halves{lo, hi}); }

  [[gnu::always_inline]] static V zip_low(const V& a, const V& b) {
    const Halves x = split(a), y = split(b);
    return join(__builtin_shufflevector(x.lo, y.lo, 0, 4, 1, 5), __builtin_shufflevector(x.hi, y.hi, 0, 4, 1, 5));
  }
  [[gnu::always_inline]] static V zip_high(const V& a, const V& b) {
    const Halves x = split(a), y = split(b);
    return join(__builtin_shufflevector(x.lo, y.lo, 2, 6, 3, 7), __builtin_shufflevector(x.hi, y.hi, 2, 6, 3, 7));
  }
  [[gnu::always_inline]] static V pairs_low(const V& a, const V& b) {
    const Halves x = split(a), y = split(b);
    return join(__builtin_shufflevector(x.lo, y.lo, 0, 1, 4, 5), __builtin_shufflevector(x.hi, y.hi, 0, 1, 4, 5));
  }
  [[gnu::always_inline]] static V pairs_high(const V& a, const V& b) {
    const Halves x = split(a), y = split(b);
    return join(__builtin_shufflevector(x.lo, y.lo, 2, 3, 6, 7), __builtin_shufflevector(x.hi, y.hi, 2, 3, 6, 7));
  }
  [[gnu::always_inline]] static V halves_low(const V& a, const V& b) { return join(split(a).lo, split(b).lo); }
  [[gnu::always_inline]] static V halves_high(const V& a, const V& b) { return join(split(a).hi, split(b).hi); }
  [[gnu::always_inline]] static V evens(const V& a, const V& b) {
    const Halves x = split(a), y = split(b);
    return join(__builtin_shufflevector(x.lo, x.hi, 0, 2, 4, 6), __builtin_shufflevector(y.lo, y.hi, 0, 2, 4, 6));
  }
  [[gnu::always_inline]] static V odds(const V& a, const V& b) {
    const Halves x = split(a), y = split(b);
    return join(__builtin_shufflevector(x.lo, x.hi, 1, 3, 5, 7), __builtin_shufflevector(y.lo, y.hi, 1, 3, 5, 7));
  }
  [[gnu::always_inline]] static V reversed(const V& v) {
    const Halves x = split(v);
    return join(__builtin_shufflevector(x.hi, x.hi, 3, 2, 1, 0), __builtin_shufflevector(x.lo, x.lo, 3, 2, 1, 0));
  }
  [[gnu::always_inline]] static V square_root(const V& v) {
    const Halves x = split(v);
    return join(std::bit_cast<H>(_mm_sqrt_ps(std::bit_cast<__m128>(x.lo))),
                std::bit_cast<H>(_mm_sqrt_ps(std::bit_cast<__m128>(x.hi))));
  }
  [[gnu::always_inline]] static V splat(float x) {
    const H h = std::bit_cast<H>(_mm_set1_ps(x));
    return join(h, h);
  }
};

// Rows of m become its columns.
template <bool Avx2>
[[gnu::always_inline]] inline void transpose(V (&m)[LANES]) {
  using M = Moves<Avx2>;
  const V t0 = M::zip_low(m[0], m[1]), t1 = M::zip_high(m[0], m[1]);
  const V t2 = M::zip_low(m[2], m[3]), t3 = M::zip_high(m[2], m[3]);
  const V t4 = M::zip_low(m[4], m[5]), t5 = M::zip_high(m[4], m[5]);
  const V t6 = M::zip_low(m[6], m[7]), t7 = M::zip_high(m[6], m[7]);
  const V s0 = M::pairs_low(t0, t2), s1 = M::pairs_high(t0, t2);
  const V s2 = M::pairs_low(t1, t3), s3 = M::pairs_high(t1, t3);
  const V s4 = M::pairs_low(t4, t6), s5 = M::pairs_high(t4, t6);
  const V s6 = M::pairs_low(t5, t7), s7 = M::pairs_high(t5, t7);
  m[0] = M::halves_low(s0, s4);
  m[1] = M::halves_low(s1, s5);
  m[2] = M::halves_low(s2, s6);
  m[3] = M::halves_low(s3, s7);
  m[4] = M::halves_high(s0, s4);
  m[5] = M::halves_high(s1, s5);
  m[6] = M::halves_high(s2, s6);
  m[7] = M::halves_high(s3, s7);
}

// a, b <- a + b, a - b
[[gnu::always_inline]] inline void sum_difference(V& ar, V& ai, V& br, V& bi) {
  const V dr = ar - br, di = ai - bi;
  ar += br;
  ai += bi;
  br = dr;
  bi = di;
}

// x <- x * -i
[[gnu::always_inline]] inline void turn_minus_i(V& r, V& i) {
  const V t = r;
  r = i;
  i = -t;
}

// An 8-point transform down the vectors, every lane its own.
[[gnu::always_inline]] inline void dft8(V (&r)[LANES], V (&i)[LANES]) {
  const V c = splat(std::numbers::sqrt2_v<float> / 2);
  for (std::size_t j = 0; j < 4; ++j) sum_difference(r[j], i[j], r[j + 4], i[j + 4]);
  // Twiddles e^(-2 pi i j / 8) for j = 1, 2, 3.
  {
    const V pr = r[5], pi = i[5];
    r[5] = (pr + pi) * c;
    i[5] = (pi - pr) * c;
  }
  turn_minus_i(r[6], i[6]);
  {
    const V pr = r[7], pi = i[7];
    r[7] = (pi - pr) * c;
    i[7] = -(pr + pi) * c;
  }
  for (std::size_t g : {0u, 4u}) {
    sum_difference(r[g], i[g], r[g + 2], i[g + 2]);
    sum_difference(r[g + 1], i[g + 1], r[g + 3], i[g + 3]);
    turn_minus_i(r[g + 3], i[g + 3]);
  }
  for (std::size_t g = 0; g < LANES; g += 2) sum_difference(r[g], i[g], r[g + 1], i[g + 1]);
  // Bit-reversed to natural order: swap 1 <-> 4 and 3 <-> 6.
  std::swap(r[1], r[4]);
  std::swap(i[1], i[4]);
  std::swap(r[3], r[6]);
  std::swap(i[3], i[6]);
}

struct Work {
  // The complex input z[n] = x[2n] + i x[2n+1], vector j holding z[8j .. 8j+7].
  V re[ROWS], im[ROWS];
  // Its transform Z, with Z[HALF] = Z[0] appended so the unfolding reads
  // Z[HALF - k] without a wrap.
  alignas(32) float zre[HALF + LANES], zim[HALF + LANES];
};

// The 1024-point complex transform of the even and odd samples into w.zre, w.zim.
// Each of the eight lanes first runs a 128-point transform over every eighth
// point; after a twiddle per lane, 8-point transforms across the lanes finish it.
template <bool Avx2>
[[gnu::always_inline]] inline void half_transform(const Tables& t, const float* in, Work& w) {
  for (std::size_t j = 0; j < ROWS; ++j) {
    const V a = load(in + 2 * LANES * j);
    const V b = load(in + 2 * LANES * j + LANES);
    w.re[j] = Moves<Avx2>::evens(a, b);
    w.im[j] = Moves<Avx2>::odds(a, b);
  }

  // Decimation in frequency, in place: results land in bit-reversed order.
  for (std::size_t h = ROWS / 2, step = 1; h > 1; h /= 2, step *= 2) {
    for (std::size_t g = 0; g < ROWS; g += 2 * h) {
      for (std::size_t j = 0; j < h; ++j) {
        V& ar = w.re[g + j];
        V& ai = w.im[g + j];
        V& br = w.re[g + j + h];
        V& bi = w.im[g + j + h];
        sum_difference(ar, ai, br, bi);
        const V cr = Moves<Avx2>::splat(t.row_re[j * step]), ci = Moves<Avx2>::splat(t.row_im[j * step]);
        const V dr = br, di = bi;
        br = dr * cr - di * ci;
        bi = dr * ci + di * cr;
      }
    }
  }
  for (std::size_t g = 0; g < ROWS; g += 2) sum_difference(w.re[g], w.im[g], w.re[g + 1], w.im[g + 1]);

  // Eight rows at a time: twiddle, transpose, transform across the lanes.
  for (std::size_t block = 0; block < ROWS / LANES; ++block) {
    V r[LANES], i[LANES];
    for (std::size_t m = 0; m < LANES; ++m) {
      const std::size_t row = block * LANES + m;
      const std::size_t at = t.bit_reversed[row];
      const V cr = load(t.lane_re[row]), ci = load(t.lane_im[row]);
      r[m] = w.re[at] * cr - w.im[at] * ci;
      i[m] = w.re[at] * ci + w.im[at] * cr;
    }
    transpose<Avx2>(r);
    transpose<Avx2>(i);
    dft8(r, i);
    for (std::size_t k = 0; k < LANES; ++k) {
      store(w.zre + ROWS * k + LANES * block, r[k]);
      store(w.zim + ROWS * k + LANES * block, i[k]);
    }
  }
  w.zre[HALF] = w.zre[0];
  w.zim[HALF] = w.zim[0];
}

// The real bins from the complex transform, `vectors` times eight of them.
// With A = Z[k] and B = Z[HALF - k], the even samples' transform is
// (A + conj B) / 2, the odd samples' (A - conj B) / 2i, and
// X[k] = even + e^(-2 pi i k / 2048) odd.
// Writes re and im, or the magnitudes alone when `mag` is set.
template <bool Avx2>
[[gnu::always_inline]] inline void unfold(const Tables& t, const Work& w, std::size_t vectors, float* re, float* im,
                                          float* mag) {
  const V half = splat(0.5f);
  for (std::size_t j = 0; j < vectors; ++j) {
    const std::size_t k = LANES * j;
    const V ar = load(w.zre + k), ai = load(w.zim + k);
    const V br = Moves<Avx2>::reversed(load(w.zre + HALF - k - (LANES - 1)));
    const V bi = Moves<Avx2>::reversed(load(w.zim + HALF - k - (LANES - 1)));
    const V er = (ar + br) * half, ei = (ai - bi) * half;
    const V odd_r = (ai + bi) * half, odd_i = (br - ar) * half;
    const V cr = load(t.unfold_re + k), ci = load(t.unfold_im + k);
    const V xr = er + (odd_r * cr - odd_i * ci);
    const V xi = ei + (odd_r * ci + odd_i * cr);
    if (mag) {
      store(mag + k, Moves<Avx2>::square_root(xi * xi + xr * xr));
    } else {
      store(re + k, xr);
      store(im + k, xi);
    }
  }
}

template <bool Avx2>
[[gnu::always_inline]] inline void transform_kernel(const Tables& t, const float* in, std::size_t vectors, float* re,
                                                    float* im, float* mag) {
  Work w;
  half_transform<Avx2>(t, in, w);
  unfold<Avx2>(t, w, vectors, re, im, mag);
}

[[gnu::target("avx2")]] void run_avx2(const Tables& t, const float* in, std::size_t vectors, float* re, float* im,
                                      float* mag) {
  transform_kernel<true>(t, in, vectors, re, im, mag);
}

void run_generic(const Tables& t, const float* in, std::size_t vectors, float* re, float* im, float* mag) {
  transform_kernel<false>(t, in, vectors, re, im, mag);
}

// e^(-2 pi i m / n), computed in double.
void twiddle(std::size_t m, std::size_t n, float& re, float& im) {
  const double angle = -2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(n);
  re = static_cast<float>(std::cos(angle));
  im = static_cast<float>(std::sin(angle));
}

}  // namespace

RealFft2048::RealFft2048(Kernel kernel) {
  avx2_ = kernel == Kernel::Fastest && __builtin_cpu_supports("avx2");
  Tables& t = tables_;
  for (std::size_t m = 0; m < ROWS / 2; ++m) twiddle(m, ROWS, t.row_re[m], t.row_im[m]);
  for (std::size_t row = 0; row < ROWS; ++row) {
    for (std::size_t lane = 0; lane < LANES; ++lane)
      twiddle(row * lane, HALF, t.lane_re[row][lane], t.lane_im[row][lane]);
  }
  for (std::size_t k = 0; k < BINS; ++k) twiddle(k, SIZE, t.unfold_re[k], t.unfold_im[k]);
  for (std::size_t p = 0; p < ROWS; ++p) {
    std::size_t r = 0;
    for (std::size_t bit = 1, rbit = ROWS / 2; bit < ROWS; bit *= 2, rbit /= 2) {
      if (p & bit) r |= rbit;
    }
    t.bit_reversed[p] = static_cast<std::uint8_t>(r);
  }
}

void RealFft2048::run(const float* in, std::size_t vectors, float* re, float* im, float* mag) const {
  if (avx2_)
    run_avx2(tables_, in, vectors, re, im, mag);
  else
    run_generic(tables_, in, vectors, re, im, mag);
}

void RealFft2048::forward(std::span<const float, SIZE> in, std::span<float, BINS> re, std::span<float, BINS> im) const {
  run(in.data(), BINS / Tables::LANES, re.data(), im.data(), nullptr);
}

void RealFft2048::magnitudes(std::span<const float, SIZE> in, std::span<float> out) const {
  const std::size_t n = std::min(out.size(), BINS);
  if (n == 0) return;
  if (n % LANES == 0) {
    run(in.data(), n / LANES, nullptr, nullptr, out.data());
    return;
  }
  // The last vector would run past `out`.
  alignas(32) float all[BINS];
  run(in.data(), (n + LANES - 1) / LANES, nullptr, nullptr, all);
  std::copy_n(all, n, out.data());
}

}  // namespace orvi

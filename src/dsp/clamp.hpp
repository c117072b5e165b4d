#pragma once
namespace orvi {

// Clamp that lets a NaN through, as the signal chain expects: a NaN level
// must stay visible rather than turn into a bound.
template <class T>
constexpr T clamp_keep_nan(T x, T lo, T hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

}  // namespace orvi

#pragma once
// One second-order filter section; its coefficients come from
// dsp/filter_design.hpp.
namespace orvi {

// Direct form II transposed; coefficients already divided by a0. All
// arithmetic in 64 bits.
struct BiquadSection {
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  double s1 = 0.0, s2 = 0.0;

  double process(double in) {
    double out = b0 * in + s1;
    s1 = b1 * in + s2 - a1 * out;
    s2 = b2 * in - a2 * out;
    return out;
  }
  void reset() { s1 = s2 = 0.0; }
};

}  // namespace orvi

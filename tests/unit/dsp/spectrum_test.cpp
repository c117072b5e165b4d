/*
 * Checks compute_fft_bands, which turns a chunk of samples and a sample rate into one level per
 * band, against band_bins, which gives each band's half-open range of transform bins [lo, hi). The
 * checks cover the band edges, which band a pure tone lights, levels staying within 0..1, an
 * all-zero result for silent, empty, one-sample or zero-rate input, and analysis of only the
 * newest 2048 samples. A table of recorded values and the effect of a NaN sample are checked as
 * well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/spectrum.hpp"
#include "support/dsp_signals.hpp"

using namespace orvi;
using orvi::test::sine;

TEST(Spectrum, BandEdgesAt48kHz) {
  // The lo edge of each band at 48 kHz. Each band's hi must equal the next band's lo, so the bands
  // tile the bins with no gap or overlap; band 0 is [2, 3) and band 1 is [3, 3).
  const std::uint32_t expected[33] = {2,   3,   3,   4,   5,   6,   7,   8,   10,  12,  14,  17,  20,  24,  29,  35, 41,
                                      49,  59,  70,  84,  100, 119, 141, 168, 201, 239, 285, 339, 404, 481, 573};
  for (std::size_t k = 0; k < BAND_COUNT; ++k) {
    auto r = band_bins(k, 48000);
    EXPECT_EQ(r.lo, expected[k]) << k;
    // The last band has no next entry, so its upper edge is compared with 682 directly.
    EXPECT_EQ(r.hi, k + 1 < BAND_COUNT ? expected[k + 1] : 682u) << k;
  }
  // Band 1 is empty at both common rates.
  EXPECT_EQ(band_bins(1, 48000).lo, band_bins(1, 48000).hi);
  // The same holds at 44.1 kHz, so band 1 gets no bins at either rate.
  EXPECT_EQ(band_bins(1, 44100).lo, band_bins(1, 44100).hi);
  // Low rates cap the bins below the mirror half.
  EXPECT_EQ(band_bins(31, 8000).lo, 1023u);
  // 1024 is half of the 2048-point transform, so band 31 at 8 kHz keeps exactly one bin.
  EXPECT_EQ(band_bins(31, 8000).hi, 1024u);
}

TEST(Spectrum, SineLightsItsBandAndBandOneStaysDark) {
  // 1 kHz sits in bin 42.7 at 48 kHz: band 16, bins [41, 49).
  auto bands = compute_fft_bands(sine(1000, 0.5, 2048), 48000);
  // The distance from begin is the band index. On a tie, max_element returns the first band.
  auto loudest = std::max_element(bands.begin(), bands.end()) - bands.begin();
  EXPECT_EQ(loudest, 16);
  EXPECT_GT(bands[16], 0.1f);
  EXPECT_LE(bands[16], 1.0f);
  // Bands 5 and 28 lie far from 1 kHz, so leakage into them must stay under 1% of the lit band.
  EXPECT_LT(bands[5], bands[16] * 0.01f);
  EXPECT_LT(bands[28], bands[16] * 0.01f);
  for (float b : bands) EXPECT_GE(b, 0.0f);

  // Full-scale noise across the spectrum still leaves band 1 at 0, and caps at 1.
  std::vector<float> loud(2048);
  // 7919 is odd, so i * 7919 % 2048 visits each value 0..2047 once for i in 0..2047. Every level k
  // / 1024 - 1 in [-1, 1) therefore appears exactly once, in a scrambled order.
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i * 7919 % 2048) / 1024.0f - 1.0f;
  for (std::uint32_t rate : {48000u, 44100u}) {
    auto b = compute_fft_bands(loud, rate);
    // Band 1 has no bins, so even full-scale input must leave it at exactly 0.
    EXPECT_EQ(b[1], 0.0f) << rate;
    for (float v : b) EXPECT_LE(v, 1.0f);
  }
}

TEST(Spectrum, ZerosForSilenceEmptyOneSampleOrNoRate) {
  // A value-initialised FftBands holds only zeros, and every case here must equal it exactly.
  const FftBands zeros{};
  EXPECT_EQ(compute_fft_bands(std::vector<float>(1500, 0.0f), 48000), zeros);
  EXPECT_EQ(compute_fft_bands({}, 48000), zeros);
  // A real tone with a rate of 0 still gives zeros.
  EXPECT_EQ(compute_fft_bands(sine(1000, 0.5, 1024), 0), zeros);
  // One sample leaves the window no length; it reads as nothing, not full scale.
  std::vector<float> one{0.9f};
  EXPECT_EQ(compute_fft_bands(one, 48000), zeros);
  // Two samples give the window a length, and every band must come out finite.
  auto two = compute_fft_bands(std::vector<float>{0.9f, 0.9f}, 48000);
  for (float b : two) EXPECT_TRUE(std::isfinite(b));
}

TEST(Spectrum, OnlyTheNewest2048SamplesCount) {
  auto tail = sine(3000, 0.4, 2048);
  // 700 loud samples placed before the tail. If any of them were analysed, the bands would differ
  // from the tail's alone.
  std::vector<float> longer(700, 0.9f);
  longer.insert(longer.end(), tail.begin(), tail.end());
  EXPECT_EQ(compute_fft_bands(longer, 48000), compute_fft_bands(tail, 48000));

  // A short chunk is windowed over its own length: a different window than
  // the same samples padded with zeros to 2048.
  auto short_chunk = sine(3000, 0.4, 1000);
  // The zero-padded copy has the same samples, but its window spans 2048 samples instead of 1000.
  auto padded = short_chunk;
  padded.resize(2048, 0.0f);
  EXPECT_NE(compute_fft_bands(short_chunk, 48000), compute_fft_bands(padded, 48000));
  auto lit = compute_fft_bands(short_chunk, 48000);
  EXPECT_EQ(std::max_element(lit.begin(), lit.end()) - lit.begin(), 22);  // 3 kHz: bin 128, band [119,141)
}

namespace {

// Fixed signals whose bands were recorded from the complex 2048-point
// transform the spectrum first used; any faster transform must land on the
// same values. Each is built for the rate it is analysed at.
struct GoldenSignal {
  // Shown in failure messages.
  const char* name;
  // Builds the signal for the rate it is analysed at, so each tone keeps its frequency in Hz at
  // both rates.
  std::vector<float> (*make)(double fs);
};

// f receives the time of sample i in seconds (i / fs), not the sample index.
std::vector<float> generate(std::size_t n, double fs, auto f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(f(static_cast<double>(i) / fs));
  return out;
}

constexpr double TWO_PI = 2 * std::numbers::pi;

// The order of this list fixes the row order of GOLDEN_BANDS.
const GoldenSignal GOLDEN_SIGNALS[] = {
    {"silence", [](double fs) { return std::vector<float>(2048, 0.0f); }},
    {"1 kHz sine",
     [](double fs) { return generate(2048, fs, [](double t) { return 0.5 * std::sin(TWO_PI * 1000 * t); }); }},
    // Shorter than the transform: windowed over its own length, then padded.
    {"two tones, 1090 samples",
     [](double fs) {
       // Tones at 200 Hz and 5 kHz with amplitudes 0.3 and 0.2, so the sum never exceeds 0.5.
       return generate(1090, fs, [](double t) {
         return 0.3 * std::sin(TWO_PI * 200 * t) + 0.2 * std::sin(TWO_PI * 5000 * t);
       });
     }},
    {"noise",
     [](double fs) {
       std::uint32_t x = 22u;  // a fixed linear congruential sequence, uniform in [-0.5, 0.5)
       // x is captured by reference, so each sample advances the sequence. The top 24 bits are
       // scaled by 2^24 and shifted down by 0.5.
       return generate(2048, fs, [&](double) {
         x = x * 1664525u + 1013904223u;
         return static_cast<double>(x >> 8) / 16777216.0 - 0.5;
       });
     }},
    {"chirp 60 Hz to 15 kHz",
     [](double fs) {
       // span is the duration of 2048 samples. With this phase, the frequency 60 + (15000 - 60) *
       // t / span sweeps from 60 Hz at t = 0 to 15 kHz at t = span; at 48 kHz, span is about 42.7
       // ms.
       const double span = 2048 / fs;
       return generate(2048, fs, [&](double t) {
         return 0.7 * std::sin(TWO_PI * (60 * t + (15000 - 60) * t * t / (2 * span)));
       });
     }},
    // Longer than the transform, and loud enough to pin bands at 1.
    {"square, 3000 samples",
     [](double fs) {
       // A 440 Hz square wave of ±0.95, taken from the sign of the sine. Of the 3000 samples, the
       // oldest 952 fall outside the analysed 2048.
       return generate(3000, fs, [](double t) { return std::sin(TWO_PI * 440 * t) >= 0 ? 0.95 : -0.95; });
     }},
};
// For each signal, the table holds the 44.1 kHz row before the 48 kHz row, so this order must
// match.
constexpr std::uint32_t GOLDEN_RATES[] = {44100, 48000};

// Bands of each signal at each rate, signal by signal, 44.1 kHz first.
const float GOLDEN_BANDS[][BAND_COUNT] = {
    // silence, 44100 Hz
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f},
    // silence, 48000 Hz
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f},
    // 1 kHz sine, 44100 Hz
    {4.63324341e-06f, 0.0f, 6.83478538e-06f, 8.06832941e-06f, 9.63437196e-06f, 1.13236883e-05f,
     1.34991005e-05f, 1.67073813e-05f, 2.12557206e-05f, 2.71179415e-05f, 3.83423139e-05f, 5.80037922e-05f,
     9.23806947e-05f, 0.000206288649f, 0.000772272877f, 0.0227610134f, 0.870583117f, 0.00099118473f,
     0.000110099434f, 2.54541155e-05f, 7.91652019e-06f, 2.91207721e-06f, 1.160338e-06f, 4.93062032e-07f,
     2.20575131e-07f, 1.0064943e-07f, 4.82200768e-08f, 2.53951171e-08f, 1.12771747e-08f, 9.03033293e-09f,
     7.61752705e-09f, 5.099134e-09f},
    // 1 kHz sine, 48000 Hz
    {5.16199543e-06f, 0.0f, 7.66006997e-06f, 9.08002949e-06f, 1.08944341e-05f, 1.29506434e-05f,
     1.52693374e-05f, 1.86926663e-05f, 2.40728914e-05f, 3.12936754e-05f, 4.33278474e-05f, 6.42760497e-05f,
     0.000105902895f, 0.000228245306f, 0.000859544612f, 0.0181384608f, 0.979828835f, 0.00132473791f,
     0.000119512195f, 2.73429814e-05f, 8.26231462e-06f, 2.99763656e-06f, 1.19970719e-06f, 5.03627575e-07f,
     2.11321577e-07f, 9.49866106e-08f, 4.19809254e-08f, 2.3533099e-08f, 1.10804894e-08f, 7.35438999e-09f,
     6.61604993e-09f, 5.46348256e-09f},
    // two tones, 1090 samples, 44100 Hz
    {0.000552061421f, 0.0f, 0.0033347439f, 0.00384686748f, 0.0126178032f, 0.034547016f,
     0.330068558f, 0.656263947f, 0.30035013f, 0.0123747522f, 0.00320170214f, 0.00118128001f,
     0.000568314514f, 0.000180259784f, 8.48088821e-05f, 4.35057955e-05f, 1.93055821e-05f, 9.63527145e-06f,
     5.07151981e-06f, 2.73548471e-06f, 1.53082919e-06f, 1.10113342e-06f, 1.42332351e-06f, 3.89116713e-06f,
     5.00838651e-05f, 0.0540693253f, 8.61890112e-06f, 6.48961077e-07f, 1.33577998e-07f, 3.94291284e-08f,
     1.39320999e-08f, 6.27006624e-09f},
    // two tones, 1090 samples, 48000 Hz
    {0.00245366036f, 0.0f, 0.00111093372f, 0.0112806465f, 0.0121840769f, 0.141032368f,
     0.391806304f, 0.661223829f, 0.368876815f, 0.026320843f, 0.004158522f, 0.00192627043f,
     0.000621382263f, 0.000293449644f, 0.000103589417f, 4.8629161e-05f, 2.58611399e-05f, 1.20083232e-05f,
     5.31412024e-06f, 2.7130784e-06f, 1.09277414e-06f, 8.22561105e-07f, 1.44152204e-06f, 4.92636082e-06f,
     7.04550839e-05f, 0.0596459806f, 1.153415e-05f, 8.45870659e-07f, 1.7355066e-07f, 5.0212563e-08f,
     1.8095438e-08f, 7.32165928e-09f},
    // noise, 44100 Hz
    {0.0131194619f, 0.0f, 0.0251432676f, 0.0206450708f, 0.0607173964f, 0.055576928f,
     0.029367093f, 0.0753966644f, 0.0297533944f, 0.0943318605f, 0.109942175f, 0.132916853f,
     0.087704733f, 0.0872703865f, 0.137685329f, 0.067084454f, 0.0872790143f, 0.105757929f,
     0.0815843046f, 0.0837545469f, 0.102017038f, 0.0947474241f, 0.0732718706f, 0.0939836428f,
     0.0854319111f, 0.0788527057f, 0.0779372156f, 0.0587112457f, 0.0538937673f, 0.0520861074f,
     0.0546872355f, 0.0420866236f},
    // noise, 48000 Hz
    {0.0131194619f, 0.0f, 0.0251432676f, 0.0206450708f, 0.0607173964f, 0.055576928f,
     0.0198982283f, 0.0614473782f, 0.0553304181f, 0.0523802228f, 0.11460875f, 0.115936138f,
     0.141574129f, 0.0769058242f, 0.100951321f, 0.1151537f, 0.0702351034f, 0.104098231f,
     0.0869492069f, 0.079630591f, 0.092483893f, 0.0918548629f, 0.0841403753f, 0.0787228271f,
     0.0890858173f, 0.0867873132f, 0.0815443695f, 0.0568386279f, 0.0566552803f, 0.0497251302f,
     0.0520650558f, 0.0463670008f},
    // chirp 60 Hz to 15 kHz, 44100 Hz
    {7.3633586e-05f, 0.0f, 0.000119247416f, 0.000156107199f, 0.000206692828f, 0.000268427946f,
     0.000365349668f, 0.000524626405f, 0.000744003395f, 0.00102902728f, 0.00154635007f, 0.00232716021f,
     0.00334464922f, 0.00520134903f, 0.00806678552f, 0.0118819773f, 0.0174264293f, 0.025132779f,
     0.0353588164f, 0.0494727008f, 0.0677693635f, 0.0907708257f, 0.120222032f, 0.153377235f,
     0.189620286f, 0.222306773f, 0.247742474f, 0.250927508f, 0.218634263f, 0.146470055f,
     0.0564313047f, 0.00392304221f},
    // chirp 60 Hz to 15 kHz, 48000 Hz
    {8.6782311e-05f, 0.0f, 0.000141117387f, 0.000185475481f, 0.000246502226f, 0.000321235741f,
     0.000411263347f, 0.000561628141f, 0.000806480413f, 0.00112799089f, 0.00162997178f, 0.00238632783f,
     0.0035009312f, 0.00535992952f, 0.00831021275f, 0.0122811245f, 0.0177501719f, 0.0259890053f,
     0.0370613076f, 0.0519442968f, 0.07152275f, 0.0956480652f, 0.125340804f, 0.159423858f,
     0.19821021f, 0.232416585f, 0.258551091f, 0.261804968f, 0.22820811f, 0.153194785f,
     0.0592326075f, 0.00417392049f},
    // square, 3000 samples, 44100 Hz
    {0.00529245194f, 0.0f, 0.00648625009f, 0.00323257083f, 0.00347795035f, 0.0130788535f,
     0.0116170486f, 0.00666831248f, 0.0252030473f, 0.00957453251f, 0.0913779214f, 1.0f,
     0.368469089f, 0.0305726938f, 0.0166909844f, 0.0193120837f, 0.0216666479f, 0.64750272f,
     0.0350356251f, 0.0173906405f, 0.234040841f, 0.0179878399f, 0.115697533f, 0.0183957275f,
     0.0623160824f, 0.0458874591f, 0.0520095229f, 0.027735671f, 0.0299537443f, 0.0225731228f,
     0.0179459453f, 0.0175166298f},
    // square, 3000 samples, 48000 Hz
    {0.0148286633f, 0.0f, 0.00428653182f, 0.00971606467f, 0.0086920606f, 0.00451901555f,
     0.0117562339f, 0.00581687177f, 0.0115764411f, 0.0134697221f, 0.0513394661f, 1.0f,
     0.769129038f, 0.0176226385f, 0.0169707946f, 0.05644105f, 0.0178112369f, 0.641507506f,
     0.0196548607f, 0.0342297181f, 0.233276084f, 0.0272303075f, 0.120714687f, 0.0221281312f,
     0.0663321465f, 0.0492215566f, 0.0541136228f, 0.0279713031f, 0.0302999895f, 0.023438327f,
     0.0197864622f, 0.0180446785f},
};

}  // namespace

TEST(Spectrum, BandsMatchTheRecordedValues) {
  // Rows are consumed signal by signal, and within each signal rate by rate.
  std::size_t row = 0;
  for (const auto& signal : GOLDEN_SIGNALS) {
    for (std::uint32_t rate : GOLDEN_RATES) {
      // The signal is regenerated for each rate, because its samples depend on fs.
      const auto bands = compute_fft_bands(signal.make(rate), rate);
      for (std::size_t k = 0; k < BAND_COUNT; ++k) {
        // The 1e-4 tolerance is absolute, so recorded bands near 1e-8 only need to stay close to
        // zero.
        EXPECT_NEAR(bands[k], GOLDEN_BANDS[row][k], 1e-4) << signal.name << " at " << rate << " Hz, band " << k;
      }
      ++row;
    }
  }
  // The number of rows used must equal the table's size, so the signal list and the recorded rows
  // stay in step.
  EXPECT_EQ(row, std::size(GOLDEN_BANDS));
}

TEST(Spectrum, ANonFiniteSampleLightsEveryBandThatHasBins) {
  auto chunk = sine(1000, 0.5, 1500);
  // A single NaN in the middle of a 1 kHz tone.
  chunk[700] = std::nanf("");
  const auto bands = compute_fft_bands(chunk, 48000);
  for (std::size_t k = 0; k < BAND_COUNT; ++k) {
    const auto [lo, hi] = band_bins(k, 48000);
    // Every band that has bins reads exactly 1.0 rather than NaN, and band 1, which has no bins,
    // stays at 0.
    EXPECT_EQ(bands[k], hi > lo ? 1.0f : 0.0f) << k;
  }
}

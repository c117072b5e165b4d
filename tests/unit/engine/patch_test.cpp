/*
 * Tests how patch mappings turn a DMX slot or a MIDI controller into parameter values.
 * patch_input_fraction reads the input as a fraction from 0 to 1. patch_target_value maps that
 * fraction between valueAtDmx0 and valueAtDmx255, logarithmically for cut-off frequencies on
 * tracks. apply_track_patches and apply_sub_patches then write the results into the track or sub,
 * applying bounds, and return the values they report as PatchedParams.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/patch.hpp"

using namespace orvi;

namespace {

// The address is 1-based: the slot tests show address 10 reading u[9].
PatchMapping dmx_mapping(std::string target, std::string parameter, double at0, double at255,
                         std::uint16_t address = 1) {
  PatchMapping m;
  m.id = "patch_1";
  m.trackId = std::move(target);
  m.parameter = std::move(parameter);
  m.dmxConnectionId = "dmx_1";
  m.dmxAddress = address;
  m.valueAtDmx0 = at0;
  m.valueAtDmx255 = at255;
  m.inputType = "dmx";
  return m;
}

// Places one value in one slot of a universe stored under "dmx_1", with all other slots at zero.
DmxSnapshot universe_with(std::size_t slot_index, std::uint8_t value) {
  DmxUniverse u{};
  u[slot_index] = value;
  return {{"dmx_1", u}};
}

AudioTrack track_t() { return new_audio_track("track_1", "T"); }

}  // namespace

TEST(PatchApplication, WorkedExamplesOfTheTargetValue) {
  auto dmx = universe_with(0, 128);
  struct Case {
    const char* parameter;
    double at0, at255, expected;
  };
  // Slot value 128 gives t = 128/255. Gain: 2 × 128/255 ≈ 1.0039. Low cut: 20 × 1000^(128/255) ≈
  // 641.08, a logarithmic map. smoothRise runs from 1 to 0, giving 1 − 128/255.
  for (const Case& c : {Case{"gain", 0, 2, 1.003921568627451}, Case{"lowCutFreq", 20, 20000, 641.0801776521187},
                        Case{"smoothRise", 1, 0, 1 - 128.0 / 255}}) {
    auto m = dmx_mapping("track_1", c.parameter, c.at0, c.at255);
    double t = patch_input_fraction(m, dmx, {});
    EXPECT_EQ(patch_target_value(m, t, true), c.expected) << c.parameter;
  }
  // Cut-offs are logarithmic only on tracks; on a sub every parameter is linear.
  auto cut = dmx_mapping("sub_1", "lowCutFreq", 20, 20000);
  // On a sub the map is linear: 20 + 0.5 × 19980 = 10010.
  EXPECT_DOUBLE_EQ(patch_target_value(cut, 0.5, false), 10010.0);
  // Never below 1 Hz: a high cut patched from 0 still has a low-pass at input 0.
  auto high = dmx_mapping("track_1", "highCutFreq", 0, 20000);
  // A high cut whose range starts at 0 is raised to 1 Hz at input 0.
  EXPECT_EQ(patch_target_value(high, 0.0, true), 1.0);
  EXPECT_DOUBLE_EQ(patch_target_value(high, 1.0, true), 20000.0);
}

TEST(PatchApplication, InputFractionReadsTheRightSlotOrController) {
  DmxUniverse u{};
  u[0] = 51;
  u[9] = 255;
  u[511] = 102;
  DmxSnapshot dmx{{"dmx_1", u}};
  std::array<std::uint8_t, 128> cc{};
  cc[72] = 127;
  cc[8] = 64;
  MidiSnapshot midi{{"midi_1", cc}};

  auto m = dmx_mapping("track_1", "gain", 0, 1);
  // Address 10 reads u[9] = 255, which gives 1.0. Address 0 clamps up to slot 1, and 600 clamps
  // down to slot 512.
  m.dmxAddress = 10;
  EXPECT_EQ(patch_input_fraction(m, dmx, midi), 1.0);
  m.dmxAddress = 0;  // reads slot 1
  EXPECT_EQ(patch_input_fraction(m, dmx, midi), 51 / 255.0);
  m.dmxAddress = 600;  // reads slot 512
  EXPECT_EQ(patch_input_fraction(m, dmx, midi), 102 / 255.0);
  m.dmxConnectionId = "dmx_unknown";
  EXPECT_EQ(patch_input_fraction(m, dmx, midi), 0.0);
  // An empty DMX snapshot reads as 0 for any mapping.
  EXPECT_EQ(patch_input_fraction(dmx_mapping("track_1", "gain", 0, 1, 10), {}, midi), 0.0) << "busy store";

  PatchMapping mm = dmx_mapping("track_1", "gain", 0, 1, 10);
  mm.inputType = "midi";
  mm.midiConnectionId = "midi_1";
  // The controller number is masked with & 127, so 200 reads controller 72 (value 127, fraction
  // 1.0).
  mm.midiCc = 200;  // 200 & 127 = 72
  EXPECT_EQ(patch_input_fraction(mm, dmx, midi), 1.0);
  mm.midiCc = 8;
  EXPECT_EQ(patch_input_fraction(mm, dmx, midi), 64 / 127.0);
  mm.midiConnectionId = "midi_other";
  EXPECT_EQ(patch_input_fraction(mm, dmx, midi), 0.0);

  // Only the exact lower-case "midi" reads MIDI; "MIDI" reads DMX slot 10.
  mm.midiConnectionId = "midi_1";
  mm.midiCc = 8;
  mm.inputType = "MIDI";
  // The inputType test is exact: "MIDI" falls back to DMX, reads address 10 (u[9] = 255) and gives
  // 1.0 instead of the 64/127 from MIDI.
  EXPECT_EQ(patch_input_fraction(mm, dmx, midi), 1.0);
}

TEST(PatchApplication, ResponseCurveBoundaries) {
  struct Case {
    std::uint8_t dmx;
    const char* curve;
  };
  // The curve is chosen by quarter of the 0..255 input: 0–63 linear, 64–127 logarithmic, 128–191
  // exponential and 192–255 s_curve. The reported value is the raw fraction dmx/255.
  for (const Case& c : {Case{0, "linear"}, Case{63, "linear"}, Case{64, "logarithmic"}, Case{127, "logarithmic"},
                        Case{128, "exponential"}, Case{191, "exponential"}, Case{192, "s_curve"},
                        Case{255, "s_curve"}}) {
    AudioTrack t = track_t();
    t.sound.responseCurve = "exponential";
    auto p = apply_track_patches(t, {dmx_mapping("track_1", "responseCurve", 0, 1)}, universe_with(0, c.dmx), {});
    EXPECT_EQ(t.sound.responseCurve, c.curve) << int(c.dmx);
    EXPECT_EQ(p.at("responseCurve"), c.dmx / 255.0);
  }
}

TEST(PatchApplication, BoundsBetweenPairedParameters) {
  auto full = universe_with(0, 255);
  {
    // The gate stops at the limiter, and the limited value is reported.
    AudioTrack t = track_t();
    t.sound.limiterThreshold = 0.6;
    // The mapping asks for 0.9 at input 255, but the stored limiter threshold of 0.6 caps the
    // gate.
    auto p = apply_track_patches(t, {dmx_mapping("track_1", "gateThreshold", 0, 0.9)}, full, {});
    EXPECT_EQ(t.sound.gateThreshold, 0.6);
    EXPECT_EQ(p.at("gateThreshold"), 0.6);
  }
  {
    // Low cut bounded by the stored high cut, then the high cut by the new low cut.
    AudioTrack t = track_t();
    t.sound.highCutFreq = 500;
    DmxUniverse u{};
    u[0] = 255;
    u[1] = 0;
    auto low = dmx_mapping("track_1", "lowCutFreq", 20, 20000, 1);
    // The mappings apply in list order. The low cut's 20000 is capped by the stored high cut to
    // 500, and then the high cut's 100 is raised to the new low cut of 500.
    auto high = dmx_mapping("track_1", "highCutFreq", 100, 100, 2);
    auto p = apply_track_patches(t, {low, high}, {{"dmx_1", u}}, {});
    EXPECT_EQ(t.sound.lowCutFreq, 500.0);
    EXPECT_EQ(t.sound.highCutFreq, 500.0);
    EXPECT_EQ(p.at("lowCutFreq"), 500.0);
    EXPECT_EQ(p.at("highCutFreq"), 500.0);
  }
  {
    // A track without a low-pass (highCutFreq 0): the low cut is not bounded.
    AudioTrack t = track_t();
    ASSERT_EQ(t.sound.highCutFreq, 0.0);
    auto p = apply_track_patches(t, {dmx_mapping("track_1", "lowCutFreq", 20, 20000)}, universe_with(0, 128), {});
    EXPECT_EQ(t.sound.lowCutFreq, 641.0801776521187);
    EXPECT_EQ(p.at("lowCutFreq"), 641.0801776521187);
    EXPECT_EQ(t.sound.highCutFreq, 0.0);
  }
  {
    // A NaN value takes the bound itself.
    AudioTrack t = track_t();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // For a NaN limiter threshold, the stored value becomes the gate threshold. Gain has no such
    // bound, so NaN is stored and reported as it is.
    auto p = apply_track_patches(t, {dmx_mapping("track_1", "limiterThreshold", nan, nan)}, full, {});
    EXPECT_EQ(t.sound.limiterThreshold, t.sound.gateThreshold);
    auto q = apply_track_patches(t, {dmx_mapping("track_1", "gain", nan, 1)}, full, {});
    EXPECT_TRUE(std::isnan(t.sound.gain));
    EXPECT_TRUE(std::isnan(q.at("gain")));
  }
}

TEST(PatchApplication, OnlyMatchingMappingsApplyAndLaterOnesWin) {
  AudioTrack t = track_t();
  auto dmx = universe_with(0, 255);
  // "track_2" and "TRACK_1" do not match "track_1", since ids are compared exactly. The later gain
  // of 2 overrides the earlier 3. rmsMin is reported but changes no stored field.
  std::vector<PatchMapping> maps{dmx_mapping("track_1", "gain", 0, 3), dmx_mapping("track_2", "gain", 0, 5),
                                 dmx_mapping("track_1", "rmsMin", 0, 0.4), dmx_mapping("track_1", "gain", 0, 2),
                                 dmx_mapping("TRACK_1", "smoothRise", 0, 9)};
  auto p = apply_track_patches(t, maps, dmx, {});
  EXPECT_EQ(t.sound.gain, 2.0);
  EXPECT_EQ(t.sound.smoothRise, 0.0);
  EXPECT_EQ(p, (PatchedParams{{"gain", 2.0}, {"rmsMin", 0.4}}));
  AudioTrack untouched = track_t();
  untouched.sound.gain = 2.0;
  EXPECT_EQ(t, untouched) << "rmsMin changes nothing";
}

TEST(PatchApplication, SubValueIsClampedButReportedRaw) {
  Sub s = new_sub("sub_1", "S");
  s.value = 0.7;
  // At input 0 the mapping gives −0.5. The stored value is clamped to the range 0..1, while the
  // report keeps the raw −0.5; at input 255, 1.5 is likewise stored as 1.
  auto p = apply_sub_patches(s, {dmx_mapping("sub_1", "value", -0.5, 1.5)}, universe_with(0, 0), {});
  EXPECT_EQ(s.value, 0.0);
  EXPECT_EQ(p.at("value"), -0.5);

  s.value = 0.7;
  p = apply_sub_patches(s, {dmx_mapping("sub_1", "value", -0.5, 1.5)}, universe_with(0, 255), {});
  EXPECT_EQ(s.value, 1.0);
  EXPECT_EQ(p.at("value"), 1.5);

  // Any other parameter on a sub is only reported.
  s.value = 0.7;
  // A gain mapping on a sub is reported but changes no field of the sub.
  p = apply_sub_patches(s, {dmx_mapping("sub_1", "gain", 0, 2)}, universe_with(0, 255), {});
  EXPECT_EQ(s.value, 0.7);
  EXPECT_EQ(p, (PatchedParams{{"gain", 2.0}}));
}

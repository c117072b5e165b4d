#include "engine/patch.hpp"

#include <algorithm>
#include <cmath>

namespace orvi {
namespace {

constexpr double DMX_FULL = 255.0;
constexpr double MIDI_FULL = 127.0;
constexpr std::uint8_t MIDI_CC_MASK = 0x7F;
constexpr double MIN_CUTOFF_HZ = 1.0;

// A NaN lands on "s_curve", as every comparison fails.
std::string curve_for(double v) {
  if (v < 0.25) return "linear";
  if (v < 0.5) return "logarithmic";
  if (v < 0.75) return "exponential";
  return "s_curve";
}

// Sets one parameter of the cycle's copy within its bound; returns the value
// to report. fmin/fmax: a NaN value yields the bound itself.
double set_sound_param(SoundParams& s, SoundParam param, double v) {
  switch (param) {
    case SoundParam::Gain: return s.gain = v;
    case SoundParam::LowCutFreq:
      // A track without a low-pass keeps highCutFreq at 0: no bound then.
      return s.lowCutFreq = s.highCutFreq > 0.0 ? std::fmin(v, s.highCutFreq) : v;
    case SoundParam::HighCutFreq: return s.highCutFreq = std::fmax(v, s.lowCutFreq);
    case SoundParam::GateThreshold: return s.gateThreshold = std::fmin(v, s.limiterThreshold);
    case SoundParam::LimiterThreshold: return s.limiterThreshold = std::fmax(v, s.gateThreshold);
    case SoundParam::SmoothRise: return s.smoothRise = v;
    case SoundParam::SmoothFall: return s.smoothFall = v;
    case SoundParam::ResponseCurve: s.responseCurve = curve_for(v); return v;
  }
  return v;
}

}  // namespace

double patch_input_fraction(const PatchMapping& m, const DmxSnapshot& dmx, const MidiSnapshot& midi) {
  if (m.inputType == "midi") {
    auto it = midi.find(m.midiConnectionId);
    if (it == midi.end()) return 0.0;
    return it->second[m.midiCc & MIDI_CC_MASK] / MIDI_FULL;
  }
  auto it = dmx.find(m.dmxConnectionId);
  if (it == dmx.end()) return 0.0;
  std::size_t slot = m.dmxAddress == 0 ? 0 : std::min<std::size_t>(m.dmxAddress, it->second.size()) - 1;
  return it->second[slot] / DMX_FULL;
}

double patch_target_value(const PatchMapping& m, double t, bool for_track) {
  const auto param = find_sound_param(m.parameter);
  if (for_track && (param == SoundParam::LowCutFreq || param == SoundParam::HighCutFreq)) {
    const double lo = std::fmax(m.valueAtDmx0, MIN_CUTOFF_HZ);
    const double hi = std::fmax(m.valueAtDmx255, MIN_CUTOFF_HZ);
    return std::pow(hi / lo, t) * lo;
  }
  return (m.valueAtDmx255 - m.valueAtDmx0) * t + m.valueAtDmx0;
}

PatchedParams apply_track_patches(AudioTrack& track, const std::vector<PatchMapping>& mappings,
                                  const DmxSnapshot& dmx, const MidiSnapshot& midi) {
  PatchedParams patched;
  for (const auto& m : mappings) {
    if (m.trackId != track.id) continue;
    const double v = patch_target_value(m, patch_input_fraction(m, dmx, midi), true);
    // Any other name (a sub's "value", the level names, whatever a show file
    // holds) changes nothing and is only reported.
    const auto param = find_sound_param(m.parameter);
    patched[m.parameter] = param ? set_sound_param(track.sound, *param, v) : v;
  }
  return patched;
}

PatchedParams apply_sub_patches(Sub& sub, const std::vector<PatchMapping>& mappings, const DmxSnapshot& dmx,
                                const MidiSnapshot& midi) {
  PatchedParams patched;
  for (const auto& m : mappings) {
    if (m.trackId != sub.id) continue;
    const double v = patch_target_value(m, patch_input_fraction(m, dmx, midi), false);
    if (m.parameter == "value") sub.value = std::fmin(std::fmax(v, 0.0), 1.0);
    patched[m.parameter] = v;
  }
  return patched;
}

}  // namespace orvi

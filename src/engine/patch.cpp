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
  if (for_track && (m.parameter == "lowCutFreq" || m.parameter == "highCutFreq")) {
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
    double recorded = v;
    // fmin/fmax: a NaN value yields the bound itself.
    const std::string& p = m.parameter;
    if (p == "gain") {
      track.gain = v;
    } else if (p == "lowCutFreq") {
      // A track without a low-pass keeps highCutFreq at 0: no bound then.
      track.lowCutFreq = track.highCutFreq > 0.0 ? std::fmin(v, track.highCutFreq) : v;
      recorded = track.lowCutFreq;
    } else if (p == "highCutFreq") {
      track.highCutFreq = std::fmax(v, track.lowCutFreq);
      recorded = track.highCutFreq;
    } else if (p == "gateThreshold") {
      track.gateThreshold = std::fmin(v, track.limiterThreshold);
      recorded = track.gateThreshold;
    } else if (p == "limiterThreshold") {
      track.limiterThreshold = std::fmax(v, track.gateThreshold);
      recorded = track.limiterThreshold;
    } else if (p == "smoothRise") {
      track.smoothRise = v;
    } else if (p == "smoothFall") {
      track.smoothFall = v;
    } else if (p == "responseCurve") {
      track.responseCurve = curve_for(v);
    }
    patched[p] = recorded;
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

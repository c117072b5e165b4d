#pragma once
// Patch mappings: a DMX slot or a MIDI controller drives one parameter of a
// track or a sub, on the cycle's copies only; stored records never change.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dmx/stores.hpp"
#include "model/show_records.hpp"

namespace orvi {

using DmxSnapshot = std::map<std::string, DmxUniverse>;
using MidiSnapshot = std::map<std::string, std::array<std::uint8_t, 128>>;

// Parameter name -> the value a mapping gave it this cycle. Ordered by the
// bytes of the name, which is the order the level events write them in.
using PatchedParams = std::map<std::string, double>;

// 0..1 from the mapping's DMX slot or MIDI controller; 0 when the input has
// nothing (unknown connection, nothing received yet).
double patch_input_fraction(const PatchMapping& m, const DmxSnapshot& dmx, const MidiSnapshot& midi);

// The mapping's value at input fraction `t`. Cut-off frequencies of a track
// move on a logarithmic scale and never below 1 Hz; everything else is linear.
double patch_target_value(const PatchMapping& m, double t, bool for_track);

// Applies every mapping that targets `track` (in list order) to this copy.
PatchedParams apply_track_patches(AudioTrack& track, const std::vector<PatchMapping>& mappings,
                                  const DmxSnapshot& dmx, const MidiSnapshot& midi);

// The same for a sub: only "value" changes it, limited to 0..1.
PatchedParams apply_sub_patches(Sub& sub, const std::vector<PatchMapping>& mappings, const DmxSnapshot& dmx,
                                const MidiSnapshot& midi);

}  // namespace orvi

#pragma once
// The records a show is made of: tracks, subs, patch mappings, item order.
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "model/sound_params.hpp"

namespace orvi {

struct AudioTrack {
  std::string id;
  std::string name;
  std::string audioConnectionId;
  std::string oscConnectionId;
  std::string oscAddress;
  bool enabled = false;
  SoundParams sound;  // flat in the JSON form, between enabled and oscMin
  std::string color;
  double oscMin = 0.0;
  double oscMax = 1.0;
  bool collapsed = false;

  bool operator==(const AudioTrack&) const = default;
};

struct Sub {
  std::string id;
  std::string name;
  double value = 0.0;
  bool enabled = true;
  std::string oscConnectionId;
  std::string oscAddress;
  double oscMin = 0.0;
  double oscMax = 1.0;
  std::string color;
  bool collapsed = false;

  bool operator==(const Sub&) const = default;
};

struct PatchMapping {
  std::string id;
  std::string trackId;  // a track's or a sub's id
  std::string parameter;
  std::string dmxConnectionId;
  std::uint16_t dmxAddress = 0;  // 1-based slot
  double valueAtDmx0 = 0.0;
  double valueAtDmx255 = 0.0;
  std::string inputType = "dmx";
  std::string midiConnectionId;
  std::uint8_t midiCc = 0;

  bool operator==(const PatchMapping&) const = default;
};

struct OrderEntry {
  std::string id;
  std::string itemType;  // "track" or "sub"

  bool operator==(const OrderEntry&) const = default;
};

// The defaults of a track made by the program (not those of the reader).
AudioTrack new_audio_track(std::string id, std::string name);
Sub new_sub(std::string id, std::string name);

}  // namespace orvi

namespace orvi::json {
template <> struct RecordTraits<AudioTrack> { static const Schema<AudioTrack>& schema(); };
template <> struct RecordTraits<Sub> { static const Schema<Sub>& schema(); };
template <> struct RecordTraits<PatchMapping> { static const Schema<PatchMapping>& schema(); };
template <> struct RecordTraits<OrderEntry> { static const Schema<OrderEntry>& schema(); };
}  // namespace orvi::json

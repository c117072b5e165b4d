#pragma once
// A named set of a track's processing values, kept as one file per preset.
#include <string>

#include "json/record.hpp"
#include "model/sound_params.hpp"

namespace orvi {

struct TrackPreset {
  std::string id;
  std::string name;
  SoundParams sound;  // flat in the JSON form, after name

  bool operator==(const TrackPreset&) const = default;
};

}  // namespace orvi

namespace orvi::json {
template <> struct RecordTraits<TrackPreset> { static const Schema<TrackPreset>& schema(); };
}  // namespace orvi::json

#pragma once
// A named set of a track's processing values, kept as one file per preset.
#include <string>

#include "json/record.hpp"

namespace orvi {

struct TrackPreset {
  std::string id;
  std::string name;
  double gain = 1.0;
  double lowCutFreq = 0.0;
  double highCutFreq = 0.0;
  double gateThreshold = 0.0;
  double limiterThreshold = 1.0;
  double smoothRise = 0.0;
  double smoothFall = 0.0;
  std::string responseCurve = "linear";

  bool operator==(const TrackPreset&) const = default;
};

}  // namespace orvi

namespace orvi::json {
template <> struct RecordTraits<TrackPreset> { static const Schema<TrackPreset>& schema(); };
}  // namespace orvi::json

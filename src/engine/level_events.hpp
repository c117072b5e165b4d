#pragma once
// The payloads of "track-levels" and "sub-levels": compact JSON arrays whose
// objects have their keys in ascending byte order. Levels are 32-bit results
// widened exactly; anything not finite is written as null.
#include <string>
#include <vector>

#include "dsp/spectrum.hpp"
#include "engine/patch.hpp"

namespace orvi {

struct TrackLevels {
  std::string trackId;
  float rms = 0.0f;
  float value = 0.0f;
  float rawValue = 0.0f;
  float smoothedX = 0.0f;
  FftBands fftBands{};
  float inputRms = 0.0f;
  PatchedParams patchedParams;
};

struct SubLevels {
  std::string subId;
  double value = 0.0;
  PatchedParams patchedParams;
};

std::string track_levels_json(const std::vector<TrackLevels>& tracks);
std::string sub_levels_json(const std::vector<SubLevels>& subs);

}  // namespace orvi

#pragma once
// The eight values that decide how a track turns its input into a level:
// what a track and a preset keep, what a track's filter state is built
// from, and what patch mappings may drive.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace orvi {

struct SoundParams {
  double gain = 1.0;
  double lowCutFreq = 0.0;   // high-pass cut-off; 0: none
  double highCutFreq = 0.0;  // low-pass cut-off; 0: none
  double gateThreshold = 0.0;
  double limiterThreshold = 1.0;
  double smoothRise = 0.0;  // seconds
  double smoothFall = 0.0;  // seconds
  std::string responseCurve = "linear";

  // 64-bit equality, member by member: a NaN equals nothing, not even itself.
  bool operator==(const SoundParams&) const = default;
};

enum class SoundParam {
  Gain,
  LowCutFreq,
  HighCutFreq,
  GateThreshold,
  LimiterThreshold,
  SmoothRise,
  SmoothFall,
  ResponseCurve,
};

struct SoundParamName {
  std::string_view name;  // as JSON keys, commands and patch mappings spell it
  SoundParam param;
  double SoundParams::*number;  // null for the response curve, a text
};

// The one table of the parameters' names, in the order the files write them.
inline constexpr std::array<SoundParamName, 8> SOUND_PARAMS = {{
    {"gain", SoundParam::Gain, &SoundParams::gain},
    {"lowCutFreq", SoundParam::LowCutFreq, &SoundParams::lowCutFreq},
    {"highCutFreq", SoundParam::HighCutFreq, &SoundParams::highCutFreq},
    {"gateThreshold", SoundParam::GateThreshold, &SoundParams::gateThreshold},
    {"limiterThreshold", SoundParam::LimiterThreshold, &SoundParams::limiterThreshold},
    {"smoothRise", SoundParam::SmoothRise, &SoundParams::smoothRise},
    {"smoothFall", SoundParam::SmoothFall, &SoundParams::smoothFall},
    {"responseCurve", SoundParam::ResponseCurve, nullptr},
}};

// The parameter of that exact name (case counts); nullopt for any other.
constexpr std::optional<SoundParam> find_sound_param(std::string_view name) {
  for (const auto& p : SOUND_PARAMS) {
    if (p.name == name) return p.param;
  }
  return std::nullopt;
}

// ---- JSON fields of a record that embeds the parameters -------------------
// The record's JSON form stays flat: the parameters are keys of the record.

// The seven numbers, gain first; gain is a required member where asked.
template <class R>
void add_sound_number_fields(std::vector<json::Field<R>>& fields, SoundParams R::*sound, bool gain_required) {
  for (const auto& p : SOUND_PARAMS) {
    if (!p.number) continue;
    auto field = json::optional(p.name.data(), sound, p.number);
    field.required = gain_required && p.param == SoundParam::Gain;
    fields.push_back(std::move(field));
  }
}

template <class R>
json::Field<R> sound_curve_field(SoundParams R::*sound) {
  return json::optional("responseCurve", sound, &SoundParams::responseCurve);
}

}  // namespace orvi

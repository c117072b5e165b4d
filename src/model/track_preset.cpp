/*
 * Builds the TrackPreset JSON schema once, on first call: required id and name, then fields made
 * from the sound member, then its curve field.
 */
#include "model/track_preset.hpp"

namespace orvi::json {

const Schema<TrackPreset>& RecordTraits<TrackPreset>::schema() {
  using R = TrackPreset;
  static const Schema<R> s = [] {
    std::vector<Field<R>> f = {required("id", &R::id), required("name", &R::name)};
    add_sound_number_fields(f, &R::sound, false);
    f.push_back(sound_curve_field(&R::sound));
    return Schema<R>{"TrackPreset", std::move(f)};
  }();
  return s;
}

}  // namespace orvi::json

#include "engine/level_events.hpp"

#include "json/writer.hpp"

namespace orvi {
namespace {

void write_patched(json::Writer& w, const PatchedParams& params) {
  w.begin_object();
  for (const auto& [name, value] : params) w.key(name).number(value);
  w.end_object();
}

}  // namespace

std::string track_levels_json(const std::vector<TrackLevels>& tracks) {
  json::Writer w;
  w.begin_array();
  for (const auto& t : tracks) {
    w.begin_object();
    w.key("fftBands").begin_array();
    for (float band : t.fftBands) w.number(band);
    w.end_array();
    w.key("inputRms").number(t.inputRms);
    w.key("patchedParams");
    write_patched(w, t.patchedParams);
    w.key("rawValue").number(t.rawValue);
    w.key("rms").number(t.rms);
    w.key("smoothedX").number(t.smoothedX);
    w.key("trackId").string(t.trackId);
    w.key("value").number(t.value);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string sub_levels_json(const std::vector<SubLevels>& subs) {
  json::Writer w;
  w.begin_array();
  for (const auto& s : subs) {
    w.begin_object();
    w.key("patchedParams");
    write_patched(w, s.patchedParams);
    w.key("subId").string(s.subId);
    w.key("value").number(s.value);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace orvi

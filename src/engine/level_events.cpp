/*
 * Turns per-cycle track and sub levels into the JSON text of the level events. Each payload builds
 * one writer, reserved up front, and writes objects in list order. Within a track payload, a
 * short-lived cache turns identical band arrays into text only once.
 */
#include "engine/level_events.hpp"

#include <cstring>

#include "json/writer.hpp"

namespace orvi {
namespace {

void write_patched(json::Writer& w, const PatchedParams& params) {
  w.begin_object();
  for (const auto& [name, value] : params) w.key(name).number(value);
  w.end_object();
}

// Tracks fed by one input report the very same bands; their text is made
// once per payload. Compared bit for bit, so -0.0 and NaN are told apart.
class BandTextCache {
 public:
  const std::string& text_of(const FftBands& bands) {
    for (const auto& e : entries_) {
      // sizeof bands covers the whole fixed-size array, so every band is compared.
      if (std::memcmp(e.bands.data(), bands.data(), sizeof bands) == 0) return e.text;
    }
    json::Writer w;
    w.begin_array();
    for (float band : bands) w.number(band);
    w.end_array();
    // Once 16 texts are held, the oldest entry is dropped, so lookups stay a short linear scan.
    if (entries_.size() == MAX_ENTRIES) entries_.erase(entries_.begin());
    entries_.push_back({bands, w.take()});
    // The caller must use this reference at once: a later call may erase or move entries and leave
    // it dangling.
    return entries_.back().text;
  }

 private:
  static constexpr std::size_t MAX_ENTRIES = 16;
  struct Entry {
    FftBands bands;
    std::string text;
  };
  std::vector<Entry> entries_;
};

// Typical object sizes, so the text is allocated once.
constexpr std::size_t TRACK_OBJECT_BYTES = 900;
constexpr std::size_t SUB_OBJECT_BYTES = 80;

}  // namespace

std::string track_levels_json(const std::vector<TrackLevels>& tracks) {
  json::Writer w;
  // For example, 3 tracks reserve 3 * 900 + 2 = 2702 bytes; the 2 covers the array's brackets.
  w.reserve(tracks.size() * TRACK_OBJECT_BYTES + 2);
  // The cache lives for this payload only, so it never returns text for an earlier cycle's bands.
  BandTextCache bands;
  w.begin_array();
  for (const auto& t : tracks) {
    // Keys are written in ascending byte order; a new key must go in its sorted place.
    w.begin_object();
    w.key("fftBands").raw(bands.text_of(t.fftBands));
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
  w.reserve(subs.size() * SUB_OBJECT_BYTES + 2);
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

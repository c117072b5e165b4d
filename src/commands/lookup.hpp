#pragma once
// Finding the record a command names, and what the command answers when the
// id names none: one message per kind of record, the placeholder holding the
// id as given.
#include <string>
#include <vector>

#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "model/track_preset.hpp"
#include "state/app_state.hpp"
#include "util/excerpt.hpp"
#include "util/expected.hpp"

namespace orvi {

template <class Record>
inline constexpr const char* kRecordKind = nullptr;

template <> inline constexpr const char* kRecordKind<AudioTrack> = "Track";
template <> inline constexpr const char* kRecordKind<Sub> = "Sub";
template <> inline constexpr const char* kRecordKind<PatchMapping> = "Patch mapping";
template <> inline constexpr const char* kRecordKind<OscConnection> = "OSC connection";
template <> inline constexpr const char* kRecordKind<DmxConnection> = "DMX connection";
template <> inline constexpr const char* kRecordKind<MidiConnection> = "MIDI connection";
template <> inline constexpr const char* kRecordKind<AudioConnection> = "Connection";
template <> inline constexpr const char* kRecordKind<AudioOutputConnection> = "Output connection";
template <> inline constexpr const char* kRecordKind<TrackPreset> = "Preset";

// "Track 'x' not found", "Output connection 'y' not found", ... An id too
// long for any record is quoted in part.
template <class Record>
std::string not_found(const std::string& id) {
  static_assert(kRecordKind<Record> != nullptr, "a record kind without a not-found message");
  return std::string(kRecordKind<Record>) + " '" + excerpt(id) + "' not found";
}

// A copy of the first record of `list` with that id, taken under the state
// lock (which it takes itself), or the kind's not-found failure.
template <class Record>
Expected<Record> copy_by_id(Mutex<AppState>& state, std::vector<Record> AppState::*list, const std::string& id) {
  auto locked = state.lock();
  if (const Record* r = find_by_id((*locked).*list, id)) return *r;
  return fail(not_found<Record>(id));
}

}  // namespace orvi

#pragma once
// The record of the settings file and of the settings export: connections,
// global settings, the last show path and (export only) the presets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "model/connections.hpp"
#include "model/track_preset.hpp"
#include "util/expected.hpp"

namespace orvi {

struct PersistentSettings {
  std::vector<AudioConnection> audioConnections;
  std::vector<AudioOutputConnection> audioOutputConnections;
  std::vector<OscConnection> oscConnections;
  std::vector<DmxConnection> dmxConnections;
  std::vector<MidiConnection> midiConnections;
  Settings settings = settings_default();
  std::optional<std::string> lastShowPath;
  // Read from older settings files and from exports; the settings file
  // itself is always written without them.
  std::vector<TrackPreset> presets;

  bool operator==(const PersistentSettings&) const = default;
};

// One JSON value (object or array form), every member optional.
Expected<PersistentSettings> read_persistent_settings(std::string_view text);

// Pretty form, no final line break. `with_presets`: the export form.
std::string write_persistent_settings(const PersistentSettings& record, bool with_presets);

}  // namespace orvi

namespace orvi::json {
template <> struct RecordTraits<PersistentSettings> { static const Schema<PersistentSettings>& schema(); };
}  // namespace orvi::json

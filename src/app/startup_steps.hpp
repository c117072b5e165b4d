#pragma once
// The steps of the start-up hook, each a function of its own so it can be
// tested alone; app_setup (startup.cpp) takes them in order. Every step logs
// its failures and goes on.
#include <string>
#include <vector>

#include "model/track_preset.hpp"
#include "persistence/settings_format.hpp"

namespace orvi {

class App;

// The stored connections and settings replace those of the state.
void adopt_stored_settings(App& app, PersistentSettings& stored);

// Saves cut short by a crash or a kill leave temporary files behind: those
// of processes no longer running go from the settings folder and from the
// preset folder the stored settings name.
void remove_leftover_temp_files(App& app);

// Older versions kept presets inside the settings file: each becomes a
// preset file. True when there were some and every one of them is now a
// file, so that one save can take them out of the settings file.
bool migrate_legacy_presets(App& app, const std::vector<TrackPreset>& presets);

// The show last open, when its file is still there and reads.
void reopen_last_show(App& app, const std::string& path);

// Capture for every stored audio connection that has a device, then playback
// for every output connection that has both a device and a source.
void autostart_audio_capture(App& app);
void autostart_audio_playback(App& app);

// Registers every stored "artnet" and "sacn" connection with its protocol's
// shared receiver, starting the receiver first where needed.
void autostart_dmx_receivers(App& app);

// Opens the input port of every stored MIDI connection that names a device.
void autostart_midi_receivers(App& app);

}  // namespace orvi

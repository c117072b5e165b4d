#pragma once
// The settings file: connections, settings and the last show path, kept
// between runs in the application-data folder.
#include <filesystem>
#include <optional>

#include "persistence/settings_format.hpp"

namespace orvi {

class App;
struct AppState;

// What the settings file keeps of the state: the five connection lists, the
// settings and the current show path. No presets.
PersistentSettings persistent_settings_of(const AppState& state);

// <application-data folder>/settings.json; none when there is no such
// folder. Looks nothing up on disk.
std::optional<std::filesystem::path> settings_file_path(const App& app);

// The file's record, or the default one when it is missing or unusable
// (logged). Writes nothing; an unusable file is moved aside to
// "settings.json.broken" by the next save.
PersistentSettings load_settings(const App& app);

// Writes the settings file from the application state. Takes the state lock
// itself (callers must not hold it); logs failures and never fails. Saves
// are serialised: the file always ends up holding the newest state.
void save_settings(App& app);

}  // namespace orvi

#pragma once
// The settings file: connections, settings and the last show path, kept
// between runs in the application-data folder.
#include <filesystem>
#include <optional>

#include "persistence/settings_format.hpp"
#include "persistence/storage.hpp"

namespace orvi {

// What the settings file keeps of the state: the five connection lists, the
// settings and the current show path. No presets.
PersistentSettings persistent_settings_of(const AppState& state);

// The way back, for the start-up and the settings import: the state's five
// connection lists and its settings become the record's, moved out of it.
// The rest of the state stays, and so do the record's last show path and
// presets, which are its callers' business.
void adopt_persistent_settings(AppState& state, PersistentSettings& record);

// <application-data folder>/settings.json; none when there is no such
// folder. Looks nothing up on disk.
std::optional<std::filesystem::path> settings_file_path(const std::optional<std::filesystem::path>& data_dir);

// The file's record, or the default one when it is missing or unusable
// (logged). Writes nothing; an unusable file is moved aside by the next
// save, to "settings.json.broken" or, when that is taken, to the first free
// of "settings.json.broken.1", "settings.json.broken.2", ...
PersistentSettings load_settings(const std::optional<std::filesystem::path>& data_dir);

// Writes the settings file from the application state. Takes the state lock
// itself (callers must not hold it); logs failures and never fails. Saves
// are serialised: the file always ends up holding the newest state.
void save_settings(const Storage& storage);

}  // namespace orvi

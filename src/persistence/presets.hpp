#pragma once
// The preset folder: one file per track preset, in the folder the user chose
// (presetPath of the settings) or else "Presets" in the application-data
// folder. Every operation reads the folder afresh; nothing is cached.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "model/track_preset.hpp"
#include "persistence/preset_format.hpp"
#include "persistence/storage.hpp"
#include "util/expected.hpp"

namespace orvi {

// Each of these takes the application-state lock itself where it needs it:
// callers must not hold it.

// presetPath when set (unchanged, not required to exist), else the default.
Expected<std::filesystem::path> preset_dir(const Storage& storage);
// <application-data folder>/Presets.
Expected<std::filesystem::path> default_preset_dir(const std::optional<std::filesystem::path>& data_dir);
// preset_dir as text; "Invalid preset path" when it is not UTF-8.
Expected<std::string> preset_dir_string(const Storage& storage);

// Writes the preset to <folder>/<sanitised name>.json, creating the folder,
// replacing a file of that name. Fails with the message the page shows.
Status save_preset_file(const Storage& storage, const TrackPreset& preset);

struct StoredPreset {
  TrackPreset preset;
  std::filesystem::path file;  // where it was read from
};

// Every readable preset of the folder in listing order, with its file.
// Unreadable files are logged and skipped; a missing folder gives none.
std::vector<StoredPreset> load_preset_files(const Storage& storage);
std::vector<TrackPreset> load_all_presets(const Storage& storage);

// Removes the file a preset was read from, unless it meanwhile holds
// another preset or is gone. Fails with the system's text.
Status remove_preset_file(const StoredPreset& stored);

// Opens the folder in the desktop's file manager (creating it first when
// missing); refuses anything that is not a folder.
Status open_preset_folder(const Storage& storage);

// Starts a program from an argument list; replaceable so tests see the list
// instead of opening a window. Returns the one it replaces.
using ProgramStarter = std::function<Status(const std::vector<std::string>& argv)>;
ProgramStarter set_program_starter(ProgramStarter starter);

}  // namespace orvi

/*
 * Finds the preset folder, from the settings' presetPath or else the data folder, then saves,
 * lists, removes and opens preset files there. Saves and removals share one mutex so they run in
 * call order, while listing reads without it. Opening the folder goes through a replaceable
 * program starter guarded by a mutex of its own.
 */
#include "persistence/presets.hpp"

#include <mutex>
#include <utility>

#include "persistence/file_io.hpp"
#include "persistence/utf8_format.hpp"
#include "util/logging.hpp"
#include "util/paths.hpp"
#include "util/spawn.hpp"

namespace orvi {
namespace {

constexpr const char* kLogTarget = "orvi_lib::commands::presets";
constexpr const char* kNoPresetDir = "Could not determine preset directory";
constexpr const char* kInvalidPresetPath = "Invalid preset path";

// Writes and removals of preset files happen one at a time, in call order.
std::mutex& preset_write_mutex() {
  static std::mutex m;
  return m;
}

// The current program starter and the mutex that guards swapping or copying it; it starts as
// spawn_detached.
struct Starter {
  std::mutex mutex;
  ProgramStarter starter = spawn_detached;
};

Starter& starter() {
  static Starter s;
  return s;
}

}  // namespace

Expected<std::filesystem::path> default_preset_dir(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return fail(kNoPresetDir);
  return *data_dir / "Presets";
}

Expected<std::filesystem::path> preset_dir(const Storage& storage) {
  // The state lock lives only for this full expression, which copies presetPath out, so no disk
  // access happens under it.
  std::optional<std::string> chosen = storage.state->lock()->settings.presetPath;
  if (!chosen) return default_preset_dir(storage.data_dir);
  // A NUL would make every file operation use a shorter path than the one shown.
  if (chosen->find('\0') != std::string::npos) return fail(kInvalidPresetPath);
  return std::filesystem::path(*chosen);
}

Expected<std::string> preset_dir_string(const Storage& storage) {
  auto dir = preset_dir(storage);
  if (!dir) return fail(dir.error());
  std::string text = dir->string();
  if (!is_valid_utf8(text)) return fail(kInvalidPresetPath);
  return text;
}

Status save_preset_file(const Storage& storage, const TrackPreset& preset) {
  if (auto problem = preset_name_problem(preset.name)) return fail(*problem);
  auto dir = preset_dir(storage);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail("Failed to create preset directory: " + ec.message());
  const auto file = *dir / preset_file_name(preset.name);
  const std::string text = write_preset_file_text(preset);
  // Only the write itself is locked; the name check, folder creation and text building run outside
  // it, so two saves of one name land in the order they reach this line.
  std::lock_guard lock(preset_write_mutex());
  if (auto written = write_file_atomic(file, text); !written) {
    return fail("Failed to write preset file: " + written.error());
  }
  return ok_status();
}

std::vector<StoredPreset> load_preset_files(const Storage& storage) {
  auto logger = log::get(kLogTarget);
  std::vector<StoredPreset> out;
  auto dir = preset_dir(storage);
  if (!dir) {
    logger->warn("{}", dir.error());
    return out;
  }
  std::error_code ec;
  // An error from exists counts as a missing folder, so an unreachable folder also gives an empty
  // list, without a warning.
  if (!std::filesystem::exists(*dir, ec)) return out;
  std::filesystem::directory_iterator it(*dir, ec);
  if (ec) {
    logger->warn("Failed to read preset directory {}: {}", debug_path(*dir), ec.message());
    return out;
  }
  // increment(ec) instead of ++, so a listing error ends the loop with what was read so far
  // instead of throwing.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (!is_preset_file_name(path.filename().native())) continue;
    // On an error is_directory answers false, and read_text_file then refuses anything that is not
    // a regular file.
    if (it->is_directory(ec)) continue;
    auto text = read_text_file(path);
    if (!text) {
      logger->warn("Failed to read preset {}: {}", debug_path(path), text.error());
      continue;
    }
    auto preset = read_track_preset(*text);
    if (!preset) {
      logger->warn("Failed to parse preset {}: {}", debug_path(path), preset.error());
      continue;
    }
    out.push_back({std::move(*preset), path});
  }
  return out;
}

std::vector<TrackPreset> load_all_presets(const Storage& storage) {
  std::vector<TrackPreset> out;
  for (auto& stored : load_preset_files(storage)) out.push_back(std::move(stored.preset));
  return out;
}

Status remove_preset_file(const StoredPreset& stored) {
  std::lock_guard lock(preset_write_mutex());
  // The file may have been replaced since it was listed: never remove
  // another preset.
  std::error_code ec;
  // symlink_status, so a dangling symbolic link still counts as present and is removed itself; a
  // lookup error counts as already gone.
  if (!std::filesystem::exists(std::filesystem::symlink_status(stored.file, ec))) return ok_status();
  // A file that cannot be read or parsed is removed anyway. Only a readable preset with another id
  // is kept: listed id A, file now holding B, gives success without removing.
  if (auto text = read_text_file(stored.file)) {
    auto current = read_track_preset(*text);
    if (current && current->id != stored.preset.id) return ok_status();
  }
  // remove answers false without an error when the file vanished meanwhile, which is success.
  if (!std::filesystem::remove(stored.file, ec) && ec) return fail(ec.message());
  return ok_status();
}

Status open_preset_folder(const Storage& storage) {
  auto dir = preset_dir(storage);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  if (!std::filesystem::exists(*dir, ec)) {
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail("Failed to create preset directory: " + ec.message());
  }
  // Only ever a folder: a document or a program must not be opened or run.
  if (!std::filesystem::is_directory(*dir, ec)) return fail("Failed to open folder: not a folder");
  // Absolute, so the path can never be taken for an option.
  auto folder = std::filesystem::absolute(*dir, ec);
  if (ec) return fail("Failed to open folder: " + ec.message());
  // The starter is copied under its mutex and called after release, so a slow start never blocks
  // set_program_starter.
  ProgramStarter start;
  {
    std::lock_guard lock(starter().mutex);
    start = starter().starter;
  }
  if (auto started = start({"xdg-open", folder.string()}); !started) {
    return fail("Failed to open folder: " + started.error());
  }
  return ok_status();
}

ProgramStarter set_program_starter(ProgramStarter replacement) {
  std::lock_guard lock(starter().mutex);
  return std::exchange(starter().starter, std::move(replacement));
}

}  // namespace orvi

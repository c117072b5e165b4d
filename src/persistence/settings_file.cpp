/*
 * Converts between the application state and the settings record, loads the settings file and
 * saves it atomically. A failed load marks the path unusable in a shared gate. The next save,
 * holding the gate's mutex, first moves that file to a free ".broken" name, and writes nothing if
 * the move fails. The same mutex spans copying the state and writing it.
 */
#include "persistence/settings_file.hpp"

#include <mutex>
#include <set>

#include "persistence/file_io.hpp"
#include "util/logging.hpp"
#include "util/paths.hpp"

namespace orvi {
namespace {

constexpr const char* kLogTarget = "orvi_lib::persistence";

// Held across the copy of the state and the write, so saves land in order.
struct SaveGate {
  std::mutex mutex;
  // Settings files that failed to load and must not be overwritten unseen.
  std::set<std::filesystem::path> unusable;
};

// A function-local static, built on first use whatever the initialisation order of other files.
SaveGate& gate() {
  static SaveGate g;
  return g;
}

void remember_unusable(const std::filesystem::path& path) {
  std::lock_guard lock(gate().mutex);
  gate().unusable.insert(path);
}

// Keeps a file that failed to load for the user to rescue. False when it
// cannot be moved, in which case nothing must be written over it.
bool move_aside_if_unusable(const std::filesystem::path& path) {
  // Runs only inside save_settings with the gate's mutex already held, so it touches the set
  // without locking. remember_unusable locks, so it must never be called from here.
  auto& g = gate();
  if (!g.unusable.contains(path)) return true;
  auto logger = log::get(kLogTarget);
  std::error_code ec;
  // If the unusable file is gone by now there is nothing to rescue, and the mark is dropped.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    g.unusable.erase(path);
    return true;
  }
  std::filesystem::path aside = path;
  aside += ".broken";
  // Renamed, never copied (it may be huge), and onto a free name: an earlier
  // rescued copy may be the user's only one.
  auto moved = move_to_free_name(path, aside);
  if (!moved) {
    logger->error("Failed to move unreadable settings file aside to {}: {}", debug_path(aside), moved.error());
    return false;
  }
  g.unusable.erase(path);
  logger->warn("Moved unreadable settings file aside to {}", debug_path(*moved));
  return true;
}

}  // namespace

PersistentSettings persistent_settings_of(const AppState& state) {
  PersistentSettings record;
  record.audioConnections = state.audio_connections;
  record.audioOutputConnections = state.audio_output_connections;
  record.oscConnections = state.osc_connections;
  record.dmxConnections = state.dmx_connections;
  record.midiConnections = state.midi_connections;
  record.settings = state.settings;
  record.lastShowPath = state.current_show_path;
  return record;
}

void adopt_persistent_settings(AppState& state, PersistentSettings& record) {
  state.audio_connections = std::move(record.audioConnections);
  state.audio_output_connections = std::move(record.audioOutputConnections);
  state.osc_connections = std::move(record.oscConnections);
  state.dmx_connections = std::move(record.dmxConnections);
  state.midi_connections = std::move(record.midiConnections);
  state.settings = std::move(record.settings);
}

std::optional<std::filesystem::path> settings_file_path(const std::optional<std::filesystem::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  return *data_dir / "settings.json";
}

PersistentSettings load_settings(const std::optional<std::filesystem::path>& data_dir) {
  auto logger = log::get(kLogTarget);
  auto path = settings_file_path(data_dir);
  if (!path) {
    logger->warn("Could not determine app data directory");
    return {};
  }
  std::error_code ec;
  // A dangling link counts as present, then fails to read and gets marked, so it is moved aside
  // rather than written through. A lookup error counts as no file.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*path, ec)) || ec) {
    logger->info("No settings file found, using defaults");
    return {};
  }
  auto text = read_text_file(*path);
  if (!text) {
    logger->error("Failed to read settings file: {}", text.error());
    // Marked so the next save renames this file instead of replacing it with defaults.
    remember_unusable(*path);
    return {};
  }
  auto record = read_persistent_settings(*text);
  if (!record) {
    logger->error("Failed to parse settings file: {}", record.error());
    remember_unusable(*path);
    return {};
  }
  logger->info("Loaded settings from {}", debug_path(*path));
  return std::move(*record);
}

void save_settings(const Storage& storage) {
  auto logger = log::get(kLogTarget);
  std::lock_guard save_lock(gate().mutex);

  // Gate first, then the state lock just for this copy. Because the copy happens inside the gate,
  // a slower save can never write an older state over a newer one.
  const PersistentSettings record = persistent_settings_of(*storage.state->lock());

  auto path = settings_file_path(storage.data_dir);
  if (!path) {
    logger->warn("Could not determine app data directory for save");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) {
    logger->error("Failed to create settings directory: {}", ec.message());
    return;
  }
  const std::string text = write_persistent_settings(record, false);
  // Runs after the text is built and right before the write; if the move fails the old file stays
  // and this save is dropped.
  if (!move_aside_if_unusable(*path)) return;
  if (auto written = write_file_atomic(*path, text); !written) {
    logger->error("Failed to write settings file: {}", written.error());
    return;
  }
  logger->info("Settings saved to {}", debug_path(*path));
}

}  // namespace orvi

#include "app/startup.hpp"

#include <filesystem>

#include "app/app.hpp"
#include "app/logging.hpp"
#include "audio/autostart.hpp"
#include "dmx/autostart.hpp"
#include "engine/processing_loop.hpp"
#include "midi/autostart.hpp"
#include "persistence/file_io.hpp"
#include "persistence/presets.hpp"
#include "persistence/settings_file.hpp"
#include "persistence/show_format.hpp"

namespace orvi {
namespace {

constexpr const char* kTarget = "orvi_lib";

void adopt_stored_settings(App& app, PersistentSettings& stored) {
  auto state = app.state->lock();
  state->audio_connections = std::move(stored.audioConnections);
  state->audio_output_connections = std::move(stored.audioOutputConnections);
  state->osc_connections = std::move(stored.oscConnections);
  state->dmx_connections = std::move(stored.dmxConnections);
  state->midi_connections = std::move(stored.midiConnections);
  state->settings = std::move(stored.settings);
}

// Older versions kept presets inside the settings file. True when every one
// of them is now a file, so that one save can take them out of it.
bool migrate_legacy_presets(App& app, const std::vector<TrackPreset>& presets) {
  if (presets.empty()) return false;
  auto logger = log::get(kTarget);
  logger->info("Migrating {} legacy presets to disk", presets.size());
  bool all_written = true;
  for (const auto& preset : presets) {
    if (auto saved = save_preset_file(app, preset); !saved) {
      logger->warn("Failed to migrate preset '{}': {}", preset.name, saved.error());
      all_written = false;
    }
  }
  return all_written;
}

void reopen_last_show(App& app, const std::string& path) {
  auto logger = log::get(kTarget);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto text = read_text_file(path);
  if (!text) {
    logger->warn("Failed to read last show file: {}", text.error());
    return;
  }
  auto show = read_show_file(*text);
  if (!show) {
    logger->warn("Failed to parse last show file: {}", show.error());
    return;
  }
  auto state = app.state->lock();
  state->tracks = std::move(show->tracks);
  state->subs = std::move(show->subs);
  state->patch_mappings = std::move(show->patchMappings);
  state->item_order = std::move(show->itemOrder);
  state->current_show_path = path;
  state->show_dirty = false;
  logger->info("Auto-loaded last show: {}", show->name);
}

}  // namespace

Status app_setup(App& app, ShellHooks& shell) {
  PersistentSettings stored = load_settings(app);
  const auto legacy_presets = std::move(stored.presets);
  const auto last_show = std::move(stored.lastShowPath);
  adopt_stored_settings(app, stored);
  const bool migrated = migrate_legacy_presets(app, legacy_presets);
  if (last_show) reopen_last_show(app, *last_show);
  // Saved after the show is back so the file keeps its last show path. A
  // preset that failed keeps every legacy preset in the file: nothing is lost,
  // while after a full migration a deleted or edited preset stays so.
  if (migrated) save_settings(app);

  autostart_audio_capture(app);
  autostart_audio_playback(app);
  autostart_dmx_receivers(app);
  autostart_midi_receivers(app);

  if (auto menu = shell.install_menu(); !menu) return menu;
  spawn_processing_loop(app);
  return ok_status();
}

}  // namespace orvi

#include "app/startup.hpp"

#include "app/app.hpp"
#include "app/startup_steps.hpp"
#include "engine/processing_loop.hpp"
#include "persistence/settings_file.hpp"

namespace orvi {

Status app_setup(App& app, ShellHooks& shell) {
  PersistentSettings stored = load_settings(app.data_dir());
  const auto legacy_presets = std::move(stored.presets);
  const auto last_show = std::move(stored.lastShowPath);
  adopt_stored_settings(app, stored);
  remove_leftover_temp_files(app);
  const bool migrated = migrate_legacy_presets(app, legacy_presets);
  if (last_show) reopen_last_show(app, *last_show);
  // Saved after the show is back so the file keeps its last show path. A
  // preset that failed keeps every legacy preset in the file: nothing is lost,
  // while after a full migration a deleted or edited preset stays so.
  if (migrated) save_settings(app.storage());

  autostart_audio_capture(app);
  autostart_audio_playback(app);
  autostart_dmx_receivers(app);
  autostart_midi_receivers(app);

  if (auto menu = shell.install_menu(); !menu) return menu;
  spawn_processing_loop(app.loop_inputs(), app, app.pool().get_executor());
  return ok_status();
}

}  // namespace orvi

// "get_settings", "update_theme", "update_processing_rate", "export_settings",
// "import_settings", "clear_settings".
#include <cstdint>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "persistence/file_io.hpp"
#include "persistence/presets.hpp"
#include "persistence/settings_file.hpp"
#include "util/excerpt.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

constexpr const char* kLogTarget = "orvi_lib::commands::settings";

CommandResult get_settings(App& app, const Args&) {
  // The settings are copied under a temporary lock and serialized after it is released.
  Settings settings = app.state->lock()->settings;
  return json::to_compact(settings);
}

CommandResult update_theme(App& app, const Args& args) {
  const auto theme = args.need<std::string>("theme");
  // Exactly three lowercase names are accepted; "Dark" or "" is refused.
  if (theme != "light" && theme != "dark" && theme != "black") {
    return fail("Invalid theme '" + excerpt(theme) + "'. Use: light, dark, black");
  }
  app.state->lock()->settings.theme = theme;
  save_settings(app.storage());
  return json_null();
}

CommandResult update_processing_rate(App& app, const Args& args) {
  const auto rate = args.need<std::uint16_t>("rate");
  // The rate must be exactly 30, 44 or 60; for example, 45 is refused with its value echoed in the
  // message.
  if (rate != 30 && rate != 44 && rate != 60) {
    return fail("Invalid rate " + std::to_string(rate) + ". Use: 30, 44, 60");
  }
  app.state->lock()->settings.processingRate = rate;
  save_settings(app.storage());
  return json_null();
}

CommandResult export_settings(App& app, const Args& args) {
  const auto path = args.need<std::string>("path");
  // Preset files are read before the state lock is taken.
  auto presets = load_all_presets(app.storage());
  // The record is built under a lock that ends with this statement, so the file write below runs
  // unlocked.
  PersistentSettings record = persistent_settings_of(*app.state->lock());
  record.presets = std::move(presets);
  if (auto written = write_file_atomic(path, write_persistent_settings(record, true)); !written) {
    return fail("Failed to write file: " + written.error());
  }
  // This runs only after a successful write to the same path.
  remove_stale_temp_files_of(path);
  return json_null();
}

// Reads and parses the file in parallel, then takes its place on the show
// lane (beside "clear_settings") to apply it.
void import_settings(App& app, const Args& args, Completion done) {
  const auto path = args.need<std::string>("path");
  // The read and parse run as an immediately invoked lambda, so each failure returns with its own
  // step prefix.
  auto record = [&]() -> Expected<PersistentSettings> {
    auto text = app.read_file(path);
    if (!text) return fail("Failed to read file: " + text.error());
    auto read = read_persistent_settings(*text);
    if (!read) return fail("Failed to parse settings: " + read.error());
    return read;
  }();
  // A read or parse failure completes the call at once; the state is never touched.
  if (!record) return done(fail(record.error()));
  // The parsed record is held in a `shared_ptr` that the show-lane task captures, so it lives
  // until that task runs.
  auto read = std::make_shared<PersistentSettings>(std::move(*record));
  finish_on_show_lane(app, std::move(done), [&app, read]() -> CommandResult {
    // The lock lasts only for this statement, so the preset files below are written without the
    // state lock.
    adopt_persistent_settings(*app.state->lock(), *read);
    // Into the folder the imported settings name, now in place.
    for (const auto& preset : read->presets) {
      // Presets are saved only after the new settings are in place, so they go to the preset
      // folder those settings name.
      if (auto saved = save_preset_file(app.storage(), preset); !saved) {
        // A preset that fails to save is logged and skipped; the import still reports success.
        log::get(kLogTarget)->warn("Failed to import preset '{}': {}", excerpt(preset.name), saved.error());
      }
    }
    save_settings(app.storage());
    return json_null();
  });
}

CommandResult clear_settings(App& app, const Args&) {
  {
    auto state = app.state->lock();
    // Connections, tracks, subs, mappings and ordering are all emptied, and the settings return to
    // their defaults. The undo history is not cleared here, unlike in `new_show`.
    state->input_devices.clear();
    state->audio_connections.clear();
    state->audio_output_connections.clear();
    state->osc_connections.clear();
    state->dmx_connections.clear();
    state->midi_connections.clear();
    state->tracks.clear();
    state->subs.clear();
    state->patch_mappings.clear();
    state->item_order.clear();
    state->settings = settings_default();
    state->current_show_path.reset();
    state->show_dirty = false;
  }
  // The settings file is written after the lock is released.
  save_settings(app.storage());
  return json_null();
}

}  // namespace

void register_settings_commands(CommandTable& t) {
  using enum ArgType;
  t.add("get_settings", {}, Lane::Parallel, get_settings);
  t.add("update_theme", {required("theme", String)}, Lane::Parallel, update_theme);
  t.add("update_processing_rate", {required("rate", U16)}, Lane::Parallel, update_processing_rate);
  t.add("export_settings", {required("path", String)}, Lane::Parallel, export_settings);
  t.add_async("import_settings", {required("path", String)}, import_settings);
  // This runs on the show lane because it also clears show data.
  t.add("clear_settings", {}, Lane::Show, clear_settings);
}

}  // namespace orvi

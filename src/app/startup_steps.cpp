/*
 * Implements the start-up steps one by one: adopting stored settings, clearing leftover temporary
 * files, migrating legacy presets, reopening the last show, and auto-starting audio capture,
 * playback, DMX and MIDI receivers. Most steps copy the connection list they need while the app
 * state is locked, then open devices with that lock released. Each step logs under one target and
 * returns no error. The two audio steps share start_stored_streams, where a per-kind lambda
 * decides for each connection whether to skip it, report a failure or hand back a handle to store
 * without waiting.
 */
#include "app/startup_steps.hpp"

#include <filesystem>

#include "app/app.hpp"
#include "audio/capture.hpp"
#include "audio/playback.hpp"
#include "dmx/receiver.hpp"
#include "midi/receiver.hpp"
#include "persistence/file_io.hpp"
#include "persistence/presets.hpp"
#include "persistence/settings_file.hpp"
#include "persistence/show_file.hpp"
#include "persistence/show_format.hpp"
#include "util/excerpt.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

constexpr const char* kTarget = "orvi_lib";

// Starts a stream for each connection that `start` does not pass over
// (nullopt) and stores it without waiting for the map: a handle that cannot
// be stored is stopped. `what` names the kind in the log lines.
template <class Connection, class Start>
void start_stored_streams(const std::vector<Connection>& connections, Mutex<RunningStreams>& running,
                          const char* what, Start start) {
  auto logger = log::get(kTarget);
  for (const auto& c : connections) {
    // `start` returns nullopt to skip a connection without a log line, an Expected holding an
    // error for a warning, or a handle to store.
    auto handle = start(c);
    if (!handle) continue;
    if (!*handle) {
      logger->warn("Failed to auto-start {} for {}: {}", what, c.name, handle->error());
      continue;
    }
    try_store_stream(running, c.id, std::move(**handle));
    logger->info("Auto-started {} for {}", what, c.name);
  }
}

}  // namespace

void adopt_stored_settings(App& app, PersistentSettings& stored) {
  // The state stays locked for the whole adopt call.
  adopt_persistent_settings(*app.state->lock(), stored);
}

void remove_leftover_temp_files(App& app) {
  // Files removed from both folders are summed into one log line.
  std::size_t removed = 0;
  if (auto settings = settings_file_path(app.data_dir())) {
    // The program's own folder: every name of the pattern is ours.
    removed += remove_stale_temp_files(settings->parent_path(), [](std::string_view) { return true; });
  }
  if (auto presets = preset_dir(app.storage())) {
    // A folder the user chose may hold files of others: only the names of
    // preset files, whole or cut short.
    removed += remove_stale_temp_files(*presets, [](std::string_view base) {
      // A preset folder name matches either by its ".json" ending or by having exactly
      // kTempBaseBytes bytes; any other name is left alone.
      return base.ends_with(".json") || base.size() == kTempBaseBytes;
    });
  }
  if (removed > 0) log::get(kTarget)->info("Removed {} temporary files left by interrupted saves", removed);
}

bool migrate_legacy_presets(App& app, const std::vector<TrackPreset>& presets) {
  // No legacy presets means nothing to take out of the settings file, so app_setup skips the save.
  if (presets.empty()) return false;
  auto logger = log::get(kTarget);
  logger->info("Migrating {} legacy presets to disk", presets.size());
  // One failed preset makes the result false, but the loop goes on so every other preset still
  // gets its file.
  bool all_written = true;
  for (const auto& preset : presets) {
    if (auto saved = save_preset_file(app.storage(), preset); !saved) {
      logger->warn("Failed to migrate preset '{}': {}", excerpt(preset.name), saved.error());
      all_written = false;
    }
  }
  return all_written;
}

void reopen_last_show(App& app, const std::string& path) {
  auto logger = log::get(kTarget);
  // With the error_code overload, a path that cannot be checked counts as absent, and the step
  // returns quietly instead of throwing.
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
  logger->info("Auto-loaded last show: {}", excerpt(show->name));
  // The state is locked only after the file has been read and parsed, so no disk access happens
  // under the lock.
  adopt_show(*app.state->lock(), std::move(*show), path);
}

void autostart_audio_capture(App& app) {
  // A copy: no stream starts while the state is locked.
  const auto connections = app.state->lock()->audio_connections;
  start_stored_streams(connections, *app.capture, "capture",
                       [&](const AudioConnection& c) -> std::optional<Expected<StreamHandle>> {
                         // A connection without a device is skipped quietly rather than logged as
                         // a failure.
                         if (!c.deviceId) return std::nullopt;
                         return start_capture(*c.deviceId, c.id, app.capture_targets(), c.channels);
                       });
}

void autostart_audio_playback(App& app) {
  const auto connections = app.state->lock()->audio_output_connections;
  start_stored_streams(connections, *app.playback, "playback",
                       [&](const AudioOutputConnection& c) -> std::optional<Expected<StreamHandle>> {
                         if (!c.deviceId || !c.sourceConnectionId) return std::nullopt;
                         MonitoredSource source;
                         // The source's recorded rate comes from the shared buffers, looked up by
                         // the source connection id.
                         source.rate = recorded_rate(app.buffers, *c.sourceConnectionId);
                         // Never waits, as for storing: a busy map tells nothing.
                         if (auto running = app.capture->try_lock()) {
                           source.captures = running_device(**running, *c.sourceConnectionId);
                         }
                         return start_playback(*c.deviceId, c.id, *c.sourceConnectionId, app.route_buffers,
                                               c.channels, source);
                       });
}

void autostart_dmx_receivers(App& app) {
  const auto connections = app.state->lock()->dmx_connections;
  auto log = log::get(kTarget);
  // Both slots for the whole step, the sACN slot first.
  auto sacn = app.dmx_receivers->sacn.lock();
  auto artnet = app.dmx_receivers->artnet.lock();
  for (const auto& c : connections) {
    const auto reception = reception_of(c);
    // A connection that reception_of gives nothing for is skipped without a log line.
    if (!reception) continue;
    // The protocol is told apart by comparing its address with SACN, not by its name.
    const bool is_sacn = reception->protocol == &SACN;
    auto& slot = is_sacn ? *sacn : *artnet;
    // A failure is logged under the protocol's own name and the loop moves on to the next
    // connection.
    if (auto added = add_to_slot(slot, *reception, c.id, app.dmx_data, app.dmx_receivers->open_socket); !added) {
      log->warn("Failed to create shared {} receiver: {}", reception->protocol->name(), added.error());
      continue;
    }
    if (is_sacn) log->info("Auto-started sACN receiver for {} (universe {})", c.name, c.universe);
    else log->info("Auto-started Art-Net receiver for {}", c.name);
  }
}

void autostart_midi_receivers(App& app) {
  const auto connections = app.state->lock()->midi_connections;
  // The receiver map stays locked for the whole loop, while each port is opened.
  auto receivers = app.midi_receivers->lock();
  for (const auto& c : connections) {
    // An empty device name marks a connection with no port to open; it is skipped without a log
    // line.
    if (c.deviceName.empty()) continue;
    auto opened = start_midi_receiver(c.id, c.deviceName, app.midi_data);
    // On success the receiver is stored under the connection id, replacing any receiver already
    // stored there.
    if (opened) {
      (*receivers)[c.id] = std::move(*opened);
      log::get(kTarget)->info("Auto-started MIDI receiver for {}", c.name);
    } else {
      log::get(kTarget)->warn("Failed to auto-start MIDI receiver for {}: {}", c.name, opened.error());
    }
  }
}

}  // namespace orvi

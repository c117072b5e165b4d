#include "app/startup_steps.hpp"

#include <filesystem>

#include "app/app.hpp"
#include "audio/capture.hpp"
#include "audio/playback.hpp"
#include "dmx/packets.hpp"
#include "dmx/receiver.hpp"
#include "midi/receiver.hpp"
#include "persistence/file_io.hpp"
#include "persistence/presets.hpp"
#include "persistence/settings_file.hpp"
#include "persistence/show_format.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

constexpr const char* kTarget = "orvi_lib";

}  // namespace

void adopt_stored_settings(App& app, PersistentSettings& stored) {
  adopt_persistent_settings(*app.state->lock(), stored);
}

bool migrate_legacy_presets(App& app, const std::vector<TrackPreset>& presets) {
  if (presets.empty()) return false;
  auto logger = log::get(kTarget);
  logger->info("Migrating {} legacy presets to disk", presets.size());
  bool all_written = true;
  for (const auto& preset : presets) {
    if (auto saved = save_preset_file(app.storage(), preset); !saved) {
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

void autostart_audio_capture(App& app) {
  const auto connections = app.state->lock()->audio_connections;
  auto logger = log::get(kTarget);
  for (const auto& c : connections) {
    if (!c.deviceId) continue;
    auto handle = start_capture(*c.deviceId, c.id, app.capture_targets(), c.channels);
    if (!handle) {
      logger->warn("Failed to auto-start capture for {}: {}", c.name, handle.error());
      continue;
    }
    // Never waits for the map: a handle that cannot be stored is stopped.
    if (auto running = app.capture->try_lock()) {
      stop_capture_locked(**running, c.id);
      (*running)->emplace(c.id, std::move(*handle));
    } else {
      handle->stop->store(true);
    }
    logger->info("Auto-started capture for {}", c.name);
  }
}

void autostart_audio_playback(App& app) {
  const auto connections = app.state->lock()->audio_output_connections;
  auto logger = log::get(kTarget);
  for (const auto& c : connections) {
    if (!c.deviceId || !c.sourceConnectionId) continue;
    auto handle = start_playback(*c.deviceId, c.id, *c.sourceConnectionId, app.route_buffers, c.channels);
    if (!handle) {
      logger->warn("Failed to auto-start playback for {}: {}", c.name, handle.error());
      continue;
    }
    if (auto running = app.playback->try_lock()) {
      stop_playback_locked(**running, c.id);
      (*running)->emplace(c.id, std::move(*handle));
    } else {
      handle->stop->store(true);
    }
    logger->info("Auto-started playback for {}", c.name);
  }
}

void autostart_dmx_receivers(App& app) {
  const auto connections = app.state->lock()->dmx_connections;
  auto log = log::get(kTarget);
  // Both slots for the whole step, the sACN slot first.
  auto sacn = app.dmx_receivers->sacn.lock();
  auto artnet = app.dmx_receivers->artnet.lock();
  for (const auto& c : connections) {
    if (c.protocol == "artnet") {
      if (!*artnet) {
        auto started = start_artnet_receiver(app.dmx_data);
        if (!started) {
          log->warn("Failed to create shared Art-Net receiver: {}", started.error());
          continue;
        }
        *artnet = std::move(*started);
      }
      add_artnet_universe(**artnet, dmx::artnet_port_address(c.net, c.subnet, c.universe), c.id);
      log->info("Auto-started Art-Net receiver for {}", c.name);
    } else if (c.protocol == "sacn") {
      if (!*sacn) {
        auto started = start_sacn_receiver(app.dmx_data);
        if (!started) {
          log->warn("Failed to create shared sACN receiver: {}", started.error());
          continue;
        }
        *sacn = std::move(*started);
      }
      add_sacn_universe(**sacn, c.universe, c.id, c.adapter);
      log->info("Auto-started sACN receiver for {} (universe {})", c.name, c.universe);
    }
  }
}

void autostart_midi_receivers(App& app) {
  const auto connections = app.state->lock()->midi_connections;
  auto receivers = app.midi_receivers->lock();
  for (const auto& c : connections) {
    if (c.deviceName.empty()) continue;
    auto opened = start_midi_receiver(c.id, c.deviceName, app.midi_data);
    if (opened) (*receivers)[c.id] = std::move(*opened);
    else log::get(kTarget)->warn("Failed to auto-start MIDI receiver for {}: {}", c.name, opened.error());
  }
}

}  // namespace orvi

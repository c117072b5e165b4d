/*
 * Auto-starts capture and playback streams at start-up, one stored connection at a time. Each step
 * copies its connection list under the state lock and starts streams with that lock released. It
 * stores a handle in the running map only when the map can be taken without waiting; otherwise it
 * sets the handle's stop flag and drops the handle.
 */
#include "audio/autostart.hpp"

#include "app/app.hpp"
#include "app/logging.hpp"
#include "audio/capture.hpp"
#include "audio/playback.hpp"

namespace orvi {

void autostart_audio_capture(App& app) {
  const auto connections = app.state->lock()->audio_connections;
  auto logger = log::get("orvi_lib");
  for (const auto& c : connections) {
    // A connection without a device is skipped quietly; only a failed start is logged.
    if (!c.deviceId) continue;
    auto handle = start_capture(app, *c.deviceId, c.id, c.channels);
    if (!handle) {
      logger->warn("Failed to auto-start capture for {}: {}", c.name, handle.error());
      continue;
    }
    // Never waits for the map: a handle that cannot be stored is stopped.
    if (auto running = app.capture->try_lock()) {
      // A stream already stored for this id is stopped first; emplace by itself would leave an
      // existing entry in place.
      stop_capture_locked(**running, c.id);
      (*running)->emplace(c.id, std::move(*handle));
    } else {
      // The handle is dropped after this, so setting its stop flag is what ends the stream's
      // tasks.
      handle->stop->store(true);
    }
    logger->info("Auto-started capture for {}", c.name);
  }
}

void autostart_audio_playback(App& app) {
  const auto connections = app.state->lock()->audio_output_connections;
  auto logger = log::get("orvi_lib");
  for (const auto& c : connections) {
    // Playback needs both a device and a source connection to read from; missing either, it is
    // skipped without a log line.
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

}  // namespace orvi

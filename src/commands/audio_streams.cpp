#include "commands/audio_streams.hpp"

#include "app/app.hpp"
#include "audio/playback.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

// Restarts every playing monitor of `source_id` that runs at another rate
// than the source's, as a change of its device would.
void follow_source_rate(App& app, const std::string& source_id) {
  const auto rate = recorded_rate(app.buffers, source_id);
  if (!rate) return;
  std::vector<AudioOutputConnection> fed;
  {
    auto state = app.state->lock();
    for (const auto& out : state->audio_output_connections) {
      if (out.sourceConnectionId == source_id) fed.push_back(out);
    }
  }
  for (const auto& out : fed) {
    {
      auto running = app.playback->lock();
      auto it = running->find(out.id);
      if (it == running->end() || it->second.rate == *rate) continue;
    }
    restart_playback(app, out.id, out.deviceId, out.sourceConnectionId, out.channels);
  }
}

}  // namespace

bool stop_capture_locked(App& app, RunningStreams& running, const std::string& id) {
  auto it = running.find(id);
  const bool failed = it != running.end() && !it->second.running();
  const bool stopped = stop_stream_locked(running, id);
  if (failed) mark_capture_lost(app.buffers, id);
  app.levels->lock()->erase(id);
  return stopped;
}

bool stop_capture(App& app, const std::string& id) {
  auto running = app.capture->lock();
  return stop_capture_locked(app, *running, id);
}

void store_capture(App& app, const std::string& id, StreamHandle handle) {
  store_stream(*app.capture, id, std::move(handle));
  follow_source_rate(app, id);
}

void restart_playback(App& app, const std::string& id, const std::optional<std::string>& device,
                      const std::optional<std::string>& source, const std::vector<std::uint16_t>& channels) {
  stop_stream(*app.playback, id);
  if (!device || !source) return;
  auto handle =
      start_playback(*device, id, *source, app.route_buffers, channels, recorded_rate(app.buffers, *source));
  if (handle) {
    store_stream(*app.playback, id, std::move(*handle));
  } else {
    log::get("orvi_lib::commands::audio_output")->warn("Playback start failed for {}: {}", id, handle.error());
  }
}

}  // namespace orvi

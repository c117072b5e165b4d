#include "commands/audio_streams.hpp"

#include "app/app.hpp"
#include "audio/devices.hpp"
#include "audio/playback.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

auto output_logger() { return log::get("orvi_lib::commands::audio_output"); }

// What a monitor of `source_id` starting now must know of it.
MonitoredSource monitored_source(App& app, const std::string& source_id) {
  MonitoredSource source;
  source.rate = recorded_rate(app.buffers, source_id);
  source.captures = running_device(*app.capture->lock(), source_id);
  return source;
}

// After a capture of `source_id` has started: a playing monitor of it that
// plays into the sink whose monitor the capture reads stops at once, since
// it feeds the capture back into itself; one that runs at another rate than
// the capture's restarts, as a change of its device would, and its start
// is checked like any other.
void follow_source(App& app, const std::string& source_id) {
  const auto rate = recorded_rate(app.buffers, source_id);
  const auto captures = running_device(*app.capture->lock(), source_id);
  std::vector<AudioOutputConnection> fed;
  {
    auto state = app.state->lock();
    for (const auto& out : state->audio_output_connections) {
      if (out.sourceConnectionId == source_id) fed.push_back(out);
    }
  }
  std::vector<AudioOutputConnection> restart;
  {
    auto running = app.playback->lock();
    for (const auto& out : fed) {
      auto it = running->find(out.id);
      if (it == running->end()) continue;
      const bool other_rate = rate && it->second.rate != *rate;
      if (captures) {
        if (auto loop = feedback_loop(it->second.device, *captures)) {
          stop_stream_locked(*running, out.id);
          // A restart tells its own outcome.
          if (!other_rate) output_logger()->warn("Playback stopped for {}: {}", out.id, *loop);
        }
      }
      if (other_rate) restart.push_back(out);
    }
  }
  for (const auto& out : restart) restart_playback(app, out.id, out.deviceId, out.sourceConnectionId, out.channels);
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

bool store_capture(App& app, const std::string& id, StreamHandle handle, const std::string& device,
                   const std::vector<std::uint16_t>& channels) {
  // A delete takes the record away before it stops the capture: either it
  // finds this capture stored, or this finds the record gone.
  const bool stored = store_stream_if(*app.capture, id, std::move(handle), [&] {
    auto state = app.state->lock();
    const AudioConnection* c = find_by_id(state->audio_connections, id);
    return c && c->deviceId == device && c->channels == channels;
  });
  if (stored) {
    follow_source(app, id);
  } else {
    // The start recorded its own rate; a capture that a change started
    // meanwhile may run at another.
    auto running = app.capture->lock();
    if (auto it = running->find(id); it != running->end()) (*app.buffers.sample_rates->lock())[id] = it->second.rate;
  }
  return stored;
}

void restart_playback(App& app, const std::string& id, const std::optional<std::string>& device,
                      const std::optional<std::string>& source, const std::vector<std::uint16_t>& channels) {
  stop_stream(*app.playback, id);
  if (!device || !source) return;
  auto handle = start_playback(*device, id, *source, app.route_buffers, channels, monitored_source(app, *source));
  if (!handle) {
    output_logger()->warn("Playback start failed for {}: {}", id, handle.error());
    return;
  }
  // As for a capture: a delete of the output, or of its source, which
  // detaches it, takes the record away before it stops the playback.
  const bool stored = store_stream_if(*app.playback, id, std::move(*handle), [&] {
    auto state = app.state->lock();
    const AudioOutputConnection* out = find_by_id(state->audio_output_connections, id);
    return out && out->deviceId == device && out->sourceConnectionId == source && out->channels == channels;
  });
  if (!stored) return;
  // A capture of the source may have started while this monitor did, and
  // looked for it before it was stored: look again now that it is. Either
  // this sees that capture or the capture's own check sees this monitor.
  const auto captures = running_device(*app.capture->lock(), *source);
  if (!captures) return;
  auto running = app.playback->lock();
  auto it = running->find(id);
  if (it == running->end()) return;
  if (auto loop = feedback_loop(it->second.device, *captures)) {
    stop_stream_locked(*running, id);
    output_logger()->warn("Playback stopped for {}: {}", id, *loop);
  }
}

}  // namespace orvi

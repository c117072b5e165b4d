// "list_audio_devices", "list_audio_connections", "create_audio_connection",
// "update_audio_connection", "delete_audio_connection",
// "start_connection_capture", "stop_connection_capture",
// "get_connections_status".
#include "app/app.hpp"
#include "app/commands.hpp"
#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/playback.hpp"
#include "commands/audio_streams.hpp"
#include "commands/lookup.hpp"
#include "json/writer.hpp"
#include "model/ids.hpp"
#include "persistence/settings_file.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

auto logger() { return log::get("orvi_lib::commands::audio"); }

// An empty text clears the device.
std::optional<std::string> device_or_none(const std::string& text) {
  // For example, "" gives nullopt, which leaves the connection with no device.
  if (text.empty()) return std::nullopt;
  return text;
}

CommandResult list_audio_devices(App& app, const Args&) {
  auto devices = list_devices(Direction::Input);
  // The listing is cached in the state; the lock is held only for the assignment.
  app.state->lock()->input_devices = devices;
  return json::to_compact(devices);
}

CommandResult list_audio_connections(App& app, const Args&) {
  // The list is copied under the lock and serialized after it is let go.
  auto list = app.state->lock()->audio_connections;
  return json::to_compact(list);
}

CommandResult create_audio_connection(App& app, const Args& args) {
  auto state = app.state->lock();
  AudioConnection c;
  c.id = generate_id("audio");
  c.name = args.need<std::string>("name");
  // Picks the colour by the number of connections before this one is added: the third connection
  // gets palette index 2.
  c.color = palette_color(state->audio_connections.size());
  state->audio_connections.push_back(c);
  // Let go before the settings are saved.
  state.unlock();
  save_settings(app.storage());
  return json::to_compact(c);
}

CommandResult update_audio_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  const auto name = args.get<std::string>("name");
  const auto device = args.get<std::string>("deviceId");
  const auto channels = args.get<std::vector<std::uint16_t>>("channels");

  std::optional<std::string> old_device;
  {
    auto state = app.state->lock();
    auto* c = find_by_id(state->audio_connections, id);
    if (!c) return fail(not_found<AudioConnection>(id));
    // The old device is read in its own locked block; the lookup below is repeated because the
    // connection may have been deleted in between.
    old_device = c->deviceId;
  }
  std::optional<std::string> new_device;
  std::vector<std::uint16_t> new_channels;
  {
    auto state = app.state->lock();
    auto* c = find_by_id(state->audio_connections, id);
    if (!c) return fail(not_found<AudioConnection>(id));
    if (name) c->name = *name;
    if (device) c->deviceId = device_or_none(*device);
    if (channels) c->channels = *channels;
    new_device = c->deviceId;
    new_channels = c->channels;
  }

  // Capture restarts when the device changed, or when channels were given and a device is set;
  // clearing the device only stops it, and renaming alone leaves it running.
  if (new_device != old_device || (channels && new_device)) {
    stop_capture(app, id);
    if (new_device) {
      auto handle = start_capture(*new_device, id, app.capture_targets(), new_channels);
      // A failed start is only logged, and the update still succeeds.
      if (handle) store_capture(app, id, std::move(*handle), *new_device, new_channels);
      else logger()->warn("Auto-capture failed for {}: {}", id, handle.error());
    }
  }

  // Read again after the restart, so a connection deleted meanwhile ends in an error.
  auto copy = copy_by_id(*app.state, &AppState::audio_connections, id);
  if (!copy) return fail(copy.error());
  save_settings(app.storage());
  return json::to_compact(*copy);
}

CommandResult delete_audio_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  // The record goes, and the outputs it feeds lose it, before anything is
  // stopped: a capture or monitor still starting for them then finds that
  // when it would be stored, and stops instead of running with no owner.
  bool found = false;
  std::vector<std::string> fed;
  {
    auto state = app.state->lock();
    // found records whether the record existed; the outputs it fed lose their source and are
    // collected for stopping.
    found = erase_by_id(state->audio_connections, id);
    for (auto& out : state->audio_output_connections) {
      if (out.sourceConnectionId == id) {
        out.sourceConnectionId.reset();
        fed.push_back(out.id);
      }
    }
  }
  stop_capture(app, id);
  {
    // Every monitor it fed is stopped under one hold of the playback map.
    auto running = app.playback->lock();
    for (const auto& out_id : fed) stop_stream_locked(*running, out_id);
  }
  // An id that names no connection still stops what runs under it.
  if (!found) return fail(not_found<AudioConnection>(id));
  save_settings(app.storage());
  return json_null();
}

CommandResult start_connection_capture(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  std::string device;
  std::vector<std::uint16_t> channels;
  {
    auto state = app.state->lock();
    auto* c = find_by_id(state->audio_connections, id);
    if (!c) return fail(not_found<AudioConnection>(id));
    if (!c->deviceId) return fail("No device assigned to this connection");
    device = *c->deviceId;
    channels = c->channels;
  }
  {
    // A stored capture that is still running is refused; a failed one is removed and replaced.
    auto running = app.capture->lock();
    auto it = running->find(id);
    if (it != running->end()) {
      if (it->second.running()) return fail("Connection is already capturing");
      stop_capture_locked(app, *running, id);  // failed: started afresh below
    }
  }
  // Started with no lock held.
  auto handle = start_capture(device, id, app.capture_targets(), channels);
  if (!handle) return fail(handle.error());
  if (!store_capture(app, id, std::move(*handle), device, channels)) {
    // Deleted while it started; a change meanwhile restarted it itself.
    if (auto c = copy_by_id(*app.state, &AppState::audio_connections, id); !c) return fail(c.error());
  }
  return json_null();
}

CommandResult stop_connection_capture(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  stop_capture(app, id);
  return json_null();
}

CommandResult get_connections_status(App& app, const Args&) {
  // The list is copied first, then the capture map is held while every entry is written.
  auto list = app.state->lock()->audio_connections;
  json::Writer w;
  w.begin_array();
  {
    auto running = app.capture->lock();
    // A plain map: its keys are written in sorted order.
    for (const auto& c : list) {
      w.begin_object();
      w.key("channels").begin_array();
      for (auto ch : c.channels) w.integer(ch);
      w.end_array();
      w.key("color").string(c.color);
      w.key("deviceId");
      if (c.deviceId) w.string(*c.deviceId);
      else w.null();
      w.key("id").string(c.id);
      // A capture whose stream failed is stored but not active.
      auto it = running->find(c.id);
      w.key("isActive").boolean(it != running->end() && it->second.running());
      w.key("name").string(c.name);
      w.end_object();
    }
  }
  w.end_array();
  return w.take();
}

}  // namespace

void register_audio_commands(CommandTable& t) {
  using enum ArgType;
  // Every command here runs on the parallel lane.
  t.add("list_audio_devices", {}, Lane::Parallel, list_audio_devices);
  t.add("list_audio_connections", {}, Lane::Parallel, list_audio_connections);
  t.add("create_audio_connection", {required("name", String)}, Lane::Parallel, create_audio_connection);
  t.add("update_audio_connection",
        {required("connectionId", String), optional("name", String), optional("deviceId", String),
         optional("channels", U16List)},
        Lane::Parallel, update_audio_connection);
  t.add("delete_audio_connection", {required("connectionId", String)}, Lane::Parallel, delete_audio_connection);
  t.add("start_connection_capture", {required("connectionId", String)}, Lane::Parallel, start_connection_capture);
  t.add("stop_connection_capture", {required("connectionId", String)}, Lane::Parallel, stop_connection_capture);
  t.add("get_connections_status", {}, Lane::Parallel, get_connections_status);
}

}  // namespace orvi

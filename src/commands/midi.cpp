// "list_midi_devices", "list_midi_connections", "create_midi_connection",
// "update_midi_connection", "delete_midi_connection", "get_all_midi_values".
// Every change is saved to the settings file at once.
#include "app/app.hpp"
#include "app/commands.hpp"
#include "commands/lookup.hpp"
#include "midi/receiver.hpp"
#include "midi/shared_listing.hpp"
#include "model/ids.hpp"
#include "persistence/settings_file.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

// Used by both create and update. A failed start is only logged; the connection stays stored with
// no receiver and the command still answers the record.
void warn_start_failed(const std::string& name, const std::string& error) {
  log::get("orvi_lib::commands::midi")->warn("Failed to start MIDI receiver for {}: {}", name, error);
}

// The first request lists on its own worker, as a plain handler would; the
// ones that come meanwhile wait for its answer without a worker.
void list_midi_devices(App&, const Args&, Completion done) {
  // A function-local static, built once on the first call and then shared by every later call for
  // the rest of the program.
  static SharedListing listing(list_midi_input_ports);
  // `done` is moved into the callback, so each request is answered exactly when the listing
  // delivers the port names, serialized as a JSON array.
  listing.request([done = std::move(done)](const std::vector<std::string>& names) { done(json::to_compact(names)); });
}

CommandResult list_midi_connections(App& app, const Args&) {
  auto list = app.state->lock()->midi_connections;
  return json::to_compact(list);
}

CommandResult create_midi_connection(App& app, const Args& args) {
  MidiConnection c;
  {
    auto state = app.state->lock();
    // Only MIDI connections are counted, and the count is taken before the push, so the first MIDI
    // connection gets palette_color(0).
    c.color = palette_color(state->midi_connections.size());
    c.id = generate_id("midi");
    c.name = args.need<std::string>("name");
    // A missing deviceName is stored as an empty name, and an empty name opens no port.
    c.deviceName = args.get<std::string>("deviceName").value_or("");
    state->midi_connections.push_back(c);
  }
  if (!c.deviceName.empty()) {
    // The port opens without holding the receivers.
    auto opened = start_midi_receiver(c.id, c.deviceName, app.midi_data);
    // Assigning through the id replaces any receiver already stored under it.
    if (opened) (*app.midi_receivers->lock())[c.id] = std::move(*opened);
    else warn_start_failed(c.name, opened.error());
  }
  save_settings(app.storage());
  return json::to_compact(c);
}

CommandResult update_midi_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  const auto device = args.get<std::string>("deviceName");
  MidiConnection copy;
  bool reopen = false;
  {
    auto state = app.state->lock();
    MidiConnection* c = find_by_id(state->midi_connections, id);
    if (!c) return fail(not_found<MidiConnection>(id));
    if (auto name = args.get<std::string>("name")) c->name = *name;
    // An unchanged device name leaves the receiver alone, running or not.
    if (device && *device != c->deviceName) {
      c->deviceName = *device;
      reopen = true;
    }
    copy = *c;
  }
  // Unlike create, the receivers stay locked from the erase until the new port is stored, so no
  // other holder of that lock sees the id between the two steps.
  if (reopen) {
    auto receivers = app.midi_receivers->lock();
    receivers->erase(id);  // closes the old port
    // An empty new name only closes the old port, which leaves the connection without a receiver.
    if (!copy.deviceName.empty()) {
      auto opened = start_midi_receiver(id, copy.deviceName, app.midi_data);
      if (opened) (*receivers)[id] = std::move(*opened);
      else warn_start_failed(copy.name, opened.error());
    }
  }
  save_settings(app.storage());
  return json::to_compact(copy);
}

CommandResult delete_midi_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  {
    auto state = app.state->lock();
    // An unknown id fails before the receivers are touched or anything is saved.
    if (!erase_by_id(state->midi_connections, id)) return fail(not_found<MidiConnection>(id));
  }
  // The connection's values stay in MidiData until the program ends.
  auto receivers = app.midi_receivers->lock();
  // The record has already left the state when the receiver is dropped; the receivers stay locked
  // until return, which covers the settings write.
  receivers->erase(id);
  save_settings(app.storage());
  return json_null();
}

CommandResult get_all_midi_values(App& app, const Args&) {
  // The whole map is copied under the lock and written out afterwards, so the lock is not held
  // during serialization.
  auto values = *app.midi_data->lock();
  json::Writer w;
  w.begin_object();
  // This gives one key per connection id, each holding an array of integers. Because values
  // outlive their connection, ids of deleted connections can still appear here.
  for (const auto& [id, controllers] : values) {
    w.key(id);
    w.begin_array();
    for (auto v : controllers) w.integer(v);
    w.end_array();
  }
  w.end_object();
  return w.take();
}

}  // namespace

void register_midi_commands(CommandTable& t) {
  using enum ArgType;
  // Registered as async with no lane; waiting requests share one listing through SharedListing.
  t.add_async("list_midi_devices", {}, list_midi_devices);
  t.add("list_midi_connections", {}, Lane::Parallel, list_midi_connections);
  t.add("create_midi_connection", {required("name", String), optional("deviceName", String)}, Lane::Parallel,
        create_midi_connection);
  t.add("update_midi_connection",
        {required("connectionId", String), optional("name", String), optional("deviceName", String)},
        Lane::Parallel, update_midi_connection);
  t.add("delete_midi_connection", {required("connectionId", String)}, Lane::Parallel, delete_midi_connection);
  t.add("get_all_midi_values", {}, Lane::Parallel, get_all_midi_values);
}

}  // namespace orvi

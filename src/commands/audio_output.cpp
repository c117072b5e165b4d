// "list_output_devices", "list_audio_output_connections",
// "create_audio_output_connection", "update_audio_output_connection",
// "delete_audio_output_connection".
#include "app/app.hpp"
#include "app/commands.hpp"
#include "audio/devices.hpp"
#include "audio/playback.hpp"
#include "commands/audio_streams.hpp"
#include "commands/lookup.hpp"
#include "model/ids.hpp"
#include "persistence/settings_file.hpp"

namespace orvi {
namespace {

// An empty text clears the field.
std::optional<std::string> text_or_none(const std::string& text) {
  // Only the empty string clears; any other text, spaces included, is stored as it stands, so a
  // caller sends "" to detach a device or a source.
  if (text.empty()) return std::nullopt;
  return text;
}

// Reads no application state and takes no lock; the answer is whatever list_devices reports for
// the output direction at the moment of the call.
CommandResult list_output_devices(App&, const Args&) { return json::to_compact(list_devices(Direction::Output)); }

CommandResult list_audio_output_connections(App& app, const Args&) {
  // The lock guard is a temporary that lives only to the end of this statement, so the list is
  // copied under the lock and serialized after it has been released.
  auto list = app.state->lock()->audio_output_connections;
  return json::to_compact(list);
}

CommandResult create_audio_output_connection(App& app, const Args& args) {
  auto state = app.state->lock();
  AudioOutputConnection c;
  c.id = generate_id("audio_out");
  c.name = args.need<std::string>("name");
  // The colour index counts input and output connections together: with 2 inputs and 1 output, the
  // new output gets palette_color(3).
  c.color = palette_color(state->audio_connections.size() + state->audio_output_connections.size());
  state->audio_output_connections.push_back(c);
  // The state is released before the settings file is written; `c` is a local copy, so it can
  // still be answered after the unlock.
  state.unlock();
  save_settings(app.storage());
  return json::to_compact(c);
}

CommandResult update_audio_output_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  const auto name = args.get<std::string>("name");
  const auto device = args.get<std::string>("deviceId");
  const auto channels = args.get<std::vector<std::uint16_t>>("channels");
  const auto source = args.get<std::string>("sourceConnectionId");
  // Only device, channels or source touch the stream; a rename alone leaves any playback running.
  // A field sent with its current value still counts and restarts.
  const bool restart = device || channels || source;

  // Filled from the record after the edits, so the restart uses every current field, including the
  // ones not sent.
  std::optional<std::string> new_device, new_source;
  std::vector<std::uint16_t> new_channels;
  {
    auto state = app.state->lock();
    auto* c = find_by_id(state->audio_output_connections, id);
    // An unknown id fails before any stream is stopped or started.
    if (!c) return fail(not_found<AudioOutputConnection>(id));
    if (name) c->name = *name;
    if (device) c->deviceId = text_or_none(*device);
    if (channels) c->channels = *channels;
    if (source) c->sourceConnectionId = text_or_none(*source);
    new_device = c->deviceId;
    new_source = c->sourceConnectionId;
    new_channels = c->channels;
  }

  // restart_playback locks the state itself when it checks the record, so it is called only after
  // the block above has released that lock.
  if (restart) restart_playback(app, id, new_device, new_source, new_channels);

  // The record is read again, not rebuilt from the values above: if a delete came during the
  // restart this fails with not-found, and otherwise the answer is what the record holds now.
  auto copy = copy_by_id(*app.state, &AppState::audio_output_connections, id);
  if (!copy) return fail(copy.error());
  save_settings(app.storage());
  return json::to_compact(*copy);
}

CommandResult delete_audio_output_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  // The record first: a playback still starting for it then finds it gone
  // and stops. An id that names no output still stops what runs under it.
  const bool found = erase_by_id(app.state->lock()->audio_output_connections, id);
  stop_stream(*app.playback, id);
  if (!found) return fail(not_found<AudioOutputConnection>(id));
  save_settings(app.storage());
  return json_null();
}

}  // namespace

// All five commands register on Lane::Parallel; each handler takes the locks it needs itself.
void register_audio_output_commands(CommandTable& t) {
  using enum ArgType;
  t.add("list_output_devices", {}, Lane::Parallel, list_output_devices);
  t.add("list_audio_output_connections", {}, Lane::Parallel, list_audio_output_connections);
  t.add("create_audio_output_connection", {required("name", String)}, Lane::Parallel,
        create_audio_output_connection);
  // Each optional field that is left out keeps the record's value; deviceId or sourceConnectionId
  // sent as "" clear it through text_or_none.
  t.add("update_audio_output_connection",
        {required("connectionId", String), optional("name", String), optional("deviceId", String),
         optional("channels", U16List), optional("sourceConnectionId", String)},
        Lane::Parallel, update_audio_output_connection);
  t.add("delete_audio_output_connection", {required("connectionId", String)}, Lane::Parallel,
        delete_audio_output_connection);
}

}  // namespace orvi

// "list_osc_connections", "create_osc_connection", "update_osc_connection",
// "delete_osc_connection". Connections are settings, not show data: no undo,
// and every change is saved to the settings file at once.
#include "app/app.hpp"
#include "app/commands.hpp"
#include "commands/lookup.hpp"
#include "model/ids.hpp"
#include "persistence/settings_file.hpp"

namespace orvi {
namespace {

CommandResult list_osc_connections(App& app, const Args&) {
  // The temporary lock guard lasts only until the end of this statement, so the vector is copied
  // under the lock and serialized after it is released.
  auto list = app.state->lock()->osc_connections;
  return json::to_compact(list);
}

CommandResult create_osc_connection(App& app, const Args& args) {
  OscConnection c;
  {
    auto state = app.state->lock();
    c.id = generate_id("osc");
    c.name = args.need<std::string>("name");
    // The palette index is the number of connections that exist before this one, so the first
    // connection gets colour 0 and the third gets colour 2.
    c.color = palette_color(state->osc_connections.size());
    // The vector receives a copy; the local `c` is what gets returned once the block has closed
    // and the lock is gone.
    state->osc_connections.push_back(c);
  }
  // This runs after the block ends, so the state lock is no longer held while the settings file is
  // written.
  save_settings(app.storage());
  return json::to_compact(c);
}

CommandResult update_osc_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  OscConnection copy;
  {
    auto state = app.state->lock();
    OscConnection* c = find_by_id(state->osc_connections, id);
    // An unknown id returns before any field is touched, and nothing is saved.
    if (!c) return fail(not_found<OscConnection>(id));
    if (auto v = args.get<std::string>("name")) c->name = *v;
    if (auto v = args.get<std::string>("adapter")) c->adapter = *v;
    if (auto v = args.get<std::string>("targetIp")) c->targetIp = *v;
    if (auto v = args.get<std::uint16_t>("port")) c->port = *v;
    // `c` points into the vector and is not used once the lock is dropped, so the reply is built
    // from this copy of the connection as it stood after the change.
    copy = *c;
  }
  save_settings(app.storage());
  return json::to_compact(copy);
}

CommandResult delete_osc_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  {
    auto state = app.state->lock();
    // An unknown id fails here, before the save, so the settings file is left untouched.
    if (!erase_by_id(state->osc_connections, id)) return fail(not_found<OscConnection>(id));
  }
  save_settings(app.storage());
  return json_null();
}

}  // namespace

void register_osc_commands(CommandTable& t) {
  using enum ArgType;
  t.add("list_osc_connections", {}, Lane::Parallel, list_osc_connections);
  t.add("create_osc_connection", {required("name", String)}, Lane::Parallel, create_osc_connection);
  t.add("update_osc_connection",
        {required("connectionId", String), optional("name", String), optional("adapter", String),
         optional("targetIp", String), optional("port", U16)},
        Lane::Parallel, update_osc_connection);
  t.add("delete_osc_connection", {required("connectionId", String)}, Lane::Parallel, delete_osc_connection);
}

}  // namespace orvi

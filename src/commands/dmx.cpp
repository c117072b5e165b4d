// "list_dmx_connections", "create_dmx_connection", "update_dmx_connection",
// "delete_dmx_connection", "start_dmx_receiver", "stop_dmx_receiver",
// "get_dmx_universe", "get_all_dmx_universes", "get_network_adapters".
// Creating, changing and deleting a connection saves the settings file once
// it succeeded, so a connection set up just before the program closes is
// there at the next start.
#include <chrono>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "commands/lookup.hpp"
#include "dmx/adapters.hpp"
#include "dmx/receiver.hpp"
#include "model/ids.hpp"
#include "persistence/settings_file.hpp"
#include "util/logging.hpp"
#include "util/timer.hpp"

namespace orvi {
namespace {

// Lets an old receive thread see its stop flag before reception is redone.
constexpr std::chrono::milliseconds REREGISTER_PAUSE{150};

// Registers the connection as `c` describes it; one of any other protocol
// receives nothing. It registers only if, once the protocol's slot is held,
// the state still has the connection asking for that reception: a delete
// takes the record away before it unregisters, so either it finds this
// registration or this finds the record gone (and sets `gone`); a change
// registers what it changed to itself.
Status register_by_protocol(App& app, const DmxConnection& c, bool* gone = nullptr) {
  auto reception = reception_of(c);
  if (!reception) return ok_status();
  return register_universe(*app.dmx_receivers, app.dmx_data, c.id, *reception, [&] {
    auto state = app.state->lock();
    const DmxConnection* now = find_by_id(state->dmx_connections, c.id);
    if (!now && gone) *gone = true;
    return now && reception_of(*now) == reception;
  });
}

void unregister_by_protocol(App& app, const DmxConnection& c) {
  if (auto reception = reception_of(c)) unregister_universe(*app.dmx_receivers, c.id, *reception);
}

void write_universe(json::Writer& w, const DmxUniverse& u) {
  w.begin_array();
  for (auto v : u) w.integer(v);
  w.end_array();
}

CommandResult list_dmx_connections(App& app, const Args&) {
  auto list = app.state->lock()->dmx_connections;
  return json::to_compact(list);
}

CommandResult create_dmx_connection(App& app, const Args& args) {
  DmxConnection c;
  {
    auto state = app.state->lock();
    c.id = generate_id("dmx");
    c.name = args.need<std::string>("name");
    c.color = palette_color(state->dmx_connections.size());
    state->dmx_connections.push_back(c);
  }
  if (auto s = register_by_protocol(app, c); !s) {
    log::get("orvi_lib::commands::dmx")->warn("sACN add failed for new connection: {}", s.error());
  }
  save_settings(app.storage());
  return json::to_compact(c);
}

// Sets the given fields; answers the changed record. Reception is redone,
// after the pause, when any reception field is given, even unchanged.
void update_dmx_connection(App& app, const Args& args, Completion done) {
  const auto id = args.need<std::string>("connectionId");
  const bool redo = args.has("protocol") || args.has("adapter") || args.has("net") || args.has("subnet") ||
                    args.has("universe");
  auto old = copy_by_id(*app.state, &AppState::dmx_connections, id);
  if (!old) return done(fail(old.error()));

  DmxConnection changed;
  {
    auto state = app.state->lock();
    DmxConnection* c = find_by_id(state->dmx_connections, id);
    if (!c) return done(fail(not_found<DmxConnection>(id)));
    if (auto v = args.get<std::string>("name")) c->name = *v;
    if (auto v = args.get<std::string>("protocol")) c->protocol = *v;
    if (auto v = args.get<std::string>("adapter")) c->adapter = *v;
    if (auto v = args.get<std::uint8_t>("net")) c->net = *v;
    if (auto v = args.get<std::uint8_t>("subnet")) c->subnet = *v;
    if (auto v = args.get<std::uint16_t>("universe")) c->universe = *v;
    changed = *c;
  }
  if (!redo) {
    save_settings(app.storage());
    return done(json::to_compact(changed));
  }

  unregister_by_protocol(app, *old);
  app.dmx_data->lock()->erase(id);
  // The pause is a timer, not a sleep: no worker waits through it.
  run_after(app.pool().get_executor(), REREGISTER_PAUSE, [&app, id, changed, done] {
    finish(done, [&]() -> CommandResult {
      // What the state holds now: a delete or a later update may have come
      // during the pause, and a deleted connection must not receive again.
      if (auto current = copy_by_id(*app.state, &AppState::dmx_connections, id)) {
        if (auto s = register_by_protocol(app, *current); !s) return fail(s.error());
        save_settings(app.storage());
      }
      return json::to_compact(changed);
    });
  });
}

CommandResult delete_dmx_connection(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  DmxConnection old;
  {
    auto state = app.state->lock();
    const DmxConnection* c = find_by_id(state->dmx_connections, id);
    if (!c) return fail(not_found<DmxConnection>(id));
    old = *c;
    erase_by_id(state->dmx_connections, id);
  }
  // After the record has gone, so a registration still under way sees that.
  unregister_by_protocol(app, old);
  // After the unregistration: no packet writes the image again.
  app.dmx_data->lock()->erase(id);
  save_settings(app.storage());
  return json_null();
}

CommandResult start_dmx_receiver(App& app, const Args& args) {
  auto c = copy_by_id(*app.state, &AppState::dmx_connections, args.need<std::string>("connectionId"));
  if (!c) return fail(c.error());
  unregister_by_protocol(app, *c);
  if (!reception_of(*c)) return fail("Unknown protocol: " + c->protocol);
  bool gone = false;
  if (auto s = register_by_protocol(app, *c, &gone); !s) return fail(s.error());
  if (gone) return fail(not_found<DmxConnection>(c->id));  // deleted meanwhile
  return json_null();
}

CommandResult stop_dmx_receiver(App& app, const Args& args) {
  auto c = copy_by_id(*app.state, &AppState::dmx_connections, args.need<std::string>("connectionId"));
  if (!c) return fail(c.error());
  unregister_by_protocol(app, *c);
  return json_null();
}

CommandResult get_dmx_universe(App& app, const Args& args) {
  const auto id = args.need<std::string>("connectionId");
  DmxUniverse u{};
  {
    auto images = app.dmx_data->lock();
    if (auto it = images->find(id); it != images->end()) u = it->second;
  }
  json::Writer w;
  write_universe(w, u);
  return w.take();
}

CommandResult get_all_dmx_universes(App& app, const Args&) {
  auto images = *app.dmx_data->lock();
  json::Writer w;
  w.begin_object();
  for (const auto& [id, u] : images) {
    w.key(id);
    write_universe(w, u);
  }
  w.end_object();
  return w.take();
}

CommandResult get_network_adapters(App&, const Args&) { return json::to_compact(list_network_adapters()); }

}  // namespace

void register_dmx_commands(CommandTable& t) {
  using enum ArgType;
  t.add("list_dmx_connections", {}, Lane::Parallel, list_dmx_connections);
  t.add("create_dmx_connection", {required("name", String)}, Lane::Parallel, create_dmx_connection);
  t.add_async("update_dmx_connection",
              {required("connectionId", String), optional("name", String), optional("protocol", String),
               optional("adapter", String), optional("net", U8), optional("subnet", U8), optional("universe", U16)},
              update_dmx_connection);
  t.add("delete_dmx_connection", {required("connectionId", String)}, Lane::Parallel, delete_dmx_connection);
  t.add("start_dmx_receiver", {required("connectionId", String)}, Lane::Parallel, start_dmx_receiver);
  t.add("stop_dmx_receiver", {required("connectionId", String)}, Lane::Parallel, stop_dmx_receiver);
  t.add("get_dmx_universe", {required("connectionId", String)}, Lane::Parallel, get_dmx_universe);
  t.add("get_all_dmx_universes", {}, Lane::Parallel, get_all_dmx_universes);
  t.add("get_network_adapters", {}, Lane::Parallel, get_network_adapters);
}

}  // namespace orvi

// "list_subs", "create_sub", "update_sub", "delete_sub".
#include <algorithm>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "commands/lookup.hpp"
#include "model/ids.hpp"

namespace orvi {
namespace {

CommandResult list_subs(App& app, const Args&) {
  auto subs = app.state->lock()->subs;
  return json::to_compact(subs);
}

CommandResult create_sub(App& app, const Args& args) {
  // The snapshot is taken before the sub exists, so an undo removes it.
  snapshot_push(*app.state, *app.history);
  Sub sub = new_sub(generate_id("sub"), args.need<std::string>("name"));
  auto state = app.state->lock();
  state->subs.push_back(sub);
  // A new sub is appended to the item order as kind "sub", so it appears last.
  state->item_order.push_back({sub.id, "sub"});
  return json::to_compact(sub);
}

CommandResult update_sub(App& app, const Args& args) {
  // A fader drag sends value-only updates; the page pushed one snapshot for it.
  static constexpr const char* kOtherFields[] = {"name",   "enabled", "oscConnectionId", "oscAddress",
                                                  "oscMin", "oscMax",  "color",           "collapsed"};
  // The update counts as value-only when "value" is present and none of the eight other fields is.
  // For example, {subId, value} pushes no snapshot, but {subId, value, name} does.
  bool value_only = args.has("value") && std::none_of(std::begin(kOtherFields), std::end(kOtherFields),
                                                      [&](const char* k) { return args.has(k); });
  if (!value_only) snapshot_push(*app.state, *app.history);

  const auto id = args.need<std::string>("subId");
  auto state = app.state->lock();
  Sub* s = find_by_id(state->subs, id);
  // An unknown id fails before any field changes.
  if (!s) return fail(not_found<Sub>(id));
  // `set` reads each key with its field's own type and leaves the field untouched when the key is
  // absent.
  auto set = [&](const char* key, auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    if (auto v = args.get<T>(key)) field = *v;
  };
  set("name", s->name);
  set("enabled", s->enabled);
  set("oscConnectionId", s->oscConnectionId);
  set("oscAddress", s->oscAddress);
  set("oscMin", s->oscMin);
  set("oscMax", s->oscMax);
  set("color", s->color);
  set("collapsed", s->collapsed);
  // The value is handled outside `set` so it can be clamped to [0, 1]: 1.4 is stored as 1.0 and
  // -0.2 as 0.0.
  if (auto v = args.get<double>("value")) s->value = std::clamp(*v, 0.0, 1.0);
  return json::to_compact(*s);
}

CommandResult delete_sub(App& app, const Args& args) {
  snapshot_push(*app.state, *app.history);
  const auto id = args.need<std::string>("subId");
  auto state = app.state->lock();
  if (!erase_by_id(state->subs, id)) return fail(not_found<Sub>(id));
  // Order entries are matched by id alone, whatever their kind.
  std::erase_if(state->item_order, [&](const OrderEntry& e) { return e.id == id; });
  return json_null();
}

}  // namespace

void register_sub_commands(CommandTable& t) {
  using enum ArgType;
  // Every sub command runs on the show lane.
  t.add("list_subs", {}, Lane::Show, list_subs);
  t.add("create_sub", {required("name", String)}, Lane::Show, create_sub);
  t.add("update_sub",
        {required("subId", String), optional("name", String), optional("value", Number), optional("enabled", Bool),
         optional("oscConnectionId", String), optional("oscAddress", String), optional("oscMin", Number),
         optional("oscMax", Number), optional("color", String), optional("collapsed", Bool)},
        Lane::Show, update_sub);
  t.add("delete_sub", {required("subId", String)}, Lane::Show, delete_sub);
}

}  // namespace orvi

// "list_audio_tracks", "create_audio_track", "update_audio_track", "delete_audio_track".
#include <algorithm>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "commands/lookup.hpp"
#include "model/ids.hpp"

namespace orvi {
namespace {

CommandResult list_audio_tracks(App& app, const Args&) {
  auto tracks = app.state->lock()->tracks;
  return json::to_compact(tracks);
}

CommandResult create_audio_track(App& app, const Args& args) {
  // The snapshot is taken before the track exists, so an undo removes it.
  snapshot_push(*app.state, *app.history);
  auto state = app.state->lock();
  // The id and the new track are created while the state lock is held.
  AudioTrack track = new_audio_track(generate_id("track"), args.need<std::string>("name"));
  state->tracks.push_back(track);
  state->item_order.push_back({track.id, "track"});
  // The lock is released before serialization; `track` is a local copy.
  state.unlock();
  return json::to_compact(track);
}

CommandResult update_audio_track(App& app, const Args& args) {
  // The snapshot is skipped only when `skipHistory` is explicitly true; when it is absent or
  // false, one is pushed.
  if (!args.get<bool>("skipHistory").value_or(false)) snapshot_push(*app.state, *app.history);
  const auto id = args.need<std::string>("trackId");
  auto state = app.state->lock();
  AudioTrack* t = find_by_id(state->tracks, id);
  if (!t) return fail(not_found<AudioTrack>(id));

  // `set` reads each key with its field's type and changes the field only when the key is present.
  auto set = [&](std::string_view key, auto& field) {
    using T = std::remove_reference_t<decltype(field)>;
    if (auto v = args.get<T>(key)) field = *v;
  };
  set("name", t->name);
  set("audioConnectionId", t->audioConnectionId);
  set("oscConnectionId", t->oscConnectionId);
  set("oscAddress", t->oscAddress);
  set("enabled", t->enabled);
  // Each sound parameter with a number member pointer is read under its own name into that field
  // of `sound`; entries without a number pointer are skipped here.
  for (const auto& p : SOUND_PARAMS) {
    if (p.number) set(p.name, t->sound.*p.number);
  }
  set("responseCurve", t->sound.responseCurve);
  set("color", t->color);
  set("oscMin", t->oscMin);
  set("oscMax", t->oscMax);
  set("collapsed", t->collapsed);
  // `t` points into the vector, so it is copied before the unlock and the copy is serialized.
  AudioTrack copy = *t;
  state.unlock();
  return json::to_compact(copy);
}

CommandResult delete_audio_track(App& app, const Args& args) {
  snapshot_push(*app.state, *app.history);
  const auto id = args.need<std::string>("trackId");
  auto state = app.state->lock();
  // An unknown id returns before the item order is touched.
  if (!erase_by_id(state->tracks, id)) return fail(not_found<AudioTrack>(id));
  // Patch mappings naming the track stay: they come back with an undo.
  std::erase_if(state->item_order, [&](const OrderEntry& e) { return e.id == id; });
  return json_null();
}

}  // namespace

void register_track_commands(CommandTable& t) {
  using enum ArgType;
  // Every track command runs on the show lane.
  t.add("list_audio_tracks", {}, Lane::Show, list_audio_tracks);
  t.add("create_audio_track", {required("name", String)}, Lane::Show, create_audio_track);
  t.add("update_audio_track",
        {required("trackId", String), optional("name", String), optional("audioConnectionId", String),
         optional("oscConnectionId", String), optional("oscAddress", String), optional("enabled", Bool),
         optional("gain", Number), optional("lowCutFreq", Number), optional("highCutFreq", Number),
         optional("gateThreshold", Number), optional("limiterThreshold", Number), optional("smoothRise", Number),
         optional("smoothFall", Number), optional("color", String), optional("responseCurve", String),
         optional("oscMin", Number), optional("oscMax", Number), optional("collapsed", Bool),
         optional("skipHistory", Bool)},
        Lane::Show, update_audio_track);
  t.add("delete_audio_track", {required("trackId", String)}, Lane::Show, delete_audio_track);
}

}  // namespace orvi

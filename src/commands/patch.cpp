// "list_patch_mappings", "create_patch_mapping", "update_patch_mapping",
// "delete_patch_mapping", "get_patch_for_parameter".
#include <algorithm>
#include <array>
#include <string_view>

#include "app/app.hpp"
#include "app/commands.hpp"
#include "commands/lookup.hpp"
#include "model/ids.hpp"
#include "model/sound_params.hpp"

namespace orvi {
namespace {

// Besides a track's sound parameters: a sub's value, and the two level
// names the page offers, which the processing loop only reports.
constexpr std::array<std::string_view, 3> kOtherPatchParameters = {"value", "rmsMin", "rmsMax"};

// A name is accepted when `find_sound_param` knows it or when it is one of the three extra names.
// For example, "rmsMin" passes and "foo" fails.
bool patchable(std::string_view name) {
  return find_sound_param(name) ||
         std::find(kOtherPatchParameters.begin(), kOtherPatchParameters.end(), name) != kOtherPatchParameters.end();
}

constexpr const char* kBadAddress = "DMX address must be between 1 and 512";

// Both ends are inclusive: 1 and 512 pass, while 0 and 513 fail, even though the argument type
// allows up to 65535.
bool valid_address(std::uint16_t a) { return a >= 1 && a <= 512; }

CommandResult list_patch_mappings(App& app, const Args&) {
  auto mappings = app.state->lock()->patch_mappings;
  return json::to_compact(mappings);
}

CommandResult create_patch_mapping(App& app, const Args& args) {
  // A missing address becomes 1, so the check always sees a value; an explicit 0 is still refused.
  const auto address = args.get<std::uint16_t>("dmxAddress").value_or(1);
  if (!valid_address(address)) return fail(kBadAddress);
  const auto parameter = args.need<std::string>("parameter");
  // Both checks run before the snapshot, so a refused create leaves no undo entry.
  if (!patchable(parameter)) return fail("Invalid parameter: " + parameter);
  snapshot_push(*app.state, *app.history);

  PatchMapping m;
  m.id = generate_id("patch");
  // The track id is stored as given and is not checked against the existing tracks.
  m.trackId = args.need<std::string>("trackId");
  m.parameter = parameter;
  // Absent optional fields get fixed fallbacks: an empty connection id, input type "dmx" and CC 0.
  m.dmxConnectionId = args.get<std::string>("dmxConnectionId").value_or("");
  m.dmxAddress = address;
  m.valueAtDmx0 = args.need<double>("valueAtDmx0");
  m.valueAtDmx255 = args.need<double>("valueAtDmx255");
  m.inputType = args.get<std::string>("inputType").value_or("dmx");
  m.midiConnectionId = args.get<std::string>("midiConnectionId").value_or("");
  m.midiCc = args.get<std::uint8_t>("midiCc").value_or(0);
  // The lock is held only for the push; the reply is serialized from the local `m`.
  app.state->lock()->patch_mappings.push_back(m);
  return json::to_compact(m);
}

CommandResult update_patch_mapping(App& app, const Args& args) {
  // The snapshot is taken before this function takes the state lock below.
  snapshot_push(*app.state, *app.history);
  const auto id = args.need<std::string>("mappingId");
  // The lock stays held until return, so it also covers serialization of `*m`, which points into
  // the vector.
  auto state = app.state->lock();
  PatchMapping* m = find_by_id(state->patch_mappings, id);
  if (!m) return fail(not_found<PatchMapping>(id));
  // Check the whole call first: a refused update changes no member.
  auto address = args.get<std::uint16_t>("dmxAddress");
  // The address is validated before any assignment, so an out-of-range address leaves every member
  // as it was.
  if (address && !valid_address(*address)) return fail(kBadAddress);

  // Only these fields can change; the track id and the parameter stay fixed once the mapping is
  // created.
  if (auto v = args.get<std::string>("dmxConnectionId")) m->dmxConnectionId = *v;
  if (address) m->dmxAddress = *address;
  if (auto v = args.get<double>("valueAtDmx0")) m->valueAtDmx0 = *v;
  if (auto v = args.get<double>("valueAtDmx255")) m->valueAtDmx255 = *v;
  if (auto v = args.get<std::string>("inputType")) m->inputType = *v;
  if (auto v = args.get<std::string>("midiConnectionId")) m->midiConnectionId = *v;
  if (auto v = args.get<std::uint8_t>("midiCc")) m->midiCc = *v;
  return json::to_compact(*m);
}

CommandResult delete_patch_mapping(App& app, const Args& args) {
  snapshot_push(*app.state, *app.history);
  const auto id = args.need<std::string>("mappingId");
  auto state = app.state->lock();
  // An unknown id reports not found; otherwise the mapping is gone and the reply is JSON null.
  if (!erase_by_id(state->patch_mappings, id)) return fail(not_found<PatchMapping>(id));
  return json_null();
}

CommandResult get_patch_for_parameter(App& app, const Args& args) {
  const auto track = args.need<std::string>("trackId");
  const auto parameter = args.need<std::string>("parameter");
  auto state = app.state->lock();
  // The search is linear in vector order. If several mappings share the track and parameter, only
  // the earliest is returned; if none match, the reply is JSON null.
  for (const auto& m : state->patch_mappings) {
    if (m.trackId == track && m.parameter == parameter) return json::to_compact(m);
  }
  return json_null();
}

}  // namespace

void register_patch_commands(CommandTable& t) {
  using enum ArgType;
  // Every patch command runs on the show lane, like the other show-data commands.
  t.add("list_patch_mappings", {}, Lane::Show, list_patch_mappings);
  t.add("create_patch_mapping",
        {required("trackId", String), required("parameter", String), optional("dmxConnectionId", String),
         optional("dmxAddress", U16), required("valueAtDmx0", Number), required("valueAtDmx255", Number),
         optional("inputType", String), optional("midiConnectionId", String), optional("midiCc", U8)},
        Lane::Show, create_patch_mapping);
  t.add("update_patch_mapping",
        {required("mappingId", String), optional("dmxConnectionId", String), optional("dmxAddress", U16),
         optional("valueAtDmx0", Number), optional("valueAtDmx255", Number), optional("inputType", String),
         optional("midiConnectionId", String), optional("midiCc", U8)},
        Lane::Show, update_patch_mapping);
  t.add("delete_patch_mapping", {required("mappingId", String)}, Lane::Show, delete_patch_mapping);
  t.add("get_patch_for_parameter", {required("trackId", String), required("parameter", String)}, Lane::Show,
        get_patch_for_parameter);
}

}  // namespace orvi

// The patch mapping commands.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

// The DMX address is checked before the parameter, so a request wrong in both reports the address.
// A refused create adds no undo step and an accepted one adds one.
TEST(PatchCommands, CreateChecksAddressThenParameterBeforeAnySnapshot) {
  TestApp t;
  const std::string base = R"("trackId":"track_1","valueAtDmx0":0,"valueAtDmx255":2)";
  struct Case {
    std::string extra;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"("parameter":"gain","dmxAddress":0)", "DMX address must be between 1 and 512"},
      {R"("parameter":"gain","dmxAddress":513)", "DMX address must be between 1 and 512"},
      {R"("parameter":"Gain")", "Invalid parameter: Gain"},
      {R"("parameter":"Gain","dmxAddress":0)", "DMX address must be between 1 and 512"},
      {R"("parameter":"gain","dmxAddress":512)", ""},
      {R"("parameter":"rmsMax")", ""},
  };
  for (const auto& c : cases) {
    const auto before = t.undo_size();
    auto r = t.call("create_patch_mapping", "{" + base + "," + c.extra + "}");
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.extra << r.error();
      EXPECT_EQ(t.undo_size(), before + 1);
    } else {
      ASSERT_FALSE(r.ok()) << c.extra;
      EXPECT_EQ(r.error(), c.error);
      EXPECT_EQ(t.undo_size(), before);
    }
  }
  // Omitted fields take their defaults: address 1, inputType "dmx", an empty MIDI connection, CC
  // 0, and an id that begins with "patch_".
  auto m = answer_as<PatchMapping>(t.call("create_patch_mapping", "{" + base + R"(,"parameter":"value"})"));
  EXPECT_EQ(m.dmxAddress, 1);
  EXPECT_EQ(m.inputType, "dmx");
  EXPECT_EQ(m.midiConnectionId, "");
  EXPECT_EQ(m.midiCc, 0);
  EXPECT_EQ(m.id.rfind("patch_", 0), 0u);
  // A CC of 256 exceeds one byte and address 70000 exceeds 512, and each is refused.
  EXPECT_FALSE(t.call("create_patch_mapping", "{" + base + R"(,"parameter":"gain","midiCc":256})").ok());
  EXPECT_FALSE(t.call("create_patch_mapping", "{" + base + R"(,"parameter":"gain","dmxAddress":70000})").ok());
}

// A refused update still adds its undo step, which shows the snapshot is taken before validation.
// The mapping stays unchanged, including the dmxConnectionId sent with the bad address.
TEST(PatchCommands, RefusedUpdateChangesNoMemberButKeepsItsSnapshot) {
  TestApp t;
  auto m = answer_as<PatchMapping>(t.call(
      "create_patch_mapping",
      R"({"trackId":"t","parameter":"gain","dmxConnectionId":"dmx_a","valueAtDmx0":0,"valueAtDmx255":1})"));
  const auto before = t.undo_size();
  auto r = t.call("update_patch_mapping",
                  R"({"mappingId":)" + json::quote(m.id) + R"(,"dmxConnectionId":"dmx_b","dmxAddress":600})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "DMX address must be between 1 and 512");
  EXPECT_EQ(t.undo_size(), before + 1);
  EXPECT_EQ(t.app().state->lock()->patch_mappings[0], m);

  // A MIDI CC of 200 is accepted, and inputType "midi" is taken along with the DMX address.
  auto u = answer_as<PatchMapping>(t.call(
      "update_patch_mapping", R"({"mappingId":)" + json::quote(m.id) + R"(,"dmxAddress":12,"inputType":"midi","midiCc":200})"));
  EXPECT_EQ(u.dmxAddress, 12);
  EXPECT_EQ(u.midiCc, 200);
  EXPECT_EQ(u.parameter, "gain");
  // trackId and parameter are fixed at creation; such keys are ignored.
  u = answer_as<PatchMapping>(t.call("update_patch_mapping", R"({"mappingId":)" + json::quote(m.id) + R"(,"parameter":"value"})"));
  EXPECT_EQ(u.parameter, "gain");
}

// get_patch_for_parameter answers the first mapping in list order for the track and parameter, and
// null when none matches.
TEST(PatchCommands, LookupsAndFailedLookups) {
  TestApp t;
  const std::string base = R"("trackId":"t","parameter":"gain","valueAtDmx0":0,"valueAtDmx255":1)";
  auto first = answer_as<PatchMapping>(t.call("create_patch_mapping", "{" + base + R"(,"dmxAddress":1})"));
  answer_as<PatchMapping>(t.call("create_patch_mapping", "{" + base + R"(,"dmxAddress":2})"));
  EXPECT_EQ(answer_as<PatchMapping>(t.call("get_patch_for_parameter", R"({"trackId":"t","parameter":"gain"})")), first);
  EXPECT_EQ(*t.call("get_patch_for_parameter", R"({"trackId":"t","parameter":"value"})"), "null");

  // After the undo, the redo stack holds one step. A failed update or delete still pushes a
  // snapshot, so the undo stack grows and the redo stack empties.
  ASSERT_EQ(*t.call("undo_action"), "true");
  for (const char* command : {"update_patch_mapping", "delete_patch_mapping"}) {
    const auto before = t.undo_size();
    auto r = t.call(command, R"({"mappingId":"nope"})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Patch mapping 'nope' not found");
    EXPECT_EQ(t.undo_size(), before + 1);
    EXPECT_EQ(t.redo_size(), 0u);
  }
  ASSERT_EQ(*t.call("delete_patch_mapping", R"({"mappingId":)" + json::quote(first.id) + "}"), "null");
  // Once deleted, the mapping is gone, so a second delete fails its lookup.
  EXPECT_FALSE(t.call("delete_patch_mapping", R"({"mappingId":)" + json::quote(first.id) + "}").ok());
}

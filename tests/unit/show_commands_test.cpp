// Sub, patch mapping, OSC connection, item order and undo/redo commands.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using orvi::test::TestApp;

namespace {

// Checks that a command answered without error, printing the error if not, and parses its JSON
// answer into R.
template <class R>
R read(const Expected<std::string>& answer) {
  EXPECT_TRUE(answer.ok()) << answer.error();
  return json::read_text<R>(answer.value()).value();
}

// Wraps an id in double quotes so it can be spliced into hand-built JSON; nothing is escaped, so
// it only fits ids without quotes or backslashes.
std::string q(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// A new sub equals new_sub's defaults under its fresh id, is appended to item_order as a "sub"
// entry, and costs one undo step.
TEST(SubCommands, CreateAppendsSubAndOrderEntry) {
  TestApp t;
  EXPECT_EQ(*t.call("list_subs"), "[]");
  auto s = read<Sub>(t.call("create_sub", R"({"name":"Strobe"})"));
  EXPECT_EQ(s, new_sub(s.id, "Strobe"));
  // rfind with position 0 can only match at the start, so this is a prefix check for "sub_".
  EXPECT_EQ(s.id.rfind("sub_", 0), 0u);
  EXPECT_EQ(t.app().state->lock()->item_order.back(), (OrderEntry{s.id, "sub"}));
  EXPECT_EQ(t.undo_size(), 1u);
}

// The rows run in order on one sub, so a row that stores no new value expects what the row before
// stored: the null row keeps 0.5. Values are clamped to 0..1, so 1.7 gives 1.0 and -0.2 gives 0.0.
// In these rows only updates carrying just value, or value with skipHistory, add no snapshot;
// skipHistory beside a name still adds one, and so does a null value.
TEST(SubCommands, ValueIsClampedAndOnlyValueUpdatesSkipTheSnapshot) {
  TestApp t;
  auto s = read<Sub>(t.call("create_sub", R"({"name":"A"})"));
  struct Case {
    std::string extra;  // keys after subId
    // The sub's value after the call, as read from its answer.
    double stored_value;
    // Change in undo stack size caused by the call.
    int undo_delta;
  } cases[] = {
      {R"("value":1.7)", 1.0, 0},
      {R"("value":-0.2)", 0.0, 0},
      {R"("value":0.25)", 0.25, 0},
      {R"("value":0.5,"name":"B")", 0.5, 1},
      {R"("value":null)", 0.5, 1},
      {R"("skipHistory":true,"name":"C")", 0.5, 1},
      {R"("oscMin":10,"oscMax":2)", 0.5, 1},
      {R"("value":0.75,"skipHistory":true)", 0.75, 0},
  };
  for (const auto& c : cases) {
    const auto before = t.undo_size();
    auto u = read<Sub>(t.call("update_sub", R"({"subId":)" + q(s.id) + "," + c.extra + "}"));
    EXPECT_EQ(u.value, c.stored_value) << c.extra;
    EXPECT_EQ(static_cast<int>(t.undo_size() - before), c.undo_delta) << c.extra;
  }
  // oscMin 10 above oscMax 2 is stored as sent, neither swapped nor refused, and the name is the
  // last one set, "C".
  auto subs = read<std::vector<Sub>>(t.call("list_subs"));
  ASSERT_EQ(subs.size(), 1u);
  const Sub& u = subs[0];
  EXPECT_EQ(u.oscMin, 10.0);
  EXPECT_EQ(u.oscMax, 2.0);
  EXPECT_EQ(u.name, "C");
}

// Each command reports a missing sub with the same error, but only the value-only update fails
// before snapshotting; the others push a snapshot first, which also empties redo.
TEST(SubCommands, MissingSubs) {
  TestApp t;
  // Leaves one step on redo so that a pushed snapshot can be seen clearing it.
  ASSERT_TRUE(t.call("push_history_snapshot").ok());
  ASSERT_EQ(*t.call("undo_action"), "true");  // something on redo
  struct Case {
    std::string command, args;
    int undo_delta;
  } cases[] = {
      {"update_sub", R"({"subId":"nope","value":0.5})", 0},
      {"update_sub", R"({"subId":"nope","name":"x"})", 1},
      {"delete_sub", R"({"subId":"nope"})", 1},
  };
  for (const auto& c : cases) {
    const auto undo = t.undo_size(), redo = t.redo_size();
    auto r = t.call(c.command, c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Sub 'nope' not found");
    EXPECT_EQ(static_cast<int>(t.undo_size() - undo), c.undo_delta) << c.args;
    // Where a snapshot was pushed redo must be empty; otherwise the step made above must still be
    // there.
    EXPECT_EQ(t.redo_size(), c.undo_delta ? 0u : redo) << c.args;
  }
}

// Deleting answers null and removes the sub's order entry with it; one undo brings back both the
// sub and the entry.
TEST(SubCommands, DeleteRemovesOrderEntriesAndUndoBringsItBack) {
  TestApp t;
  auto s = read<Sub>(t.call("create_sub", R"({"name":"A"})"));
  ASSERT_EQ(*t.call("delete_sub", R"({"subId":)" + q(s.id) + "}"), "null");
  EXPECT_TRUE(t.app().state->lock()->item_order.empty());
  ASSERT_EQ(*t.call("undo_action"), "true");
  EXPECT_EQ(t.app().state->lock()->subs.size(), 1u);
  EXPECT_EQ(t.app().state->lock()->item_order.size(), 1u);
}

// Failed validation adds no snapshot and success adds one. The address is checked first, so "Gain"
// with address 0 reports the address. Parameter names are case-sensitive, 512 is accepted, and an
// absent address is accepted.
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
  // With no address or input fields given, the mapping defaults to DMX input on address 1, with no
  // MIDI connection and CC 0.
  auto m = read<PatchMapping>(t.call("create_patch_mapping", "{" + base + R"(,"parameter":"value"})"));
  EXPECT_EQ(m.dmxAddress, 1);
  EXPECT_EQ(m.inputType, "dmx");
  EXPECT_EQ(m.midiConnectionId, "");
  EXPECT_EQ(m.midiCc, 0);
  EXPECT_EQ(m.id.rfind("patch_", 0), 0u);
  // A CC of 256 and an address of 70000 are refused at creation too.
  EXPECT_FALSE(t.call("create_patch_mapping", "{" + base + R"(,"parameter":"gain","midiCc":256})").ok());
  EXPECT_FALSE(t.call("create_patch_mapping", "{" + base + R"(,"parameter":"gain","dmxAddress":70000})").ok());
}

// A refused update still pushes its snapshot, yet applies no field, not even dmxConnectionId,
// which precedes the bad address in the JSON.
TEST(PatchCommands, RefusedUpdateChangesNoMemberButKeepsItsSnapshot) {
  TestApp t;
  auto m = read<PatchMapping>(t.call(
      "create_patch_mapping",
      R"({"trackId":"t","parameter":"gain","dmxConnectionId":"dmx_a","valueAtDmx0":0,"valueAtDmx255":1})"));
  const auto before = t.undo_size();
  auto r = t.call("update_patch_mapping",
                  R"({"mappingId":)" + q(m.id) + R"(,"dmxConnectionId":"dmx_b","dmxAddress":600})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "DMX address must be between 1 and 512");
  EXPECT_EQ(t.undo_size(), before + 1);
  // Comparing the whole stored mapping with the created one shows no field changed.
  EXPECT_EQ(t.app().state->lock()->patch_mappings[0], m);

  // Valid values replace address, input type and CC, while the parameter stays as created.
  auto u = read<PatchMapping>(t.call(
      "update_patch_mapping", R"({"mappingId":)" + q(m.id) + R"(,"dmxAddress":12,"inputType":"midi","midiCc":200})"));
  EXPECT_EQ(u.dmxAddress, 12);
  EXPECT_EQ(u.midiCc, 200);
  EXPECT_EQ(u.parameter, "gain");
  // trackId and parameter are fixed at creation; such keys are ignored.
  u = read<PatchMapping>(t.call("update_patch_mapping", R"({"mappingId":)" + q(m.id) + R"(,"parameter":"value"})"));
  EXPECT_EQ(u.parameter, "gain");
}

// Both mappings share track "t" and "gain"; the lookup answers the first one created, and "null"
// when none matches.
TEST(PatchCommands, LookupsAndFailedLookups) {
  TestApp t;
  const std::string base = R"("trackId":"t","parameter":"gain","valueAtDmx0":0,"valueAtDmx255":1)";
  auto first = read<PatchMapping>(t.call("create_patch_mapping", "{" + base + R"(,"dmxAddress":1})"));
  read<PatchMapping>(t.call("create_patch_mapping", "{" + base + R"(,"dmxAddress":2})"));
  EXPECT_EQ(read<PatchMapping>(t.call("get_patch_for_parameter", R"({"trackId":"t","parameter":"gain"})")), first);
  EXPECT_EQ(*t.call("get_patch_for_parameter", R"({"trackId":"t","parameter":"value"})"), "null");

  // Undoing the second create puts a step on redo. Unlike a missing sub's value update, a missing
  // mapping's update or delete pushes a snapshot first and so clears redo.
  ASSERT_EQ(*t.call("undo_action"), "true");
  for (const char* command : {"update_patch_mapping", "delete_patch_mapping"}) {
    const auto before = t.undo_size();
    auto r = t.call(command, R"({"mappingId":"nope"})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Patch mapping 'nope' not found");
    EXPECT_EQ(t.undo_size(), before + 1);
    EXPECT_EQ(t.redo_size(), 0u);
  }
  ASSERT_EQ(*t.call("delete_patch_mapping", R"({"mappingId":)" + q(first.id) + "}"), "null");
  // The mapping is gone, so a second delete fails.
  EXPECT_FALSE(t.call("delete_patch_mapping", R"({"mappingId":)" + q(first.id) + "}").ok());
}

// Colours come from a palette indexed by how many connections exist: the second gets the next
// colour and the ninth the first again. Creating pushes no undo step.
TEST(OscCommands, DefaultsAndPaletteByCount) {
  TestApp t;
  EXPECT_EQ(*t.call("list_osc_connections"), "[]");
  std::vector<OscConnection> made;
  for (int i = 0; i < 9; ++i) made.push_back(read<OscConnection>(t.call("create_osc_connection", R"({"name":"o"})")));
  EXPECT_EQ(made[0].color, "#667eea");
  EXPECT_EQ(made[0].adapter, "0.0.0.0");
  EXPECT_EQ(made[0].targetIp, "127.0.0.1");
  EXPECT_EQ(made[0].port, 8000);
  EXPECT_EQ(made[1].color, "#a78bfa");
  EXPECT_EQ(made[8].color, "#667eea");
  EXPECT_EQ(t.undo_size(), 0u);

  TestApp u;
  for (int i = 0; i < 3; ++i) made[i] = read<OscConnection>(u.call("create_osc_connection", R"({"name":"o"})"));
  // With two connections left, the new one takes the colour for a count of two rather than the
  // deleted one's colour.
  ASSERT_EQ(*u.call("delete_osc_connection", R"({"connectionId":)" + q(made[0].id) + "}"), "null");
  EXPECT_EQ(read<OscConnection>(u.call("create_osc_connection", R"({"name":"n"})")).color, "#f472b6");
}

TEST(OscCommands, UpdateRules) {
  TestApp t;
  auto c = read<OscConnection>(t.call("create_osc_connection", R"({"name":"o"})"));
  const std::string id = R"({"connectionId":)" + q(c.id);
  // Ports that are too large, quoted, fractional or negative are refused with an error naming
  // `port`.
  for (const char* bad : {R"(,"port":70000})", R"(,"port":"8000"})", R"(,"port":80.5})", R"(,"port":-1})"}) {
    auto r = t.call("update_osc_connection", id + bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().find("`port`"), std::string::npos);
  }
  // Port 0 and an empty target IP are accepted, while the colour key is ignored and the palette
  // colour kept.
  auto u = read<OscConnection>(t.call("update_osc_connection", id + R"(,"port":0,"targetIp":"","color":"#000"})"));
  EXPECT_EQ(u.port, 0);
  EXPECT_EQ(u.targetIp, "");
  EXPECT_EQ(u.color, c.color);
  for (const char* command : {"update_osc_connection", "delete_osc_connection"}) {
    auto r = t.call(command, R"({"connectionId":"nope"})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OSC connection 'nope' not found");
  }
}

// Reorder stores the list verbatim, including an unknown id and item type, and get_item_order
// answers the same JSON text.
TEST(OrderAndHistoryCommands, ReorderStoresWhatItIsGiven) {
  TestApp t;
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":false,"canRedo":false})");
  auto track = read<AudioTrack>(t.call("create_audio_track", R"({"name":"T"})"));
  auto sub = read<Sub>(t.call("create_sub", R"({"name":"S"})"));
  const std::string order = R"([{"id":")" + sub.id + R"(","itemType":"sub"},{"id":"ghost","itemType":"lamp"},)" +
                            R"({"id":")" + track.id + R"(","itemType":"track"}])";
  ASSERT_EQ(*t.call("reorder_items", R"({"newOrder":)" + order + "}"), "null");
  EXPECT_EQ(*t.call("get_item_order"), order);
  ASSERT_EQ(*t.call("undo_action"), "true");
  // Undo restores the creation order, in which the track came first.
  EXPECT_EQ(t.app().state->lock()->item_order.front().id, track.id);
  ASSERT_EQ(*t.call("redo_action"), "true");
  EXPECT_EQ(*t.call("get_item_order"), order);
  // An empty order is accepted and stored as is.
  ASSERT_EQ(*t.call("reorder_items", R"({"newOrder":[]})"), "null");
  EXPECT_EQ(*t.call("get_item_order"), "[]");

  // A missing newOrder, an entry without itemType or an object instead of an array is refused and
  // pushes no snapshot.
  const auto before = t.undo_size();
  for (const char* bad : {R"({})", R"({"newOrder":[{"id":"x"}]})", R"({"newOrder":{"id":"x","itemType":"sub"}})"}) {
    EXPECT_FALSE(t.call("reorder_items", bad).ok()) << bad;
  }
  EXPECT_EQ(t.undo_size(), before);
}

// undo_action and redo_action answer "false" when there is no step to move and "true" after moving
// one.
TEST(OrderAndHistoryCommands, HistoryStateFollowsPushesUndoAndRedo) {
  TestApp t;
  EXPECT_EQ(*t.call("undo_action"), "false");
  EXPECT_EQ(*t.call("redo_action"), "false");
  ASSERT_EQ(*t.call("push_history_snapshot"), "null");
  ASSERT_EQ(*t.call("push_history_snapshot"), "null");
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":true,"canRedo":false})");
  EXPECT_EQ(*t.call("undo_action"), "true");  // identical data, still a step
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":true,"canRedo":true})");
  // A new snapshot after an undo empties redo again.
  ASSERT_EQ(*t.call("push_history_snapshot"), "null");
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":true,"canRedo":false})");
}

// "list_subs", "create_sub", "update_sub", "delete_sub".
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

TEST(SubCommands, CreateAppendsSubAndOrderEntry) {
  TestApp t;
  EXPECT_EQ(*t.call("list_subs"), "[]");
  auto s = answer_as<Sub>(t.call("create_sub", R"({"name":"Strobe"})"));
  EXPECT_EQ(s, new_sub(s.id, "Strobe"));
  // The call rfind(prefix, 0) returns 0 only when the id starts with "sub_".
  EXPECT_EQ(s.id.rfind("sub_", 0), 0u);
  EXPECT_EQ(t.app().state->lock()->item_order.back(), (OrderEntry{s.id, "sub"}));
  // One create pushes exactly one undo snapshot.
  EXPECT_EQ(t.undo_size(), 1u);
}

// The cases run in order on the same sub, so a case that leaves the value alone expects the
// previous one's value; the null case, for example, keeps the 0.5 set just before it.
TEST(SubCommands, ValueIsClampedAndOnlyValueUpdatesSkipTheSnapshot) {
  TestApp t;
  auto s = answer_as<Sub>(t.call("create_sub", R"({"name":"A"})"));
  struct Case {
    std::string extra;  // keys after subId
    double stored_value;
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
  // Only a value-only update, with or without skipHistory true, skips the snapshot; adding a name,
  // sending a null value, or sending skipHistory with a name still pushes one.
  for (const auto& c : cases) {
    const auto before = t.undo_size();
    auto u = answer_as<Sub>(t.call("update_sub", R"({"subId":)" + json::quote(s.id) + "," + c.extra + "}"));
    EXPECT_EQ(u.value, c.stored_value) << c.extra;
    EXPECT_EQ(static_cast<int>(t.undo_size() - before), c.undo_delta) << c.extra;
  }
  auto subs = answer_as<std::vector<Sub>>(t.call("list_subs"));
  ASSERT_EQ(subs.size(), 1u);
  const Sub& u = subs[0];
  // An oscMin above oscMax is stored as given, neither swapped nor clamped.
  EXPECT_EQ(u.oscMin, 10.0);
  EXPECT_EQ(u.oscMax, 2.0);
  // The name comes from the skipHistory case, since later cases never set one.
  EXPECT_EQ(u.name, "C");
}

TEST(SubCommands, MissingSubs) {
  TestApp t;
  // A push followed by an undo leaves one entry on redo, so each case shows whether the failing
  // command cleared it.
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
    // A failing call still pushes a snapshot unless it is a value-only update.
    EXPECT_EQ(static_cast<int>(t.undo_size() - undo), c.undo_delta) << c.args;
    // A pushed snapshot empties redo; otherwise redo keeps its entry.
    EXPECT_EQ(t.redo_size(), c.undo_delta ? 0u : redo) << c.args;
  }
}

TEST(SubCommands, DeleteRemovesOrderEntriesAndUndoBringsItBack) {
  TestApp t;
  auto s = answer_as<Sub>(t.call("create_sub", R"({"name":"A"})"));
  // A delete answers JSON null.
  ASSERT_EQ(*t.call("delete_sub", R"({"subId":)" + json::quote(s.id) + "}"), "null");
  EXPECT_TRUE(t.app().state->lock()->item_order.empty());
  ASSERT_EQ(*t.call("undo_action"), "true");
  EXPECT_EQ(t.app().state->lock()->subs.size(), 1u);
  EXPECT_EQ(t.app().state->lock()->item_order.size(), 1u);
}

// Item order and undo/redo commands.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

// reorder_items stores the list exactly as given, including an entry that names no item. Each
// accepted reorder adds an undo step, so undo restores the earlier order, where the track, created
// first, leads.
TEST(OrderAndHistoryCommands, ReorderStoresWhatItIsGiven) {
  TestApp t;
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":false,"canRedo":false})");
  auto track = answer_as<AudioTrack>(t.call("create_audio_track", R"({"name":"T"})"));
  auto sub = answer_as<Sub>(t.call("create_sub", R"({"name":"S"})"));
  const std::string order = R"([{"id":")" + sub.id + R"(","itemType":"sub"},{"id":"ghost","itemType":"lamp"},)" +
                            R"({"id":")" + track.id + R"(","itemType":"track"}])";
  ASSERT_EQ(*t.call("reorder_items", R"({"newOrder":)" + order + "}"), "null");
  EXPECT_EQ(*t.call("get_item_order"), order);
  ASSERT_EQ(*t.call("undo_action"), "true");
  EXPECT_EQ(t.app().state->lock()->item_order.front().id, track.id);
  ASSERT_EQ(*t.call("redo_action"), "true");
  EXPECT_EQ(*t.call("get_item_order"), order);
  ASSERT_EQ(*t.call("reorder_items", R"({"newOrder":[]})"), "null");
  EXPECT_EQ(*t.call("get_item_order"), "[]");

  const auto before = t.undo_size();
  // A missing newOrder, an entry without itemType, and an object in place of an array are each
  // refused before any snapshot, so the undo stack keeps its size.
  for (const char* bad : {R"({})", R"({"newOrder":[{"id":"x"}]})", R"({"newOrder":{"id":"x","itemType":"sub"}})"}) {
    EXPECT_FALSE(t.call("reorder_items", bad).ok()) << bad;
  }
  EXPECT_EQ(t.undo_size(), before);
}

// Undo and redo answer "false" when their stack is empty. push_history_snapshot adds a step even
// when nothing changed, and a later push empties the redo stack again.
TEST(OrderAndHistoryCommands, HistoryStateFollowsPushesUndoAndRedo) {
  TestApp t;
  EXPECT_EQ(*t.call("undo_action"), "false");
  EXPECT_EQ(*t.call("redo_action"), "false");
  ASSERT_EQ(*t.call("push_history_snapshot"), "null");
  ASSERT_EQ(*t.call("push_history_snapshot"), "null");
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":true,"canRedo":false})");
  EXPECT_EQ(*t.call("undo_action"), "true");  // identical data, still a step
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":true,"canRedo":true})");
  ASSERT_EQ(*t.call("push_history_snapshot"), "null");
  EXPECT_EQ(*t.call("get_history_state"), R"({"canUndo":true,"canRedo":false})");
}

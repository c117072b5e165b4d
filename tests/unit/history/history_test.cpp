/*
 * Tests the undo history, which is a capped stack of show snapshots, along with the undo and redo
 * calls that move snapshots between the state and its two stacks. It also tests id generation
 * under many threads. Each history test builds its own AppState and History, each behind a Mutex,
 * and calls snapshot_push just before an edit, so that every undo returns the state as it was
 * before that edit.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "history/history.hpp"
#include "model/ids.hpp"

using namespace orvi;

namespace {
HistorySnapshot snap_with_track(const std::string& id) {
  HistorySnapshot s;
  s.tracks.push_back(new_audio_track(id, id));
  return s;
}
}  // namespace

TEST(History, KeepsFiftyDroppingTheOldest) {
  History h;
  // 51 pushes (t0 to t50) go over the cap of 50, so t0 is dropped and t1 is at the front; one more
  // push drops t1 and leaves t2 at the front.
  for (int i = 0; i < 51; ++i) h.push(snap_with_track("t" + std::to_string(i)));
  ASSERT_EQ(h.undo_stack.size(), 50u);
  EXPECT_EQ(h.undo_stack.front().tracks[0].id, "t1");
  h.push(snap_with_track("t51"));
  EXPECT_EQ(h.undo_stack.front().tracks[0].id, "t2");
}

TEST(History, UndoRedoRestoreTheFourLists) {
  Mutex<AppState> state;
  Mutex<History> history;
  auto edit = [&](const std::string& id) {
    // The snapshot is taken before the lists change, so undoing this edit removes exactly what the
    // four lines below add.
    snapshot_push(state, history);
    auto s = state.lock();
    s->tracks.push_back(new_audio_track(id, id));
    s->subs.push_back(new_sub("s" + id, "x"));
    s->patch_mappings.push_back({"p" + id, id, "gain", "", 1, 0, 1, "dmx", "", 0});
    s->item_order.push_back({id, "track"});
  };
  edit("a");
  edit("b");
  const HistorySnapshot after_two = take_snapshot(*state.lock());

  EXPECT_TRUE(undo(state, history));
  EXPECT_TRUE(undo(state, history));
  EXPECT_TRUE(state.lock()->tracks.empty());
  // Both edits are already undone, so the undo stack is empty and undo returns false.
  EXPECT_FALSE(undo(state, history));  // empty: nothing changes
  EXPECT_EQ(history.lock()->redo_stack.size(), 2u);
  EXPECT_TRUE(redo(state, history));
  EXPECT_TRUE(redo(state, history));
  // Two redos give back the state taken after both edits, all four lists included.
  EXPECT_EQ(take_snapshot(*state.lock()), after_two);
  EXPECT_FALSE(redo(state, history));
}

TEST(History, PushClearsRedoAndEmptyUndoChangesNothing) {
  Mutex<AppState> state;
  Mutex<History> history;
  state.lock()->settings.theme = "light";
  EXPECT_FALSE(undo(state, history));
  EXPECT_TRUE(history.lock()->undo_stack.empty());
  EXPECT_TRUE(history.lock()->redo_stack.empty());

  snapshot_push(state, history);
  state.lock()->tracks.push_back(new_audio_track("x", "x"));
  ASSERT_TRUE(undo(state, history));
  // A push made after an undo empties the redo stack, so the redo that follows has nothing to
  // restore.
  snapshot_push(state, history);
  EXPECT_FALSE(redo(state, history));
  EXPECT_EQ(state.lock()->settings.theme, "light");  // undo touches show data only
}

TEST(Ids, UniqueAcrossThreadsAndWellFormed) {
  constexpr int kThreads = 8, kPerThread = 10000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(generate_id("audio_out"));
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  // The prefix is followed only by digits, at least four of them, since the pattern asks for one
  // or more digits and then three or more.
  const std::regex form("^audio_out_[0-9]+[0-9]{3,}$");
  for (const auto& list : made) {
    for (const auto& id : list) {
      EXPECT_TRUE(std::regex_match(id, form)) << id;
      all.insert(id);
    }
  }
  // Across 80000 ids, the set reaches that size only if no id repeats.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

/*
 * Drives the audio track commands through TestApp, reading each answer back as an AudioTrack and
 * checking the shared state's tracks, item_order and patch_mappings alongside the undo and redo
 * stacks. The cases pin down which calls push an undo snapshot: a failed lookup can still push
 * one, and skipHistory true suppresses it. The last test relies on a failed delete's snapshot
 * sitting on top of the real delete's, so two undos are needed to restore the track.
 */
#include <gtest/gtest.h>

#include <regex>

#include "json/record.hpp"
#include "model/show_records.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using orvi::test::TestApp;

namespace {
// The value() call throws when the text does not parse as a track, which fails the calling test.
AudioTrack parse_track(const std::string& text) { return json::read_text<AudioTrack>(text).value(); }
}  // namespace

TEST(TrackCommands, CreateGivesDefaultsIdAndOrderEntry) {
  TestApp t;
  EXPECT_EQ(*t.call("list_audio_tracks"), "[]");
  // An empty name is accepted and kept as is.
  auto a = parse_track(*t.call("create_audio_track", R"({"name":""})"));
  auto b = parse_track(*t.call("create_audio_track", R"({"name":"B"})"));
  // The id is "track_" followed by at least four digits, and two creates in a row still get
  // different ids.
  EXPECT_TRUE(std::regex_match(a.id, std::regex("^track_[0-9]+[0-9]{3,}$"))) << a.id;
  EXPECT_NE(a.id, b.id);
  AudioTrack expected = new_audio_track(a.id, "");
  EXPECT_EQ(a, expected);
  EXPECT_EQ(a.oscAddress, "/audio/level");
  EXPECT_EQ(a.sound.gain, 1.0);
  auto state = t.app().state->lock();
  ASSERT_EQ(state->item_order.size(), 2u);
  EXPECT_EQ(state->item_order[0], (OrderEntry{a.id, "track"}));
  // Each create pushes exactly one snapshot, so two creates leave two entries.
  EXPECT_EQ(t.app().history->lock()->undo_stack.size(), 2u);
}

TEST(TrackCommands, UpdateStoresValuesUncheckedAndNullKeeps) {
  TestApp t;
  auto a = parse_track(*t.call("create_audio_track", R"({"name":"A"})"));
  // Values go in unchecked: a negative gain, an unknown curve name and a low cut above the high
  // cut are all stored, and the unknown key is ignored.
  auto r = t.call("update_audio_track", R"({"trackId":")" + a.id +
                                            R"(","gain":-3,"responseCurve":"wobbly","oscConnectionId":"osc_1",)"
                                            R"("lowCutFreq":5000,"highCutFreq":100,"unknown":[1]})");
  ASSERT_TRUE(r.ok()) << r.error();
  auto u = parse_track(*r);
  EXPECT_EQ(u.sound.gain, -3.0);
  EXPECT_EQ(u.sound.responseCurve, "wobbly");
  EXPECT_EQ(u.sound.lowCutFreq, 5000.0);
  // A null field keeps the stored value, while an empty string below overwrites it.
  u = parse_track(*t.call("update_audio_track", R"({"trackId":")" + a.id + R"(","oscConnectionId":null})"));
  EXPECT_EQ(u.oscConnectionId, "osc_1");
  u = parse_track(*t.call("update_audio_track", R"({"trackId":")" + a.id + R"(","oscConnectionId":""})"));
  EXPECT_EQ(u.oscConnectionId, "");
  // An update naming only the track changes nothing and still answers the full track.
  u = parse_track(*t.call("update_audio_track", R"({"trackId":")" + a.id + R"("})"));
  EXPECT_EQ(u.sound.gain, -3.0);
}

TEST(TrackCommands, SnapshotRules) {
  TestApp t;
  auto a = parse_track(*t.call("create_audio_track", R"({"name":"A"})"));
  struct Case {
    std::string command, args;
    bool ok;
    // A null skipHistory counts as false, and a missing track still pushes a snapshot unless
    // skipHistory is true.
    int undo_delta;
  } cases[] = {
      {"update_audio_track", R"({"trackId":")" + a.id + R"(","gain":2,"skipHistory":true})", true, 0},
      {"update_audio_track", R"({"trackId":")" + a.id + R"(","gain":2,"skipHistory":false})", true, 1},
      {"update_audio_track", R"({"trackId":")" + a.id + R"(","gain":2,"skipHistory":null})", true, 1},
      {"update_audio_track", R"({"trackId":"nope","gain":2})", false, 1},
      {"update_audio_track", R"({"trackId":"nope","skipHistory":true})", false, 0},
      {"delete_audio_track", R"({"trackId":"nope"})", false, 1},
  };
  for (const auto& c : cases) {
    // Leave something on the redo stack, which a push must clear.
    ASSERT_TRUE(t.call("undo_action").ok());
    ASSERT_TRUE(t.call("redo_action").ok());
    const auto before = t.undo_size();
    auto r = t.call(c.command, c.args);
    EXPECT_EQ(r.ok(), c.ok) << c.args;
    if (!c.ok) {
      EXPECT_EQ(r.error(), "Track 'nope' not found");
    }
    // Only the cases that push a snapshot must also have emptied the redo stack.
    EXPECT_EQ(static_cast<int>(t.undo_size() - before), c.undo_delta) << c.args;
    if (c.undo_delta) {
      EXPECT_EQ(t.redo_size(), 0u) << c.args;
    }
  }
}

TEST(TrackCommands, DeleteRemovesOrderEntriesKeepsMappingsAndUndoRestores) {
  TestApp t;
  auto a = parse_track(*t.call("create_audio_track", R"({"name":"A"})"));
  auto b = parse_track(*t.call("create_audio_track", R"({"name":"B"})"));
  {
    auto s = t.app().state->lock();
    s->item_order.push_back({a.id, "sub"});  // any kind with that id goes
    // The mapping refers to the track being deleted, yet it survives the delete below.
    s->patch_mappings.push_back({"patch_1", a.id, "gain", "", 1, 0, 1, "dmx", "", 0});
  }
  ASSERT_EQ(*t.call("delete_audio_track", R"({"trackId":")" + a.id + R"("})"), "null");
  {
    auto s = t.app().state->lock();
    ASSERT_EQ(s->tracks.size(), 1u);
    EXPECT_EQ(s->tracks[0].id, b.id);
    // Both of a's entries, whatever their kind, are removed, leaving only b's.
    ASSERT_EQ(s->item_order.size(), 1u);
    EXPECT_EQ(s->patch_mappings.size(), 1u);
  }
  EXPECT_FALSE(t.call("delete_audio_track", R"({"trackId":")" + a.id + R"("})").ok());
  ASSERT_EQ(*t.call("undo_action"), "true");  // the failed delete's snapshot
  // The second undo reverts the real delete, so both tracks return.
  ASSERT_EQ(*t.call("undo_action"), "true");
  auto s = t.app().state->lock();
  EXPECT_EQ(s->tracks.size(), 2u);
  // Three entries: b's track entry plus a's track entry and its extra "sub" entry.
  EXPECT_EQ(s->item_order.size(), 3u);
}

/*
 * Exercises the Dispatcher through a TestApp. The tests check that version queries are answered
 * synchronously and that command names match exactly. They check that refused arguments leave
 * tracks and undo history untouched, that commands sent without waiting, from one or several
 * threads, take effect in arrival order, and that interleaved undo and redo lose no edit. Finally
 * they check that error texts quote only a bounded start of huge inputs.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/test_app.hpp"

using orvi::test::TestApp;

TEST(Dispatcher, VersionIsAnsweredAtOnceWhateverTheArguments) {
  TestApp t;
  std::string answer;
  bool replied = false;
  // dispatch returns whether the command was found; the check below relies on the reply callback
  // having already run by the time it returns.
  ASSERT_TRUE(t.dispatcher().dispatch("get_app_version", R"({"x":1})", [&](bool ok, std::string text) {
    replied = ok;
    answer = text;
  }));
  EXPECT_TRUE(replied);  // synchronously, without a task
  EXPECT_EQ(answer, "\"1.0.3\"");
}

TEST(Dispatcher, NamesMatchExactly) {
  TestApp t;
  for (const char* name : {"List_audio_tracks", "list_audio_tracks ", "nope", ""}) {
    // An unknown name makes dispatch return false without replying; through call, the same name
    // comes back as an error that quotes it.
    EXPECT_FALSE(t.dispatcher().dispatch(name, "{}", [](bool, std::string) { FAIL(); }));
    auto r = t.call(name);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(name), std::string::npos) << r.error();
  }
}

TEST(Dispatcher, ArgumentRefusalsChangeNothing) {
  TestApp t;
  auto track = t.call("create_audio_track", R"({"name":"Kick"})");
  ASSERT_TRUE(track.ok());
  // Takes the id as the text from offset 7 up to the next quote, which relies on the create answer
  // opening with the id field.
  const std::string id = track->substr(7, track->find('"', 7) - 7);
  const auto undo_before = t.undo_size();

  // Each case names the argument whose refusal must be quoted in backticks, together with the
  // command name.
  struct Case {
    std::string command, args, key;
  } cases[] = {
      {"create_audio_track", "{}", "name"},
      {"create_audio_track", R"({"name":null})", "name"},
      {"create_audio_track", R"({"name":5})", "name"},
      {"update_audio_track", R"({"gain":2})", "trackId"},
      {"update_audio_track", R"({"trackId":")" + id + R"(","gain":"2"})", "gain"},
      {"update_audio_track", R"({"trackId":")" + id + R"(","enabled":1})", "enabled"},
      {"update_audio_track", R"({"trackId":")" + id + R"(","skipHistory":"yes"})", "skipHistory"},
      {"delete_audio_track", R"({"trackId":7})", "trackId"},
  };
  for (const auto& c : cases) {
    auto r = t.call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.args;
    EXPECT_NE(r.error().find("`" + c.key + "`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
  }
  // No refused call may add an undo step, and the list must still hold exactly the first track's
  // answer.
  EXPECT_EQ(t.undo_size(), undo_before);
  auto list = t.call("list_audio_tracks");
  EXPECT_EQ(*list, "[" + *track + "]");
}

TEST(Dispatcher, ShowCommandsApplyInArrivalOrder) {
  TestApp t;
  auto track = t.call("create_audio_track", R"({"name":"Kick"})");
  const std::string id = track->substr(7, track->find('"', 7) - 7);
  // Fire 1000 updates without waiting; the last one sent must win.
  std::atomic<int> answered{0};
  // invoke does not wait, so all 1000 updates are queued before the call below.
  for (int i = 1; i <= 1000; ++i) {
    t.dispatcher().invoke("update_audio_track",
                          R"({"trackId":")" + id + R"(","skipHistory":true,"gain":)" + std::to_string(i) + "}",
                          [&](bool ok, std::string) { answered += ok; });
  }
  // call waits for its own answer, so the earlier updates must be done by then when commands run
  // in order. The gain must therefore be 1000, the value of the last update.
  auto last = t.call("list_audio_tracks");
  EXPECT_EQ(answered.load(), 1000);
  EXPECT_NE(last->find(R"("gain":1000.0)"), std::string::npos);
}

TEST(Dispatcher, ShowCommandsFromSeveralThreadsEndOnTheLastOfEach) {
  TestApp t;
  auto track = t.call("create_audio_track", R"({"name":"Kick"})");
  const std::string id = track->substr(7, track->find('"', 7) - 7);
  std::vector<std::thread> senders;
  std::mutex order_mutex;  // the shell serialises calls; keep sending order observable
  std::string last_sent;
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < 250; ++i) {
        // The lock covers both the update of last_sent and the invoke, so the value recorded last
        // belongs to the last command handed to the dispatcher.
        std::lock_guard lock(order_mutex);
        last_sent = std::to_string(s * 1000 + i);
        t.dispatcher().invoke("update_audio_track",
                              R"({"trackId":")" + id + R"(","skipHistory":true,"gain":)" + last_sent + "}",
                              [](bool, std::string) {});
      }
    });
  }
  for (auto& th : senders) th.join();
  auto list = t.call("list_audio_tracks");
  EXPECT_NE(list->find(R"("gain":)" + last_sent + ".0"), std::string::npos) << *list;
}

TEST(Dispatcher, EditsRacingUndoAndRedoLoseNothing) {
  TestApp t;
  // Interleave creates with undo/redo pairs; each pair returns to the same data,
  // so every create must survive.
  for (int i = 0; i < 200; ++i) {
    // The three invokes go out without waiting. When they run in order, each undo removes the
    // create just made and redo restores it, so all 200 names must appear.
    t.dispatcher().invoke("create_audio_track", R"({"name":"t)" + std::to_string(i) + R"("})",
                          [](bool, std::string) {});
    t.dispatcher().invoke("undo_action", "{}", [](bool, std::string) {});
    t.dispatcher().invoke("redo_action", "{}", [](bool, std::string) {});
  }
  auto list = t.call("list_audio_tracks");
  for (int i = 0; i < 200; ++i) {
    EXPECT_NE(list->find(R"("name":"t)" + std::to_string(i) + R"(")"), std::string::npos) << i;
  }
}

// Whatever a page sends, an answer quotes only the start of it.
TEST(Dispatcher, ErrorsQuoteOnlyTheStartOfHugeInputs) {
  TestApp t;
  const std::string huge(10'000'000, 'x');
  // 64 leading characters followed by a fixed marker; every quoted huge input must be cut to this
  // form.
  const std::string start = std::string(64, 'x') + "\xE2\x80\xA6";
  struct Case {
    std::string command, args, error;
  } cases[] = {
      {huge, "{}", "Command " + start + " not found"},
      {"update_audio_track", R"({"trackId":")" + huge + R"(","gain":1})", "Track '" + start + "' not found"},
      {"delete_sub", R"({"subId":")" + huge + "\"}", "Sub '" + start + "' not found"},
      {"update_theme", R"({"theme":")" + huge + "\"}", "Invalid theme '" + start + "'. Use: light, dark, black"},
      {"update_processing_rate", R"({"rate":")" + huge + "\"}",
       "invalid args `rate` for command `update_processing_rate`: invalid type: string \"" + start +
           "\", expected u16"},
      {"create_sub", "{\"name\":\"" + huge, ""},  // unreadable arguments: only the size is checked
  };
  for (const auto& c : cases) {
    auto r = t.call(c.command, c.args);
    ASSERT_FALSE(r.ok());
    // Every error stays under 1024 bytes, even for a ten-million-byte input.
    EXPECT_LT(r.error().size(), 1024u);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Short names come back whole, a NUL included.
  const std::string with_nul("get_settings\0x", 14);
  // The length 14 keeps the embedded NUL and the trailing x in the name; the error must quote all
  // 14 bytes.
  EXPECT_EQ(t.call(with_nul).error(), "Command " + with_nul + " not found");
}

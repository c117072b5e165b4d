// "get_show_state", "open_show", "save_show", "new_show".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "json/writer.hpp"
#include "persistence/file_io.hpp"
#include "persistence/settings_file.hpp"
#include "persistence/show_format.hpp"
#include "support/files.hpp"
#include "support/leftovers.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using orvi::test::answer_as;
using orvi::test::ended_pid;
using orvi::test::LogCapture;
using orvi::test::path_arg;
using orvi::test::put;
using orvi::test::slurp;
using orvi::test::TempDir;
using orvi::test::temp_file_name;
using orvi::test::TestApp;

namespace {

// Reads the settings file from disk and returns its lastShowPath. The file must exist and parse.
std::optional<std::string> last_show_in_settings_file(TestApp& t) {
  return read_persistent_settings(slurp(t.data_home().app_dir() / "settings.json")).value().lastShowPath;
}

// Floats in every form the writer has, texts that need escaping.
void fill_show(AppState& s) {
  // The name holds a quote and a newline, which the writer has to escape.
  AudioTrack a = new_audio_track("track_1", "Kick \"in\"\n");
  a.sound.gain = 0.1;
  // A value small enough to print in exponent form.
  a.sound.lowCutFreq = 1e-7;
  // A value large enough to print in exponent form.
  a.sound.highCutFreq = 1e20;
  // Negative zero must keep its sign through a save and an open.
  a.sound.gateThreshold = -0.0;
  // 123456789.125 is exact in binary, so any rounding would show.
  a.oscMax = 123456789.125;
  a.audioConnectionId = "audio_1";
  // A non-ASCII name is written and read back as UTF-8.
  AudioTrack b = new_audio_track("track_2", "Bässe");
  b.sound.responseCurve = "s_curve";
  s.tracks = {a, b};
  // An empty sub name must round-trip too.
  s.subs = {new_sub("sub_1", "Haze"), new_sub("sub_2", "")};
  // A value with 16 significant digits, which needs full precision to read back equal.
  s.subs[0].value = 0.3333333333333333;
  s.patch_mappings = {{"patch_1", "track_1", "gain", "dmx_1", 512, 0.0, 2.5, "dmx", "", 0},
                      {"patch_2", "sub_1", "rmsMax", "", 1, -1, 1, "midi", "midi_1", 255}};
  // "ghost" names no item, yet the order keeps it as given.
  s.item_order = {{"sub_1", "sub"}, {"track_1", "track"}, {"track_2", "track"}, {"ghost", "sub"}};
}

}  // namespace

TEST(ShowCommands, SaveNeedsAPathOnce) {
  TestApp t;
  TempDir dir;
  // With no argument and no current show, the save is refused.
  EXPECT_EQ(t.call("save_show").error(), "No path specified and no current show path");
  // An explicit null path behaves like an absent one.
  EXPECT_EQ(t.call("save_show", R"({"path":null})").error(), "No path specified and no current show path");
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":null,"showDirty":false})");

  fill_show(*t.app().state->lock());
  // The name "a.b" shows that only the last extension is dropped.
  const auto file = dir.path() / "a.b.show";
  LogCapture logs;
  // A save answers with the quoted path it wrote.
  EXPECT_EQ(*t.call("save_show", path_arg(file)), json::quote(file.string()));
  EXPECT_TRUE(logs.contains("info orvi_lib::commands::showfile: Show saved to " + file.string()));
  auto saved = read_show_file(slurp(file)).value();
  EXPECT_EQ(saved.version, "1.0");
  EXPECT_EQ(saved.name, "a.b");
  // The settings file now records this show as the last one.
  EXPECT_EQ(last_show_in_settings_file(t), file.string());
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":)" + json::quote(file.string()) + R"(,"showDirty":false})");

  // Later saves without a path go to the same file.
  t.app().state->lock()->tracks.clear();
  EXPECT_EQ(*t.call("save_show"), json::quote(file.string()));
  EXPECT_TRUE(read_show_file(slurp(file))->tracks.empty());
}

TEST(ShowCommands, SaveOpenSaveIsByteIdentical) {
  TempDir one, two;
  const auto first = one.path() / "Gig.orvi";
  const auto second = two.path() / "Gig.orvi";
  {
    TestApp t;
    fill_show(*t.app().state->lock());
    ASSERT_TRUE(t.call("save_show", path_arg(first)).ok());
  }
  TestApp t;
  // An OSC connection is set before the open so the test can show that opening keeps it.
  t.app().state->lock()->osc_connections = {{"osc_1", "Stays"}};
  auto opened = t.call("open_show", path_arg(first));
  ASSERT_TRUE(opened.ok()) << opened.error();
  // open_show answers with the file's contents in compact JSON.
  EXPECT_EQ(*opened, json::to_compact(read_show_file(slurp(first)).value()));
  ASSERT_TRUE(t.call("save_show", path_arg(second)).ok());
  // Opening in a fresh app and saving again produces the same bytes.
  EXPECT_EQ(slurp(second), slurp(first));

  AppState expected;
  fill_show(expected);
  auto s = t.app().state->lock();
  EXPECT_EQ(s->tracks, expected.tracks);
  EXPECT_EQ(s->subs, expected.subs);
  EXPECT_EQ(s->patch_mappings, expected.patch_mappings);
  EXPECT_EQ(s->item_order, expected.item_order);
  EXPECT_EQ(s->osc_connections.size(), 1u);
}

TEST(ShowCommands, OpenReplacesTheShowAndClearsHistory) {
  TestApp t;
  TempDir dir;
  const auto file = dir.path() / "Minimal.orvi";
  // A "0.9" file without subs or itemOrder is accepted; the answer fills both with empty lists.
  put(file, R"({"version":"0.9","name":"Stored name","tracks":[],"patchMappings":[]})");
  // Each create is undone, which leaves redo entries for the open to clear.
  ASSERT_TRUE(t.call("create_audio_track", R"({"name":"A"})").ok());
  ASSERT_TRUE(t.call("undo_action").ok());
  ASSERT_TRUE(t.call("create_audio_track", R"({"name":"B"})").ok());
  ASSERT_TRUE(t.call("undo_action").ok());
  EXPECT_GT(t.redo_size(), 0u);

  LogCapture logs;
  auto opened = t.call("open_show", path_arg(file));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, R"({"version":"0.9","name":"Stored name","tracks":[],"subs":[],"patchMappings":[],"itemOrder":[]})");
  EXPECT_TRUE(logs.contains("info orvi_lib::commands::showfile: Show loaded: Stored name"));
  // Opening empties both undo and redo.
  EXPECT_EQ(t.undo_size(), 0u);
  EXPECT_EQ(t.redo_size(), 0u);
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":)" + json::quote(file.string()) + R"(,"showDirty":false})");
  EXPECT_EQ(last_show_in_settings_file(t), file.string());
}

TEST(ShowCommands, FailedOpenChangesNothing) {
  TestApp t;
  TempDir dir;
  ASSERT_TRUE(t.call("create_audio_track", R"({"name":"A"})").ok());
  const auto good = dir.path() / "good.orvi";
  ASSERT_TRUE(t.call("save_show", path_arg(good)).ok());
  // The settings text is saved to show that failed opens never rewrite it.
  const std::string settings_before = slurp(t.data_home().app_dir() / "settings.json");
  const auto valid = slurp(good);

  struct Case {
    std::string file, content, error;
  } cases[] = {
      {"missing.orvi", "", "Failed to read show file: No such file or directory"},
      {"utf16.orvi", "\xFF\xFE{}", "Failed to read show file: the file is not valid UTF-8 text"},
      {"bom.orvi", "\xEF\xBB\xBF" + valid, "Failed to parse show file: "},
      {"trailing.orvi", valid + "\n}", "Failed to parse show file: "},
      {"broken.orvi", "{\"version\":", "Failed to parse show file: "},
      {"nopatch.orvi", R"({"version":"1.0","name":"N","tracks":[]})",
       "Failed to parse show file: missing field `patchMappings`"},
      {"badtrack.orvi", R"({"version":"1.0","name":"N","tracks":[{"id":"x"}],"patchMappings":[]})",
       "Failed to parse show file: missing field `name`"},
  };
  for (const auto& c : cases) {
    // "missing.orvi" is never written. Only the prefix is compared, because the parser's details
    // follow it.
    if (c.file != "missing.orvi") put(dir.path() / c.file, c.content);
    auto r = t.call("open_show", path_arg(dir.path() / c.file));
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
  }
  // A directory path fails with the system's "Is a directory" text.
  auto r = t.call("open_show", path_arg(dir.path()));
  EXPECT_EQ(r.error(), "Failed to read show file: Is a directory");
  // Opening a named pipe would wait for a writer, for ever.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.orvi").c_str(), 0600), 0);
  r = t.call("open_show", path_arg(dir.path() / "pipe.orvi"));
  EXPECT_EQ(r.error(), "Failed to read show file: Not a regular file (a named pipe)");
  // A sparse file is larger than 64 MiB and is refused before reading.
  test::put_sparse(dir.path() / "huge.orvi");
  r = t.call("open_show", path_arg(dir.path() / "huge.orvi"));
  EXPECT_EQ(r.error(), "Failed to read show file: the file is larger than 64 MiB");

  // After every failure, the track, the undo entry, the current path and the settings file are
  // unchanged.
  EXPECT_EQ(t.app().state->lock()->tracks.size(), 1u);
  EXPECT_EQ(t.undo_size(), 1u);
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":)" + json::quote(good.string()) + R"(,"showDirty":false})");
  EXPECT_EQ(slurp(t.data_home().app_dir() / "settings.json"), settings_before);
}

TEST(ShowCommands, FailedSaveKeepsTheCurrentPath) {
  TestApp t;
  TempDir dir;
  const auto good = dir.path() / "good.orvi";
  ASSERT_TRUE(t.call("save_show", path_arg(good)).ok());
  // A save into a missing folder fails without creating that folder.
  EXPECT_EQ(t.call("save_show", path_arg(dir.path() / "no" / "x.orvi")).error(),
            "Failed to write show file: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
  // Saving to a directory path also fails with the write prefix.
  EXPECT_EQ(t.call("save_show", path_arg(dir.path())).error().rfind("Failed to write show file: ", 0), 0u);
  // After both failed saves, the current path is still the last good one.
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":)" + json::quote(good.string()) + R"(,"showDirty":false})");
}

TEST(ShowCommands, NewShowKeepsConnectionsAndSettings) {
  TestApp t;
  TempDir dir;
  fill_show(*t.app().state->lock());
  t.app().state->lock()->osc_connections = {{"osc_1", "Lights"}};
  t.app().state->lock()->settings.theme = "light";
  ASSERT_TRUE(t.call("save_show", path_arg(dir.path() / "x.orvi")).ok());
  // A snapshot is pushed so the undo list is not empty before the new show.
  ASSERT_TRUE(t.call("push_history_snapshot").ok());

  EXPECT_EQ(*t.call("new_show"), "null");
  {
    auto s = t.app().state->lock();
    EXPECT_TRUE(s->tracks.empty() && s->subs.empty() && s->patch_mappings.empty() && s->item_order.empty());
    EXPECT_EQ(s->osc_connections.size(), 1u);
    EXPECT_EQ(s->settings.theme, "light");
  }
  EXPECT_EQ(t.undo_size(), 0u);
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":null,"showDirty":false})");
  // A new show clears lastShowPath in the settings file.
  EXPECT_EQ(last_show_in_settings_file(t), std::nullopt);
}

// A file that takes long to read (a slow disk, a hung network share) holds
// up nothing but its own command: the read happens before the command takes
// its place among the show edits.
TEST(ShowCommands, ASlowFileReadHoldsUpNoShowEdit) {
  TestApp t;
  TempDir dir;
  ShowFile stored{"1.0", "Stored", {new_audio_track("track_s", "Stored track")}, {}, {}, {}};
  put(dir.path() / "slow.orvi", write_show_text(stored));
  put(dir.path() / "slow.json", R"({"settings":{"theme":"light","processingRate":30}})");
  const std::string track = answer_as<AudioTrack>(t.call("create_audio_track", R"({"name":"Kick"})")).id;

  // Shared by the test and the replaced reader. `reading` counts the reads that have entered;
  // `open` lets them all go on.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int reading = 0;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  // Each read announces itself and then blocks until the gate opens, which holds both commands
  // inside their file reads.
  t.app().read_file = [gate](const std::filesystem::path& path) {
    std::unique_lock lock(gate->mutex);
    ++gate->reading;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->open; });
    return read_text_file(path);
  };
  // Sets open under the mutex and wakes every blocked read.
  auto open_gate = [&] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };

  // send returns a future without waiting for the answer.
  auto opened = t.send("open_show", path_arg(dir.path() / "slow.orvi"));
  auto imported = t.send("import_settings", path_arg(dir.path() / "slow.json"));
  {
    std::unique_lock lock(gate->mutex);
    // The test waits, for up to 30 s, until both reads are blocked inside the reader.
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->reading == 2; }));
  }
  // Both reads hang; show edits still answer.
  auto updated = t.send("update_audio_track", R"({"trackId":")" + track + R"(","gain":2})");
  auto listed = t.send("list_audio_tracks");
  // `answered` is computed while the reads are still blocked, so it shows the edits finished
  // without them.
  const bool answered = updated.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
                        listed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The open is still pending, which shows it really is held at the gate.
  EXPECT_EQ(opened.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The gate opens before the assertion, so an early return cannot leave both reads blocked.
  open_gate();
  ASSERT_TRUE(answered) << "a show edit waited for a file read";
  EXPECT_TRUE(updated.get().ok());
  EXPECT_EQ(answer_as<std::vector<AudioTrack>>(listed.get())[0].sound.gain, 2.0);

  // Once read, the show and the settings are applied as ever.
  EXPECT_EQ(answer_as<ShowFile>(opened.get()), stored);
  EXPECT_TRUE(imported.get().ok());
  // Opening replaced the tracks, including "Kick" with its new gain of 2.
  EXPECT_EQ(t.app().state->lock()->tracks, stored.tracks);
  EXPECT_EQ(t.app().state->lock()->settings.theme, "light");
  // The opened file is now the current show and is not dirty.
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":)" + json::quote((dir.path() / "slow.orvi").string()) +
                                           R"(,"showDirty":false})");
}

// Saves that a crash cut short left temporary files beside the show: the
// next save of that show takes away those of ended processes.
TEST(ShowCommands, SaveRemovesLeftoversOfInterruptedSaves) {
  TestApp t;
  TempDir dir;
  const pid_t ended = ended_pid();
  // Two leftovers of Gig.orvi from a process that has ended; the second differs only in its last
  // argument.
  const std::string gone[] = {temp_file_name("Gig.orvi", ended), temp_file_name("Gig.orvi", ended, 7)};
  const std::string kept[] = {
      temp_file_name("Gig.orvi", ::getppid()),  // a process that still runs
      temp_file_name("Other.orvi", ended),      // another show's
      ".Gig.orvi.tmp",                     // not our pattern
  };
  // Each temporary file holds an incomplete "{".
  for (const auto& name : gone) put(dir.path() / name, "{");
  for (const auto& name : kept) put(dir.path() / name, "{");

  // Saving Gig.orvi should remove only its own leftovers from ended processes.
  ASSERT_TRUE(t.call("save_show", path_arg(dir.path() / "Gig.orvi")).ok());
  for (const auto& name : gone) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
  // Leftovers of a running process, of another show, and of another naming pattern all stay.
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
}

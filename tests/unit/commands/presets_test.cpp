// The preset folder and the preset commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "json/writer.hpp"
#include "persistence/presets.hpp"
#include "persistence/settings_file.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"
#include "support/unprivileged.hpp"
#include "util/spawn.hpp"

using namespace orvi;
using orvi::test::LogCapture;
using orvi::test::put;
using orvi::test::slurp;
using orvi::test::TempDir;
using orvi::test::TestApp;

namespace {

// The preset folder used when no other path is set: "Presets" under the app's data directory. The
// folder commands report this same path as the default.
std::filesystem::path default_dir(TestApp& t) { return t.data_home().app_dir() / "Presets"; }

// Runs list_presets and parses its JSON answer into presets. It unwraps both the command result
// and the parse, so it is only for calls that are expected to succeed.
std::vector<TrackPreset> listed(TestApp& t) {
  return json::read_text<std::vector<TrackPreset>>(t.call("list_presets").value()).value();
}

// Creates track "T" through the command, then writes its processing values straight into the
// state. Each value differs from the others, so a saved preset shows which field each one came
// from.
std::string make_track(TestApp& t) {
  EXPECT_TRUE(t.call("create_audio_track", R"({"name":"T"})").ok());
  // The state lock is held until the function returns. tracks.back() is taken as the track the
  // call above just appended.
  auto s = t.app().state->lock();
  AudioTrack& tr = s->tracks.back();
  tr.sound.gain = 2.5;
  tr.sound.lowCutFreq = 80;
  tr.sound.highCutFreq = 9000;
  tr.sound.gateThreshold = 0.1;
  tr.sound.limiterThreshold = 0.8;
  tr.sound.smoothRise = 0.01;
  tr.sound.smoothFall = 0.2;
  tr.sound.responseCurve = "exponential";
  return tr.id;
}

// Builds the save_preset_from_track arguments with json::quote, so names that hold quotes or other
// special characters stay valid JSON.
std::string save_args(const std::string& track, const std::string& name) {
  return R"({"trackId":)" + json::quote(track) + R"(,"name":)" + json::quote(name) + "}";
}

// Replaces the program starter for the test's lifetime and records calls.
struct RecordingStarter {
  // Every argument list handed to the starter, in call order.
  std::vector<std::vector<std::string>> calls;
  // When this is set, each call is still recorded but answers with this failure text.
  // open_preset_folder reports it after "Failed to open folder: ".
  std::optional<std::string> fail_with;
  // The starter that was in place before this one; the destructor puts it back.
  ProgramStarter previous;
  RecordingStarter() {
    // The lambda captures this, so the object must stay where it was built while it is installed.
    previous = set_program_starter([this](const std::vector<std::string>& argv) -> Status {
      calls.push_back(argv);
      if (fail_with) return fail(*fail_with);
      return ok_status();
    });
  }
  // Restores the earlier starter, so tests that come later do not record into a destroyed object.
  ~RecordingStarter() { set_program_starter(previous); }
};

}  // namespace

TEST(PresetCommands, SaveWritesTheFileNamedAfterThePreset) {
  TestApp t;
  // The listing is empty while the preset folder does not exist yet.
  EXPECT_EQ(*t.call("list_presets"), "[]");
  // An unknown track is refused before anything is written.
  EXPECT_EQ(t.call("save_preset_from_track", save_args("nope", "X")).error(), "Track 'nope' not found");
  const auto track = make_track(t);
  // The undo count is saved here to show that saving a preset adds no undo step (checked below).
  const auto before = t.undo_size();

  // The file name is traced as follows: in "Kick: \"tight\"", the colon and both quotes each
  // become '_' and the space is kept. That gives "Kick_ _tight_.json".
  auto answer = t.call("save_preset_from_track", save_args(track, "Kick: \"tight\""));
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto preset = json::read_text<TrackPreset>(*answer).value();
  // rfind with a start of 0 is a prefix test, so the generated id must begin with "preset_".
  EXPECT_EQ(preset.id.rfind("preset_", 0), 0u);
  // The preset keeps the name unchanged and takes each sound value from make_track, in field
  // order.
  EXPECT_EQ(preset, (TrackPreset{preset.id, "Kick: \"tight\"", 2.5, 80, 9000, 0.1, 0.8, 0.01, 0.2, "exponential"}));
  // The file holds exactly write_preset_file_text of the preset that was returned.
  EXPECT_EQ(slurp(default_dir(t) / "Kick_ _tight_.json"), write_preset_file_text(preset));
  EXPECT_EQ(listed(t), std::vector<TrackPreset>{preset});
  EXPECT_EQ(t.undo_size(), before);

  // Names that sanitise alike share one file: the later preset wins.
  auto first = json::read_text<TrackPreset>(*t.call("save_preset_from_track", save_args(track, "a/b"))).value();
  // Both "a/b" and "a:b" sanitise to "a_b.json", so the second save overwrites the first one's
  // file.
  auto second = json::read_text<TrackPreset>(*t.call("save_preset_from_track", save_args(track, "a:b"))).value();
  // Each save makes a new id, even when the track and the file are the same.
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(read_track_preset(slurp(default_dir(t) / "a_b.json"))->id, second.id);
  // Two presets remain: the "Kick" file and "a_b.json". The first a/b preset was lost when its
  // file was overwritten.
  EXPECT_EQ(listed(t).size(), 2u);
}

TEST(PresetCommands, NamesThatCannotNameAFileAreRefused) {
  TestApp t;
  const auto track = make_track(t);
  // An empty name is refused.
  EXPECT_EQ(t.call("save_preset_from_track", save_args(track, "")).error(), "Preset name must not be empty");
  EXPECT_EQ(t.call("save_preset_from_track", R"({"trackId":")" + track + R"(","name":"x\u0000y"})").error(),
            "Preset name must not be empty");
  // Refused names leave no folder behind.
  EXPECT_FALSE(std::filesystem::exists(default_dir(t)));
}

TEST(PresetCommands, LoadingKeepsOnlyReadableLowercaseJsonFiles) {
  TestApp t;
  const auto dir = default_dir(t);
  // Unknown fields such as "extra" are ignored. Sound values missing from the file take their
  // defaults; the gain of 1.0 is checked below.
  put(dir / "good.json", R"({"id":"p1","name":"Good","extra":[1]})");
  // A second file with the same id is still listed, because duplicates are not merged.
  put(dir / "same-id.json", R"({"id":"p1","name":"Twin"})");
  // Only the lowercase ".json" extension counts, so "CAPS.JSON" is skipped.
  put(dir / "CAPS.JSON", R"({"id":"p2","name":"Caps"})");
  // "old.json.bak" ends in ".bak", so it is skipped.
  put(dir / "old.json.bak", R"({"id":"p3","name":"Bak"})");
  // A file named exactly ".json" is not listed.
  put(dir / ".json", R"({"id":"p4","name":""})");
  // A directory named "folder.json" is skipped, and the listing does not look inside it.
  put(dir / "folder.json" / "inner.json", R"({"id":"p5","name":"Inner"})");
  // A file without "name" fails to parse. It is logged and skipped.
  put(dir / "noname.json", R"({"id":"p6"})");
  // A lone 0xE9 byte is not valid UTF-8, so the read fails before parsing.
  put(dir / "latin1.json", "{\"id\":\"p7\",\"name\":\"caf\xE9\"}");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);  // reading it would wait for ever
  test::put_sparse(dir / "huge.json");  // reading it would take more memory than there is
  // The capture starts before the listing so that it records the listing's warnings.
  LogCapture logs;
  auto presets = listed(t);
  std::vector<std::string> ids;
  for (const auto& p : presets) ids.push_back(p.id);
  // Only good.json and same-id.json survive; every other file was skipped.
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p1"}));
  EXPECT_EQ(presets[0].sound.gain, 1.0);
  // Each warning has the level, the module path, the quoted file path, and then the reason.
  EXPECT_TRUE(logs.contains("warning orvi_lib::commands::presets: Failed to parse preset \"" +
                            (dir / "noname.json").string() + "\": missing field `name`"));
  EXPECT_TRUE(logs.contains("warning orvi_lib::commands::presets: Failed to read preset \"" +
                            (dir / "latin1.json").string() + "\": the file is not valid UTF-8 text"));
  EXPECT_TRUE(logs.contains("warning orvi_lib::commands::presets: Failed to read preset \"" +
                            (dir / "pipe.json").string() + "\": Not a regular file (a named pipe)"));
  EXPECT_TRUE(logs.contains("warning orvi_lib::commands::presets: Failed to read preset \"" +
                            (dir / "huge.json").string() + "\": the file is larger than 64 MiB"));
}

// One file that cannot be read costs that preset alone, in every command
// that reads the folder.
TEST(PresetCommands, AHugePresetFileIsSkippedEverywhere) {
  TestApp t;
  TempDir out;
  const auto track = make_track(t);
  // Saving first creates the folder and gives one readable preset next to the huge file.
  auto kept = json::read_text<TrackPreset>(*t.call("save_preset_from_track", save_args(track, "Kept"))).value();
  test::put_sparse(default_dir(t) / "Huge.json");

  EXPECT_EQ(listed(t), std::vector<TrackPreset>{kept});
  // The export holds only the readable preset.
  ASSERT_EQ(*t.call("export_settings", test::path_arg(out.path() / "backup.json")), "null");
  EXPECT_EQ(read_persistent_settings(slurp(out.path() / "backup.json"))->presets, std::vector<TrackPreset>{kept});
  // Apply finds the kept preset by id despite the unreadable file.
  EXPECT_EQ(*t.call("apply_preset_to_track", R"({"presetId":")" + kept.id + R"(","trackId":")" + track + "\"}"),
            "null");
  EXPECT_EQ(*t.call("delete_preset", R"({"presetId":")" + kept.id + "\"}"), "null");
  EXPECT_EQ(*t.call("list_presets"), "[]");
  // The huge file is left at its full size, so no command truncated or removed it.
  EXPECT_EQ(std::filesystem::file_size(default_dir(t) / "Huge.json"), test::kHugeFileBytes);
}

TEST(PresetCommands, ApplyChangesOnlyTheProcessingValues) {
  TestApp t;
  const auto track = make_track(t);
  auto preset = json::read_text<TrackPreset>(*t.call("save_preset_from_track", save_args(track, "P"))).value();
  // The file is written directly and sets only gain and responseCurve. "warp" is accepted as a
  // curve name.
  put(default_dir(t) / "outside.json", R"({"id":"ext","name":"Outside","gain":0.5,"responseCurve":"warp"})");
  // A copy of the track is taken before any apply, for the undo check at the end.
  const AudioTrack original = t.app().state->lock()->tracks[0];

  auto undo = t.undo_size();
  // A missing preset is refused without adding an undo entry.
  EXPECT_EQ(t.call("apply_preset_to_track", R"({"presetId":"none","trackId":")" + track + "\"}").error(),
            "Preset 'none' not found");
  EXPECT_EQ(t.undo_size(), undo);

  // Undo followed by redo returns to the same undo count, so the counts checked below change only
  // through the apply calls.
  ASSERT_TRUE(t.call("undo_action").ok());
  ASSERT_TRUE(t.call("redo_action").ok());
  EXPECT_EQ(t.call("apply_preset_to_track", R"({"presetId":"ext","trackId":"ghost"})").error(),
            "Track 'ghost' not found");
  // With the preset found but the track missing, the call still adds one undo entry. The missing
  // preset above added none.
  EXPECT_EQ(t.undo_size(), undo + 1);
  EXPECT_EQ(t.redo_size(), 0u);

  // A file added outside the program applies without a listing first.
  EXPECT_EQ(*t.call("apply_preset_to_track", R"({"presetId":"ext","trackId":")" + track + "\"}"), "null");
  AudioTrack expected = original;
  expected.sound.gain = 0.5;
  // Fields missing from the file do not keep the track's values. The cut frequencies, gate and
  // smoothing become 0, and the limiter becomes 1.0.
  expected.sound.lowCutFreq = expected.sound.highCutFreq = expected.sound.gateThreshold = 0;
  expected.sound.limiterThreshold = 1.0;
  expected.sound.smoothRise = expected.sound.smoothFall = 0;
  expected.sound.responseCurve = "warp";
  EXPECT_EQ(t.app().state->lock()->tracks[0], expected);
  // Two entries have been added: one from the failed apply and one from this apply.
  EXPECT_EQ(t.undo_size(), undo + 2);
  // Undo answers "true" and restores the whole track to its state before the apply.
  EXPECT_EQ(*t.call("undo_action"), "true");
  EXPECT_EQ(t.app().state->lock()->tracks[0], original);
}

TEST(PresetCommands, DeleteRemovesTheFileThePresetCameFrom) {
  TestApp t;
  const auto dir = default_dir(t);
  // "Shared.json" holds another preset of the same name.
  put(dir / "renamed.json", R"({"id":"mine","name":"Shared"})");
  put(dir / "Shared.json", R"({"id":"theirs","name":"Shared"})");
  // An unknown id is refused.
  EXPECT_EQ(t.call("delete_preset", R"({"presetId":"nobody"})").error(), "Preset 'nobody' not found");
  EXPECT_EQ(*t.call("delete_preset", R"({"presetId":"mine"})"), "null");
  // Only "mine"'s file is removed. "Shared.json", whose preset has the same name, stays.
  EXPECT_FALSE(std::filesystem::exists(dir / "renamed.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Shared.json"));
  ASSERT_EQ(listed(t).size(), 1u);
  EXPECT_EQ(listed(t)[0].id, "theirs");

  // A preset whose file holds another preset by now is not removed with it.
  StoredPreset stale{{"gone", "Shared"}, dir / "Shared.json"};
  // The call reports success but keeps the file, because the file holds another preset.
  EXPECT_TRUE(remove_preset_file(stale).ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "Shared.json"));
  // A file that does not exist also counts as removed.
  EXPECT_TRUE(remove_preset_file({{"x", "x"}, dir / "never.json"}).ok());
}

TEST(PresetCommands, PresetFolderCommands) {
  TestApp t;
  TempDir other;
  const auto chosen = other.path() / "deep" / "presets";
  // Before any change, the current path and the default path are both the default folder.
  EXPECT_EQ(*t.call("get_preset_path"), json::quote(default_dir(t).string()));
  EXPECT_EQ(*t.call("get_default_preset_path"), json::quote(default_dir(t).string()));
  EXPECT_FALSE(std::filesystem::exists(default_dir(t))) << "asking creates nothing";

  // Empty paths and paths containing NUL are refused.
  EXPECT_EQ(t.call("set_preset_path", R"({"path":""})").error(), "Invalid preset path");
  EXPECT_EQ(t.call("set_preset_path", R"({"path":"a\u0000b"})").error(), "Invalid preset path");
  // Setting a path creates the missing nested folders, as the next check shows.
  EXPECT_EQ(*t.call("set_preset_path", R"({"path":)" + json::quote(chosen.string()) + "}"), "null");
  EXPECT_TRUE(std::filesystem::is_directory(chosen));
  // The new folder starts empty; presets in the default folder are not carried over.
  EXPECT_EQ(*t.call("list_presets"), "[]");
  EXPECT_EQ(*t.call("get_preset_path"), json::quote(chosen.string()));
  EXPECT_EQ(*t.call("get_default_preset_path"), json::quote(default_dir(t).string()));
  // The settings file stores the chosen path as text.
  EXPECT_EQ(read_persistent_settings(slurp(t.data_home().app_dir() / "settings.json"))->settings.presetPath,
            chosen.string());

  const auto track = make_track(t);
  // Saves go to the chosen folder.
  ASSERT_TRUE(t.call("save_preset_from_track", save_args(track, "There")).ok());
  EXPECT_TRUE(std::filesystem::exists(chosen / "There.json"));

  // Reset answers with the default path and removes presetPath from the settings file.
  EXPECT_EQ(*t.call("reset_preset_path"), json::quote(default_dir(t).string()));
  EXPECT_EQ(read_persistent_settings(slurp(t.data_home().app_dir() / "settings.json"))->settings.presetPath,
            std::nullopt);
  // The default folder holds nothing, and the chosen folder's preset stays where it was.
  EXPECT_EQ(*t.call("list_presets"), "[]");
  EXPECT_TRUE(std::filesystem::exists(chosen / "There.json")) << "presets are not moved";
}

TEST(PresetCommands, PresetFolderThatIsAFile) {
  TestApp t;
  TempDir other;
  const auto file = other.path() / "not-a-folder";
  put(file, "x");
  // A starter is installed so the test can show that open_preset_folder starts no program.
  RecordingStarter starter;
  // Setting the path does not check that it is a folder.
  EXPECT_EQ(*t.call("set_preset_path", R"({"path":)" + json::quote(file.string()) + "}"), "null");
  LogCapture logs;
  // The listing answers with an empty list and logs a warning. The reason after the colon is not
  // checked.
  EXPECT_EQ(*t.call("list_presets"), "[]");
  EXPECT_TRUE(logs.contains("warning orvi_lib::commands::presets: Failed to read preset directory \"" +
                            file.string() + "\": "));
  const auto track = make_track(t);
  // A save fails with the create-directory prefix, because a file occupies the path.
  EXPECT_EQ(t.call("save_preset_from_track", save_args(track, "P")).error().rfind("Failed to create preset directory: ", 0),
            0u);
  // Opening fails before any program is started.
  EXPECT_EQ(t.call("open_preset_folder").error(), "Failed to open folder: not a folder");
  EXPECT_TRUE(starter.calls.empty());
}

TEST(PresetCommands, UnreadablePresetFolder) {
  TestApp t;
  put(default_dir(t) / "a.json", R"({"id":"a","name":"A"})");
  // Removing every permission makes the folder unreadable for the unprivileged scope below.
  std::filesystem::permissions(default_dir(t), std::filesystem::perms::none);
  LogCapture logs;
  {
    test::ScopedUnprivileged unprivileged;
    EXPECT_EQ(*t.call("list_presets"), "[]");
  }
  // Permissions are restored after the listing, so the folder can be read and removed again.
  std::filesystem::permissions(default_dir(t), std::filesystem::perms::owner_all);
  // The reason given is the system error text "Permission denied".
  EXPECT_TRUE(logs.contains("Failed to read preset directory \"" + default_dir(t).string() +
                            "\": Permission denied"))
      << logs.text();
}

TEST(PresetCommands, OpenFolderStartsTheDesktopHandlerWithAnArgumentList) {
  TestApp t;
  RecordingStarter starter;
  // A missing folder is created before the opener starts.
  EXPECT_EQ(*t.call("open_preset_folder"), "null");
  EXPECT_TRUE(std::filesystem::is_directory(default_dir(t))) << "a missing folder is created first";
  ASSERT_EQ(starter.calls.size(), 1u);
  // The opener receives exactly two arguments: "xdg-open" and the folder path, with no shell
  // string.
  EXPECT_EQ(starter.calls[0], (std::vector<std::string>{"xdg-open", default_dir(t).string()}));

  // A relative folder goes out absolute, so it can never read as an option.
  TempDir cwd;
  // The working directory is saved so it can be restored after the relative-path case.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  // The path starts with '-' and holds ';', characters that a shell or an option parser would
  // treat specially.
  ASSERT_TRUE(t.call("set_preset_path", R"({"path":"-rf; echo x"})").ok());
  EXPECT_EQ(*t.call("open_preset_folder"), "null");
  // The working directory is restored before the assertions, so a failure cannot leave later tests
  // inside the temporary folder.
  std::filesystem::current_path(previous);
  ASSERT_EQ(starter.calls.size(), 2u);
  EXPECT_EQ(starter.calls[1], (std::vector<std::string>{"xdg-open", (cwd.path() / "-rf; echo x").string()}));

  // The starter's failure text is passed through after "Failed to open folder: ".
  starter.fail_with = "No such file or directory";
  EXPECT_EQ(t.call("open_preset_folder").error(), "Failed to open folder: No such file or directory");
}

TEST(Spawn, StartsProgramsWithoutAShell) {
  TempDir dir;
  // The file name holds a space, ';' and "$(x)". A shell would split or expand these, so the exact
  // name appearing shows that none was used.
  const auto made = dir.path() / "a b; $(x)";
  // The child runs detached, so the test polls for the file every 5 ms for up to 20 s.
  ASSERT_TRUE(spawn_detached({"touch", made.string()}).ok());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(made) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(std::filesystem::exists(made));
  // A missing program is reported synchronously, with the system error text.
  EXPECT_EQ(spawn_detached({"orvi-no-such-program"}).error(), "No such file or directory");
}

// "get_settings", "update_theme", "update_processing_rate", "export_settings",
// "import_settings", "clear_settings".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "json/writer.hpp"
#include "persistence/preset_format.hpp"
#include "persistence/settings_file.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using orvi::test::LogCapture;
using orvi::test::path_arg;
using orvi::test::put;
using orvi::test::settings_path;
using orvi::test::slurp;
using orvi::test::TempDir;
using orvi::test::TestApp;

namespace {

// Puts one or two entries of every connection kind directly into the state, bypassing the
// commands.
void fill_connections(AppState& s) {
  s.audio_connections = {{"audio_1", "Mic", "dev", "#667eea", {0, 1}}};
  s.audio_output_connections = {{"audio_out_1", "Mon", "out", "#a78bfa", {}, "audio_1"}};
  // Two OSC entries, so lists of more than one element are round-tripped.
  s.osc_connections = {{"osc_1", "Lights", "0.0.0.0", "10.0.0.5", 9000, "#f472b6"},
                       {"osc_2", "Video", "0.0.0.0", "10.0.0.6", 9001, "#fb923c"}};
  s.dmx_connections = {{"dmx_1", "Desk", "artnet", "0.0.0.0", 0, 1, 2, "#fb923c"}};
  s.midi_connections = {{"midi_1", "Pads", "nanoPAD2", "#34d399"}};
}

}  // namespace

TEST(SettingsCommands, ThemeAndRateAcceptOnlyTheirSets) {
  TestApp t;
  // The defaults are theme "dark", rate 44 and no preset path.
  EXPECT_EQ(*t.call("get_settings"), R"({"theme":"dark","processingRate":44,"presetPath":null})");
  struct Case {
    std::string command, args, error;
  } cases[] = {
      {"update_theme", R"({"theme":"Dark"})", "Invalid theme 'Dark'. Use: light, dark, black"},
      {"update_theme", R"({"theme":" dark"})", "Invalid theme ' dark'. Use: light, dark, black"},
      {"update_theme", R"({"theme":""})", "Invalid theme ''. Use: light, dark, black"},
      {"update_processing_rate", R"({"rate":45})", "Invalid rate 45. Use: 30, 44, 60"},
      {"update_processing_rate", R"({"rate":0})", "Invalid rate 0. Use: 30, 44, 60"},
  };
  // Matching is exact: "Dark" and " dark" are refused, and only the rates 30, 44 and 60 are
  // accepted.
  for (const auto& c : cases) {
    EXPECT_EQ(t.call(c.command, c.args).error(), c.error);
  }
  // 65536 is refused; its message is not checked.
  EXPECT_FALSE(t.call("update_processing_rate", R"({"rate":65536})").ok());
  // A refused change writes no settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_path(t))) << "a refused change must not save";

  EXPECT_EQ(*t.call("update_theme", R"({"theme":"black"})"), "null");
  EXPECT_EQ(*t.call("update_processing_rate", R"({"rate":60})"), "null");
  EXPECT_EQ(*t.call("get_settings"), R"({"theme":"black","processingRate":60,"presetPath":null})");
  // The file on disk holds the accepted values.
  EXPECT_EQ(read_persistent_settings(slurp(settings_path(t)))->settings, (Settings{"black", 60, std::nullopt}));
}

TEST(SettingsCommands, ExportThenImportRestoresEverythingButTheShowPath) {
  TestApp t;
  TempDir dir;
  // The lock is temporary and is released at the end of this statement.
  fill_connections(*t.app().state->lock());
  ASSERT_TRUE(t.call("update_theme", R"({"theme":"light"})").ok());
  ASSERT_TRUE(t.call("create_audio_track", R"({"name":"T"})").ok());
  const std::string track_id = t.app().state->lock()->tracks[0].id;
  // Two presets are saved into the default folder, so the export has presets to carry.
  for (const char* name : {"Kick", "Snare"}) {
    ASSERT_TRUE(t.call("save_preset_from_track", R"({"trackId":")" + track_id + R"(","name":")" + name + "\"}").ok());
  }
  ASSERT_TRUE(t.call("save_show", path_arg(dir.path() / "Gig.orvi")).ok());
  // The snapshot is taken after save_show, so it includes the last show path.
  const PersistentSettings before = persistent_settings_of(*t.app().state->lock());

  const auto exported = dir.path() / "backup.json";
  EXPECT_EQ(*t.call("export_settings", path_arg(exported)), "null");
  const std::string text = slurp(exported);
  // The export carries the last show path and both presets.
  auto record = read_persistent_settings(text).value();
  EXPECT_EQ(record.lastShowPath, (dir.path() / "Gig.orvi").string());
  EXPECT_EQ(record.presets.size(), 2u);
  // The export is exactly the writer's output with its second argument true. The settings file
  // matches it with false instead.
  EXPECT_EQ(text, write_persistent_settings(record, true));

  ASSERT_TRUE(t.call("clear_settings").ok());
  // The preset folder is removed, so the import must write the preset files again.
  std::filesystem::remove_all(t.data_home().app_dir() / "Presets");
  EXPECT_EQ(*t.call("import_settings", path_arg(exported)), "null");

  PersistentSettings after = persistent_settings_of(*t.app().state->lock());
  // The import does not take lastShowPath from the file.
  EXPECT_EQ(after.lastShowPath, std::nullopt) << "the file's last show path is not taken";
  // The last show path is copied over so the rest of the settings can be compared in one check.
  after.lastShowPath = before.lastShowPath;
  EXPECT_EQ(after, before);
  for (const auto& p : record.presets) {
    // Each imported preset is written under preset_file_name of its name, with the same text a
    // save produces.
    EXPECT_EQ(slurp(t.data_home().app_dir() / "Presets" / preset_file_name(p.name)), write_preset_file_text(p));
  }
  // The import also rewrites the settings file.
  EXPECT_EQ(read_persistent_settings(slurp(settings_path(t)))->settings.theme, "light");
}

TEST(SettingsCommands, ImportTakesWhatTheFileHolds) {
  TestApp t;
  TempDir dir;
  fill_connections(*t.app().state->lock());
  ASSERT_TRUE(t.call("create_audio_track", R"({"name":"T"})").ok());
  // Streams and receivers keep running; the stand-ins show they are left alone.
  t.app().capture->lock()->emplace("audio_1", StreamHandle{});
  t.app().dmx_data->lock()->emplace("dmx_1", DmxUniverse{});

  const auto empty = dir.path() / "empty.json";
  // Importing "{}" resets every persistent setting to its default.
  put(empty, "{}");
  ASSERT_TRUE(t.call("import_settings", path_arg(empty)).ok());
  {
    auto s = t.app().state->lock();
    EXPECT_EQ(persistent_settings_of(*s), PersistentSettings{});
    // The show's tracks are not persistent settings, so they stay.
    EXPECT_EQ(s->tracks.size(), 1u);
  }
  // Only the create call left an undo entry; the import added none.
  EXPECT_EQ(t.undo_size(), 1u);
  EXPECT_EQ(t.app().capture->lock()->size(), 1u);
  EXPECT_EQ(t.app().dmx_data->lock()->size(), 1u);

  // Unchecked values, and presets go to the folder the imported settings name.
  const auto other = dir.path() / "elsewhere" / "presets";
  const auto file = dir.path() / "import.json";
  // The imported theme "neon" and rate 7 are taken even though the update commands would refuse
  // them.
  put(file, R"({"settings":{"theme":"neon","processingRate":7,"presetPath":)" + json::quote(other.string()) +
                R"(},"presets":[{"id":"p1","name":"A"},{"id":"p2","name":""},{"id":"p3","name":"B"}]})");
  LogCapture logs;
  ASSERT_TRUE(t.call("import_settings", path_arg(file)).ok());
  EXPECT_EQ(*t.call("get_settings"), R"({"theme":"neon","processingRate":7,"presetPath":)" + json::quote(other.string()) + "}");
  // Presets go to the folder the imported settings name. The empty-named one is skipped with a
  // warning, and the others are still written.
  EXPECT_TRUE(std::filesystem::exists(other / "A.json"));
  EXPECT_TRUE(std::filesystem::exists(other / "B.json"));
  EXPECT_FALSE(std::filesystem::exists(other / ".json"));
  EXPECT_TRUE(logs.contains(
      "warning orvi_lib::commands::settings: Failed to import preset '': Preset name must not be empty"));
  // The default preset folder is never created.
  EXPECT_FALSE(std::filesystem::exists(t.data_home().app_dir() / "Presets"));
}

TEST(SettingsCommands, FailedImportOrExportChangesNothing) {
  TestApp t;
  TempDir dir;
  fill_connections(*t.app().state->lock());
  const PersistentSettings before = persistent_settings_of(*t.app().state->lock());
  struct Case {
    std::string file, content, error;
  } cases[] = {
      {"missing.json", "", "Failed to read file: No such file or directory"},
      {"latin1.json", "{\"lastShowPath\":\"caf\xE9\"}", "Failed to read file: the file is not valid UTF-8 text"},
      {"bom.json", "\xEF\xBB\xBF{}", "Failed to parse settings: "},
      {"list.json", "[1]", "Failed to parse settings: invalid type: integer `1`, expected a sequence"},
      {"theme.json", R"({"settings":{}})", "Failed to parse settings: missing field `theme`"},
  };
  // "missing.json" is never written. Only each error's prefix is compared, because parser details
  // may follow it.
  for (const auto& c : cases) {
    if (c.file != "missing.json") put(dir.path() / c.file, c.content);
    auto r = t.call("import_settings", path_arg(dir.path() / c.file));
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
  }
  // A named pipe is refused without the read waiting for a writer.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.json").c_str(), 0600), 0);
  EXPECT_EQ(t.call("import_settings", path_arg(dir.path() / "pipe.json")).error(),
            "Failed to read file: Not a regular file (a named pipe)");
  test::put_sparse(dir.path() / "huge.json");
  EXPECT_EQ(t.call("import_settings", path_arg(dir.path() / "huge.json")).error(),
            "Failed to read file: the file is larger than 64 MiB");
  // After every failed import, the state is unchanged and no settings file was written.
  EXPECT_EQ(persistent_settings_of(*t.app().state->lock()), before);
  EXPECT_FALSE(std::filesystem::exists(settings_path(t)));

  // An export into a folder that does not exist fails and does not create that folder.
  EXPECT_EQ(t.call("export_settings", path_arg(dir.path() / "no" / "x.json")).error(),
            "Failed to write file: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST(SettingsCommands, ClearEmptiesTheStateButNotTheHistory) {
  TestApp t;
  TempDir dir;
  fill_connections(*t.app().state->lock());
  // A device entry is pushed so the test can show that clear empties the input devices too.
  t.app().state->lock()->input_devices.push_back({});
  ASSERT_TRUE(t.call("update_theme", R"({"theme":"black"})").ok());
  ASSERT_TRUE(t.call("create_audio_track", R"({"name":"A"})").ok());
  ASSERT_TRUE(t.call("create_audio_track", R"({"name":"B"})").ok());
  ASSERT_TRUE(t.call("save_show", path_arg(dir.path() / "x.orvi")).ok());
  // A capture entry stands for a running stream; the test shows clear leaves it.
  t.app().capture->lock()->emplace("audio_1", StreamHandle{});

  EXPECT_EQ(*t.call("clear_settings"), "null");
  {
    auto s = t.app().state->lock();
    EXPECT_EQ(persistent_settings_of(*s), PersistentSettings{});
    // Clear also empties tracks and the item order, beyond the persistent settings.
    EXPECT_TRUE(s->input_devices.empty() && s->tracks.empty() && s->item_order.empty());
  }
  EXPECT_EQ(*t.call("get_settings"), R"({"theme":"dark","processingRate":44,"presetPath":null})");
  // The current show path is forgotten.
  EXPECT_EQ(*t.call("get_show_state"), R"({"currentShowPath":null,"showDirty":false})");
  // The settings file is rewritten with the defaults, using the writer's false form.
  EXPECT_EQ(slurp(settings_path(t)), write_persistent_settings(PersistentSettings{}, false));
  EXPECT_EQ(t.app().capture->lock()->size(), 1u);
  // The show file on disk is left alone.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "x.orvi"));

  // The newest snapshot before the clear (taken by the second create) comes back.
  EXPECT_EQ(*t.call("undo_action"), "true");
  // One track remains, which is the state the second create snapshotted.
  EXPECT_EQ(t.app().state->lock()->tracks.size(), 1u);
}

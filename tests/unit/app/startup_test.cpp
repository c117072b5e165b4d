// The start-up hook on prepared settings and show files, without a window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/startup.hpp"
#include "json/record.hpp"
#include "persistence/file_io.hpp"
#include "persistence/settings_format.hpp"
#include "persistence/show_format.hpp"
#include "support/files.hpp"
#include "support/leftovers.hpp"
#include "support/test_app.hpp"

using namespace orvi;
namespace fs = std::filesystem;

namespace {

// Stands in for the window shell. It counts install_menu calls so tests can check that the hook
// installs the menu exactly once, and fail_menu makes the call return an error so the hook's
// failure path can be checked.
class FakeShell : public ShellHooks {
 public:
  Status install_menu() override {
    ++menus;
    return fail_menu ? Status(fail("menu broke")) : ok_status();
  }
  int menus = 0;
  bool fail_menu = false;
};

// Tests compare restored state against a fresh call, so the content must be the same on every
// call. "Stored Name" is the name the auto-load log line is expected to quote.
ShowFile sample_show() {
  ShowFile show;
  show.version = "1.0";
  show.name = "Stored Name";
  show.tracks = {new_audio_track("track_1", "Kick")};
  show.subs = {new_sub("sub_1", "Strobe")};
  show.patchMappings = {{"patch_1", "track_1", "gain", "dmx_1", 1, 0, 2, "dmx", "", 0}};
  show.itemOrder = {{"track_1", "track"}, {"sub_1", "sub"}};
  return show;
}

// Each test gets its own TestApp. The settings file lives in the app directory and the show file
// at the data-home root. settings() writes the persisted format before app_setup reads it, so it
// must be called first.
struct Prepared {
  test::TestApp t;
  fs::path settings_path() { return t.data_home().app_dir() / "settings.json"; }
  fs::path show_path() { return t.data_home().root() / "gig.orvi"; }
  void settings(const PersistentSettings& s) { test::put(settings_path(), write_persistent_settings(s, true)); }
};

}  // namespace

// The connections and settings round-trip from settings.json, while tracks, subs, patch mappings
// and item order come from the show file named by lastShowPath.
TEST(StartupHook, RestoresConnectionsSettingsAndTheLastShow) {
  Prepared p;
  PersistentSettings s;
  s.oscConnections = {{"osc_1", "Desk", "0.0.0.0", "127.0.0.1", 9000, "#667eea"}};
  s.dmxConnections = {{"dmx_1", "Console", "other", "0.0.0.0", 0, 0, 1, "#667eea"}};
  s.settings = {"black", 60, std::nullopt};
  s.lastShowPath = p.show_path().string();
  p.settings(s);
  test::put(p.show_path(), write_show_text(sample_show()));

  // Created before app_setup so it records every line the hook logs.
  test::LogCapture logs;
  FakeShell shell;
  ASSERT_TRUE(app_setup(p.t.app(), shell).ok());
  EXPECT_EQ(shell.menus, 1);
  {
    auto state = p.t.app().state->lock();
    EXPECT_EQ(state->osc_connections, s.oscConnections);
    EXPECT_EQ(state->dmx_connections, s.dmxConnections);
    EXPECT_EQ(state->settings, s.settings);
    EXPECT_EQ(state->tracks, sample_show().tracks);
    EXPECT_EQ(state->subs, sample_show().subs);
    EXPECT_EQ(state->patch_mappings, sample_show().patchMappings);
    EXPECT_EQ(state->item_order, sample_show().itemOrder);
    EXPECT_EQ(state->current_show_path, s.lastShowPath);
    // A freshly loaded show counts as unmodified, and the history below reports nothing to undo or
    // redo.
    EXPECT_FALSE(state->show_dirty);
  }
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-loaded last show: Stored Name")) << logs.text();
  EXPECT_EQ(*p.t.call("get_history_state"), R"({"canUndo":false,"canRedo":false})");
}

TEST(StartupHook, NoSettingsFileGivesDefaultsAndStillStartsTheMenu) {
  Prepared p;
  test::LogCapture logs;
  FakeShell shell;
  ASSERT_TRUE(app_setup(p.t.app(), shell).ok());
  EXPECT_EQ(shell.menus, 1);
  EXPECT_EQ(p.t.app().state->lock()->settings, Settings{});
  EXPECT_TRUE(logs.contains("No settings file found, using defaults"));
  // A missing file is not replaced by a default one.
  EXPECT_FALSE(fs::exists(p.settings_path()));  // loading writes nothing
}

// Such a file once ended the program at every start.
TEST(StartupHook, ASettingsFileLargerThanMemoryGivesDefaults) {
  Prepared p;
  // put_sparse gives the file test::kHugeFileBytes without writing them. Reading refuses anything
  // past 64 MiB, the settings fall back to defaults, and the file size is unchanged afterwards, so
  // nothing was rewritten.
  test::put_sparse(p.settings_path());
  test::LogCapture logs;
  FakeShell shell;
  ASSERT_TRUE(app_setup(p.t.app(), shell).ok());
  EXPECT_EQ(shell.menus, 1);
  EXPECT_EQ(p.t.app().state->lock()->settings, Settings{});
  EXPECT_TRUE(logs.contains(
      "error orvi_lib::persistence: Failed to read settings file: the file is larger than 64 MiB"))
      << logs.text();
  EXPECT_EQ(fs::file_size(p.settings_path()), test::kHugeFileBytes);  // loading writes nothing
}

TEST(StartupHook, LastShowThatIsMissingOrBroken) {
  struct Case {
    std::string show_text;  // empty: no file at all
    std::string log;        // empty: no line about the show
    bool huge = false;      // a file far larger than memory instead
  } cases[] = {
      {"", ""},
      {"{\"version\":\"1.0\",", "warning orvi_lib: Failed to parse last show file: "},
      {"\xff\xfe", "warning orvi_lib: Failed to read last show file: "},
      {"", "warning orvi_lib: Failed to read last show file: the file is larger than 64 MiB", true},
  };
  // A fresh Prepared for each case keeps files and state from leaking between cases. In every case
  // the hook still succeeds, no tracks are loaded and no current show path is set.
  for (const auto& c : cases) {
    Prepared p;
    PersistentSettings s;
    s.lastShowPath = p.show_path().string();
    p.settings(s);
    if (!c.show_text.empty()) test::put(p.show_path(), c.show_text);
    // The huge case has empty show_text, so only the sparse file is made.
    if (c.huge) test::put_sparse(p.show_path());
    test::LogCapture logs;
    FakeShell shell;
    ASSERT_TRUE(app_setup(p.t.app(), shell).ok());
    auto state = p.t.app().state->lock();
    EXPECT_TRUE(state->tracks.empty());
    EXPECT_FALSE(state->current_show_path.has_value());
    if (c.log.empty()) {
      // With no show file at all, nothing mentioning "last show" may be logged.
      EXPECT_FALSE(logs.contains("last show")) << logs.text();
    } else {
      EXPECT_TRUE(logs.contains(c.log)) << logs.text();
    }
  }
}

TEST(StartupHook, LegacyPresetsLeaveTheFileOnlyWhenAllWereWritten) {
  // bad has an empty name, which cannot become a file name. "Snare/Tom" shows that a slash in a
  // name is written as an underscore in the file name.
  TrackPreset good1{"preset_1", "Kick", 2.0}, good2{"preset_2", "Snare/Tom"}, bad{"preset_3", ""};
  {
    // One cannot be written: two files, one warning, and the presets stay in
    // the settings file, so the next start tries again and loses nothing.
    Prepared p;
    PersistentSettings s;
    s.presets = {good1, bad, good2};
    p.settings(s);
    const std::string before = test::slurp(p.settings_path());
    test::LogCapture logs;
    FakeShell shell;
    ASSERT_TRUE(app_setup(p.t.app(), shell).ok());
    const fs::path presets = p.t.data_home().app_dir() / "Presets";
    EXPECT_TRUE(fs::exists(presets / "Kick.json"));
    EXPECT_TRUE(fs::exists(presets / "Snare_Tom.json"));
    // The count covers all three presets, including the one that then fails.
    EXPECT_TRUE(logs.contains("info orvi_lib: Migrating 3 legacy presets to disk"));
    EXPECT_TRUE(logs.contains("warning orvi_lib: Failed to migrate preset '': "));
    EXPECT_EQ(test::slurp(p.settings_path()), before);
  }
  {
    // All written: the settings file is saved once without them, keeping the
    // last show path, so a deleted preset does not come back.
    Prepared p;
    PersistentSettings s;
    s.presets = {good1, good2};
    s.lastShowPath = p.show_path().string();
    p.settings(s);
    test::put(p.show_path(), write_show_text(sample_show()));
    FakeShell shell;
    ASSERT_TRUE(app_setup(p.t.app(), shell).ok());
    // The rewritten file keeps other fields such as lastShowPath, and drops the presets key from
    // the text entirely rather than writing an empty list.
    auto saved = read_persistent_settings(test::slurp(p.settings_path()));
    ASSERT_TRUE(saved.ok());
    EXPECT_TRUE(saved->presets.empty());
    EXPECT_EQ(saved->lastShowPath, s.lastShowPath);
    EXPECT_EQ(test::slurp(p.settings_path()).find("presets"), std::string::npos);
  }
}

// Saves cut short by a crash leave temporary files; the next start takes
// away those whose process has ended, and only names of our own pattern.
TEST(StartupHook, RemovesLeftoversOfInterruptedSaves) {
  using test::temp_file_name;
  Prepared p;
  test::TempDir chosen;
  PersistentSettings s;
  // Pointing presetPath at a separate folder makes the cleanup scan that folder as well as the
  // program's own data directory.
  s.settings.presetPath = chosen.path().string();
  p.settings(s);
  const fs::path data = p.t.data_home().app_dir();
  const pid_t ended = test::ended_pid();
  // The parent process is alive while the test runs, so its temporary files must survive.
  const pid_t running = ::getppid();
  const std::string long_base(100, 'k');  // a preset name the writer cut short
  const fs::path gone[] = {
      data / temp_file_name("settings.json", ended),
      data / temp_file_name("Gig.orvi", ended, 3),  // the program's own folder holds only our files
      chosen.path() / temp_file_name("Kick.json", ended, 1),
      chosen.path() / temp_file_name(long_base, ended, 2),
  };
  // These stay: files of a live process, a base that is not a preset file name, the 100-character
  // base shortened by one, and a .tmp name not built by temp_file_name.
  const fs::path kept[] = {
      data / temp_file_name("settings.json", running),
      chosen.path() / temp_file_name("Kick.json", running),
      chosen.path() / temp_file_name("notes.txt", ended),  // a folder of the user's: not a preset's name
      chosen.path() / temp_file_name(long_base.substr(1), ended),
      chosen.path() / "Kick.json.4.tmp",
  };
  for (const auto& f : gone) test::put(f, "{");
  for (const auto& f : kept) test::put(f, "{");

  test::LogCapture logs;
  FakeShell shell;
  ASSERT_TRUE(app_setup(p.t.app(), shell).ok());
  for (const auto& f : gone) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  // The count of 4 matches the gone list exactly, so no kept file was counted.
  EXPECT_TRUE(logs.contains("info orvi_lib: Removed 4 temporary files left by interrupted saves")) << logs.text();
}

// The menu's error is returned unchanged as the hook's result.
TEST(StartupHook, MenuFailureEndsTheHook) {
  Prepared p;
  FakeShell shell;
  shell.fail_menu = true;
  auto r = app_setup(p.t.app(), shell);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "menu broke");
}

// Loading and saving the settings file, and the crash-safe file writer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>

#include <fstream>
#include <thread>

#include "persistence/file_io.hpp"
#include "persistence/settings_file.hpp"
#include "support/files.hpp"
#include "support/leftovers.hpp"
#include "support/test_app.hpp"
#include "support/unprivileged.hpp"
#include "util/paths.hpp"

using namespace orvi;
using orvi::test::LogCapture;
using orvi::test::put;
using orvi::test::settings_path;
using orvi::test::slurp;
using orvi::test::TempDir;
using orvi::test::TestApp;

namespace {

// Two of each kind, with texts that need escaping and non-ASCII.
void fill_connections(AppState& s) {
  // Quotes and backslashes need escaping, and the second connection of each kind leaves optional
  // members empty or zero. The tab and the non-ASCII letters test how text is written.
  s.audio_connections = {{"audio_1", "Mic \"A\"", "dev\\1", "#667eea", {0, 1}}, {"audio_2", "Zwei", std::nullopt, "", {}}};
  s.audio_output_connections = {{"audio_out_1", "Mon", "out", "#a78bfa", {}, "audio_1"},
                                {"audio_out_2", "Mon 2", std::nullopt, "", {3}, std::nullopt}};
  s.osc_connections = {{"osc_1", "Lights", "0.0.0.0", "10.0.0.5", 9000, "#f472b6"},
                       {"osc_2", "Média", "127.0.0.1", "127.0.0.1", 0, ""}};
  s.dmx_connections = {{"dmx_1", "Desk", "artnet", "0.0.0.0", 0, 1, 2, "#fb923c"},
                       {"dmx_2", "Desk 2", "sacn", "192.168.1.2", 255, 15, 63999, ""}};
  s.midi_connections = {{"midi_1", "Pads", "nanoPAD2 MIDI 1", "#34d399"}, {"midi_2", "Tab\there", "", ""}};
  // The theme is black with rate 60, and presetPath holds a non-ASCII letter and a backslash.
  // current_show_path is saved as lastShowPath.
  s.settings = {"black", 60, "/home/me/Presets ü\\x"};
  s.current_show_path = "/shows/Gig.orvi";
}

}  // namespace

// On a first start, loading returns defaults and logs that, but creates no folder. Only the first
// save creates the application folder.
TEST(SettingsFile, FirstStartLoadsDefaultsAndFirstSaveCreatesTheFolder) {
  TestApp t;
  LogCapture logs;
  EXPECT_EQ(settings_file_path(t.app().data_dir()), settings_path(t));
  EXPECT_EQ(load_settings(t.app().data_dir()), PersistentSettings{});
  EXPECT_TRUE(logs.contains("info orvi_lib::persistence: No settings file found, using defaults"));
  EXPECT_FALSE(std::filesystem::exists(t.data_home().app_dir()));

  save_settings(t.app().storage());
  EXPECT_EQ(slurp(settings_path(t)), write_persistent_settings(PersistentSettings{}, false));
  EXPECT_TRUE(logs.contains("Settings saved to " + debug_path(settings_path(t))));
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.data_home().app_dir()), {}), 1);
}

// A save, a load and a second save from the loaded record must give the same bytes, so the round
// trip must not lose or change any member.
TEST(SettingsFile, SaveLoadSaveIsByteIdentical) {
  TestApp t;
  fill_connections(*t.app().state->lock());
  save_settings(t.app().storage());
  const std::string first = slurp(settings_path(t));
  EXPECT_EQ(first.back(), '}');
  EXPECT_NE(first.find("\"lastShowPath\": \"/shows/Gig.orvi\""), std::string::npos);

  LogCapture logs;
  PersistentSettings loaded = load_settings(t.app().data_dir());
  EXPECT_TRUE(logs.contains("Loaded settings from " + debug_path(settings_path(t))));
  EXPECT_EQ(loaded, persistent_settings_of(*t.app().state->lock()));

  // What the start-up hook does with it, then a save from the fresh state.
  {
    // The state is reset and refilled member by member from the loaded record, with lastShowPath
    // going to current_show_path. Presets are not copied because the file form never holds them.
    auto s = t.app().state->lock();
    *s = AppState{};
    s->audio_connections = loaded.audioConnections;
    s->audio_output_connections = loaded.audioOutputConnections;
    s->osc_connections = loaded.oscConnections;
    s->dmx_connections = loaded.dmxConnections;
    s->midi_connections = loaded.midiConnections;
    s->settings = loaded.settings;
    s->current_show_path = loaded.lastShowPath;
  }
  save_settings(t.app().storage());
  EXPECT_EQ(slurp(settings_path(t)), first);
}

// Each unusable text loads as defaults and leaves the file untouched. Invalid UTF-8 is logged as a
// read failure; the rest are parse failures with a reason, such as a missing theme or a port of
// 65536.
TEST(SettingsFile, UnusableFilesLoadAsDefaultsAndAreKeptAside) {
  struct Case {
    std::string content;
    std::string log;
  } cases[] = {
      {"\xEF\xBB\xBF{}", "error orvi_lib::persistence: Failed to parse settings file: "},
      {"", "error orvi_lib::persistence: Failed to parse settings file: "},
      {"{} trailing", "error orvi_lib::persistence: Failed to parse settings file: "},
      {R"({"oscConnections":[{"id":"osc_1"}],"settings":{"processingRate":44}})",
       "Failed to parse settings file: missing field `theme`"},
      {R"({"oscConnections":[{"port":65536}]})", "Failed to parse settings file: invalid value: integer `65536`"},
      {"{\"lastShowPath\":\"\xFF\"}", "error orvi_lib::persistence: Failed to read settings file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TestApp t;
    put(settings_path(t), c.content);
    LogCapture logs;
    EXPECT_EQ(load_settings(t.app().data_dir()), PersistentSettings{});
    EXPECT_TRUE(logs.contains(c.log)) << logs.text();
    EXPECT_EQ(slurp(settings_path(t)), c.content) << "loading must not write";

    // The next save moves the unreadable file to settings.json.broken before writing the new one,
    // so the user's content survives.
    t.app().state->lock()->settings.theme = "light";
    save_settings(t.app().storage());
    const auto aside = t.data_home().app_dir() / "settings.json.broken";
    EXPECT_EQ(slurp(aside), c.content);
    EXPECT_TRUE(logs.contains("warning orvi_lib::persistence: Moved unreadable settings file aside to " +
                              debug_path(aside)));
    EXPECT_EQ(read_persistent_settings(slurp(settings_path(t)))->settings.theme, "light");

    // Only the file that failed is moved, once.
    t.app().state->lock()->settings.theme = "black";
    // The file written by the last save reads fine, so this save leaves the rescued copy as it
    // was.
    save_settings(t.app().storage());
    EXPECT_EQ(slurp(aside), c.content);
    EXPECT_EQ(read_persistent_settings(slurp(settings_path(t)))->settings.theme, "black");
  }
}

// A rescued copy may be the user's only copy of their connections: a later
// breakage never takes its name, nor any other name already taken.
TEST(SettingsFile, EveryUnusableFileKeepsItsOwnRescuedCopy) {
  // Rescue names are tried in turn: settings.json.broken, then .1, .2 and so on. Any existing
  // entry counts as taken, a dangling link included.
  TestApp t;
  const auto dir = t.data_home().app_dir();
  auto aside = [&](const std::string& suffix) { return dir / ("settings.json.broken" + suffix); };
  // A link that leads nowhere takes its name as well.
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(dir / "nowhere", aside(".1"));

  const std::string broken[] = {"{\"oscConnections\": [1", "not JSON\n", "\xFF\xFE{}", "{} {}"};
  // Trace: the first breakage takes the bare name, and the second finds .1 taken by the link, so
  // it takes .2. The third takes .3. The fourth comes after the bare name was renamed away and
  // takes it again.
  const std::filesystem::path expected[] = {aside(""), aside(".2"), aside(".3"), aside("")};
  for (std::size_t i = 0; i < std::size(broken); ++i) {
    SCOPED_TRACE(i);
    LogCapture logs;
    // The user takes the first copy away: its name is free again.
    if (i == 3) std::filesystem::rename(aside(""), dir / "taken away");
    put(settings_path(t), broken[i]);
    EXPECT_EQ(load_settings(t.app().data_dir()), PersistentSettings{});
    save_settings(t.app().storage());
    EXPECT_TRUE(logs.contains("warning orvi_lib::persistence: Moved unreadable settings file aside to " +
                              debug_path(expected[i])))
        << logs.text();
    EXPECT_TRUE(read_persistent_settings(slurp(settings_path(t))).ok());
  }
  EXPECT_EQ(slurp(dir / "taken away"), broken[0]);
  for (std::size_t i = 1; i < std::size(broken); ++i) EXPECT_EQ(slurp(expected[i]), broken[i]) << i;
  EXPECT_EQ(std::filesystem::read_symlink(aside(".1")), dir / "nowhere");
  // No rescue went past .3, so nothing named .4 was ever created.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(aside(".4"))));
}

// A file far larger than memory is refused unread, and moved aside whole by
// a rename (the same file), never copied.
TEST(SettingsFile, AFileLargerThanMemoryLoadsAsDefaultsAndIsMovedAsideWhole) {
  // An earlier rescued copy already holds the bare name, so the huge file must go to .1.
  TestApp t;
  const auto dir = t.data_home().app_dir();
  put(dir / "settings.json.broken", "an earlier copy");
  test::put_sparse(settings_path(t));
  struct stat huge{};
  ASSERT_EQ(::stat(settings_path(t).c_str(), &huge), 0);

  LogCapture logs;
  // The file is refused by its size, with the 64 MiB bound in the log.
  EXPECT_EQ(load_settings(t.app().data_dir()), PersistentSettings{});
  EXPECT_TRUE(logs.contains("error orvi_lib::persistence: Failed to read settings file: the file is larger than 64 MiB"))
      << logs.text();
  save_settings(t.app().storage());
  struct stat moved{};
  ASSERT_EQ(::stat((dir / "settings.json.broken.1").c_str(), &moved), 0);
  // The same inode and full size show that the file was renamed, not copied, and the earlier copy
  // is untouched.
  EXPECT_EQ(moved.st_ino, huge.st_ino);
  EXPECT_EQ(static_cast<std::uintmax_t>(moved.st_size), test::kHugeFileBytes);
  EXPECT_EQ(slurp(dir / "settings.json.broken"), "an earlier copy");
  EXPECT_EQ(slurp(settings_path(t)), write_persistent_settings(PersistentSettings{}, false));
}

// Eight files moved to one target at once must get the target name and .1 to .7, one each. Each
// content ends under its own name and no source is left.
TEST(FileMover, TakesTheFirstFreeNameAndNeverReplaces) {
  TempDir dir;
  const auto to = dir.path() / "kept";
  // Moved at the same moment, each file still gets a name of its own.
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) put(dir.path() / ("from" + std::to_string(i)), std::to_string(i));
  std::vector<std::filesystem::path> names(kFiles);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFiles; ++i) {
    threads.emplace_back([&, i] { names[i] = move_to_free_name(dir.path() / ("from" + std::to_string(i)), to).value(); });
  }
  for (auto& th : threads) th.join();
  std::set<std::filesystem::path> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), std::size_t{kFiles});
  for (int n = 0; n < kFiles; ++n) EXPECT_TRUE(distinct.contains(n == 0 ? to.string() : to.string() + "." + std::to_string(n)));
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(slurp(names[i]), std::to_string(i));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ("from" + std::to_string(i))));
  }

  // A symbolic link is moved itself; a missing file is an error.
  std::filesystem::create_symlink("anywhere", dir.path() / "link");
  // Names up to .7 are taken, so the link goes to .8. read_symlink shows the link itself was
  // moved, not its target. A missing source gives the system's error text.
  const auto link_moved = move_to_free_name(dir.path() / "link", to).value();
  EXPECT_EQ(link_moved, to.string() + "." + std::to_string(kFiles));
  EXPECT_EQ(std::filesystem::read_symlink(link_moved), "anywhere");
  EXPECT_EQ(move_to_free_name(dir.path() / "missing", to).error(), "No such file or directory");
}

// Presets from an older file are loaded, but a save writes the file form without them. The file
// parsed, so nothing is moved aside.
TEST(SettingsFile, LegacyPresetsAreReadButNeverWritten) {
  TestApp t;
  put(settings_path(t), R"({"presets":[{"id":"preset_1","name":"Old"}],"lastShowPath":null})");
  auto loaded = load_settings(t.app().data_dir());
  ASSERT_EQ(loaded.presets.size(), 1u);
  EXPECT_FALSE(loaded.lastShowPath);
  save_settings(t.app().storage());
  const std::string text = slurp(settings_path(t));
  EXPECT_EQ(text.find("presets\""), std::string::npos);
  EXPECT_NE(text.find("\"lastShowPath\": null"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(t.data_home().app_dir() / "settings.json.broken"));
}

TEST(SettingsFile, FailuresAreLoggedAndLeaveTheOldFile) {
  TestApp t;
  LogCapture logs;
  // The application-data folder is a file.
  put(t.data_home().root() / "com.orvi.app", "x");
  // The save stops at creating the folder and only logs that.
  save_settings(t.app().storage());
  EXPECT_TRUE(logs.contains("error orvi_lib::persistence: Failed to create settings directory: ")) << logs.text();
  std::filesystem::remove(t.data_home().root() / "com.orvi.app");

  // A folder we may not write to.
  save_settings(t.app().storage());
  const std::string before = slurp(settings_path(t));
  // The folder is made read-only. The save inside test::ScopedUnprivileged must fail with
  // Permission denied and leave the old bytes.
  std::filesystem::permissions(t.data_home().app_dir(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  t.app().state->lock()->settings.theme = "light";
  {
    test::ScopedUnprivileged unprivileged;
    save_settings(t.app().storage());
  }
  // Write permission is given back, because entries cannot be removed from a folder without it.
  std::filesystem::permissions(t.data_home().app_dir(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(logs.contains("error orvi_lib::persistence: Failed to write settings file: Permission denied"))
      << logs.text();
  EXPECT_EQ(slurp(settings_path(t)), before);
}

TEST(SettingsFile, NoDataFolderIsLogged) {
  TestApp t;
  // With neither XDG_DATA_HOME nor HOME set, no data folder can be found. Loading returns
  // defaults, and both load and save log a warning; the load warning ends right after "directory".
  // Both variables are set back afterwards.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  LogCapture logs;
  EXPECT_EQ(load_settings(t.app().data_dir()), PersistentSettings{});
  save_settings(t.app().storage());
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", t.data_home().root().c_str(), 1);
  EXPECT_TRUE(logs.contains("warning orvi_lib::persistence: Could not determine app data directory\n"));
  EXPECT_TRUE(logs.contains("warning orvi_lib::persistence: Could not determine app data directory for save"));
}

// Eight threads each change and save the state 25 times. Whatever the interleaving, the final file
// must match the state as it ends, so no older state may land after a newer one.
TEST(SettingsFile, ConcurrentSavesEndWithTheNewestState) {
  TestApp t;
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([&, n] {
      for (int i = 0; i < 25; ++i) {
        {
          // Counts are n * 3 + i % 5, so thread 2 in round 3 holds 9 connections, and a file
          // mixing two saves would show a wrong count.
          auto s = t.app().state->lock();
          // Sizes differ, so a mixed or older write would show.
          s->osc_connections.assign(static_cast<std::size_t>(n * 3 + i % 5),
                                    OscConnection{"osc_" + std::to_string(n), std::to_string(i)});
        }
        save_settings(t.app().storage());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(slurp(settings_path(t)), write_persistent_settings(persistent_settings_of(*t.app().state->lock()), false));
}

// The second, shorter write must leave no tail of the first, and a later write keeps the file's
// mode 0640.
TEST(FileWriter, ReplacesWholeFilesSafely) {
  TempDir dir;
  const auto file = dir.path() / "show.orvi";
  ASSERT_TRUE(write_file_atomic(file, "first, longer content").ok());
  ASSERT_TRUE(write_file_atomic(file, "second").ok());
  EXPECT_EQ(slurp(file), "second");

  // The file keeps its permissions.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  ASSERT_TRUE(write_file_atomic(file, "third").ok());
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A symbolic link is written through and stays a link.
  const auto link = dir.path() / "link.orvi";
  // Writing through the link changes its target and leaves the link a link.
  std::filesystem::create_symlink(file, link);
  ASSERT_TRUE(write_file_atomic(link, "through the link").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(slurp(file), "through the link");

  // A read-only file is refused, not replaced.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  // The folder is opened to everyone, so the refusal can only come from the read-only file itself.
  // The write must fail with Permission denied and keep the old content.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  auto refused = [&] {
    test::ScopedUnprivileged unprivileged;
    return write_file_atomic(file, "nope");
  }();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Permission denied");
  EXPECT_EQ(slurp(file), "through the link");

  // A missing parent folder, a folder as the target and a path holding a NUL byte each make the
  // write fail.
  auto missing = write_file_atomic(dir.path() / "no" / "such.orvi", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = write_file_atomic(dir.path(), "x");
  EXPECT_FALSE(folder.ok());
  EXPECT_FALSE(write_file_atomic(std::string("a\0b", 3), "x").ok());

  // No temporary file is left behind, after success or failure.
  std::vector<std::string> names;
  // Only the two real entries remain, so no temporary file outlived either a success or a failure.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.orvi", "show.orvi"}));
}

// Valid UTF-8 comes back as it is. Invalid text, a missing path and a folder each give their own
// error text.
TEST(FileReader, ReadsUtf8TextOnly) {
  TempDir dir;
  put(dir.path() / "ok", "é\n");
  put(dir.path() / "bad", "\xC3(");
  EXPECT_EQ(read_text_file(dir.path() / "ok").value(), "é\n");
  EXPECT_EQ(read_text_file(dir.path() / "bad").error(), "the file is not valid UTF-8 text");
  EXPECT_EQ(read_text_file(dir.path() / "missing").error(), "No such file or directory");
  EXPECT_EQ(read_text_file(dir.path()).error(), "Is a directory");
}

TEST(FileReader, RefusesFilesAboveTheSizeBound) {
  TempDir dir;
  put(dir.path() / "full", std::string(100, 'a'));
  // The bound is inclusive: 100 bytes read under a bound of 100 but not under 99. kMaxReadBytes
  // plus one byte already gives the 64 MiB message.
  EXPECT_EQ(read_text_file_up_to(dir.path() / "full", 100).value(), std::string(100, 'a'));
  EXPECT_EQ(read_text_file_up_to(dir.path() / "full", 99).error(), "the file is larger than 99 bytes");
  test::put_sparse(dir.path() / "huge");
  EXPECT_EQ(read_text_file(dir.path() / "huge").error(), "the file is larger than 64 MiB");
  test::put_sparse(dir.path() / "just above", kMaxReadBytes + 1);
  EXPECT_EQ(read_text_file(dir.path() / "just above").error(), "the file is larger than 64 MiB");

  // A file that reports no size (or grows while it is read) is stopped at
  // the bound all the same.
  struct stat info{};
  // /proc/self/status reports size 0 yet has content, so the bound must hold on the bytes actually
  // read, not only on the reported size.
  ASSERT_EQ(::stat("/proc/self/status", &info), 0);
  ASSERT_EQ(info.st_size, 0);
  EXPECT_NE(read_text_file("/proc/self/status").value().find("VmRSS"), std::string::npos);
  EXPECT_EQ(read_text_file_up_to("/proc/self/status", 100).error(), "the file is larger than 100 bytes");
}

// Reading any of these might never end (a pipe without a writer, a device
// that streams): each is refused at once.
TEST(FileReader, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  // A real named pipe, a bound Unix socket and a link to the pipe are created. The socket path
  // must fit in sun_path.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir.path() / "socket").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_symlink(dir.path() / "pipe", dir.path() / "link");

  EXPECT_EQ(read_text_file(dir.path() / "pipe").error(), "Not a regular file (a named pipe)");
  // The link is followed, so it is refused as the pipe it points to, and /dev/zero is refused as a
  // device.
  EXPECT_EQ(read_text_file(dir.path() / "link").error(), "Not a regular file (a named pipe)");
  EXPECT_EQ(read_text_file(dir.path() / "socket").error(), "Not a regular file (a socket)");
  EXPECT_EQ(read_text_file("/dev/zero").error(), "Not a regular file (a device)");
  ::close(sock);
}

// The recognised form is a dot, the base, the process id, a counter and .tmp. The parser refuses a
// missing leading dot, an empty base, pid 0, a pid with a leading zero, a pid too large, a
// non-numeric counter, a trailing suffix and a base over 100 bytes.
TEST(TempFiles, TheWritersNamesAreRecognised) {
  struct Case {
    std::string name;
    std::optional<std::string> base;
    long pid;
  } cases[] = {
      {".settings.json.4242.0.tmp", "settings.json", 4242},
      {".a.b.json.1.17.tmp", "a.b.json", 1},
      {"." + std::string(100, 'n') + ".7.3.tmp", std::string(100, 'n'), 7},
      {"." + std::string(101, 'n') + ".7.3.tmp", std::nullopt, 0},  // the writer cuts bases to 100 bytes
      {"settings.json.4242.0.tmp", std::nullopt, 0},
      {"..4242.0.tmp", std::nullopt, 0},
      {".settings.json.0.0.tmp", std::nullopt, 0},
      {".settings.json.042.0.tmp", std::nullopt, 0},
      {".settings.json.4242.tmp", std::nullopt, 0},
      {".settings.json.4242.x.tmp", std::nullopt, 0},
      {".settings.json.4242.0.tmp.bak", std::nullopt, 0},
      {".settings.json.99999999999.0.tmp", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_temp_file_name(c.name);
    ASSERT_EQ(parsed.has_value(), c.base.has_value()) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->base, *c.base) << c.name;
    EXPECT_EQ(parsed->pid, c.pid) << c.name;
  }
  // temp_base_for keeps the file name cut to its first 100 bytes, so the 305-byte name keeps only
  // p's.
  EXPECT_EQ(temp_base_for("/x/" + std::string(300, 'p') + ".json"), std::string(100, 'p'));
  EXPECT_EQ(temp_base_for("/x/settings.json"), "settings.json");
}

// Only a plain file whose base the caller claims and whose process has ended is removed. Just one
// entry here meets all of that, so the call returns 1.
TEST(TempFiles, OnlyLeftoversOfEndedProcessesGo) {
  TempDir dir;
  const pid_t ended = test::ended_pid();
  auto name = [](const std::string& base, long pid) { return test::temp_file_name(base, pid); };
  const std::string gone = name("a.json", ended);
  const std::string kept[] = {
      name("a.json", ::getpid()),   // this process
      name("a.json", ::getppid()),  // another that runs
      name("a.txt", ended),         // a base the caller does not claim
      "a.json",
  };
  put(dir.path() / gone, "{");
  for (const auto& k : kept) put(dir.path() / k, "{");
  // Only plain files go: a link of that name (and what it points to) and a folder stay.
  std::filesystem::create_symlink(dir.path() / "a.json", dir.path() / name("b.json", ended));
  std::filesystem::create_directory(dir.path() / name("c.json", ended));

  auto claims_json = [](std::string_view base) { return base.ends_with(".json"); };
  EXPECT_EQ(remove_stale_temp_files(dir.path(), claims_json), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / gone));
  for (const auto& k : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / k)) << k;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / name("b.json", ended)));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / name("c.json", ended)));
  // A missing folder removes nothing and returns 0.
  EXPECT_EQ(remove_stale_temp_files(dir.path() / "missing", claims_json), 0u);
}

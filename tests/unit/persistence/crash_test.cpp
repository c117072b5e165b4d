// A process saving the settings file, a show and presets is killed at random
// moments; whatever it was doing, every file it leaves must still parse, and
// the temporary files of its cut-short saves go at the next start (settings
// and preset folders) and at the next save of the show (beside the show).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "json/writer.hpp"
#include "persistence/file_io.hpp"
#include "persistence/preset_format.hpp"
#include "persistence/settings_format.hpp"
#include "persistence/show_format.hpp"
#include "support/files.hpp"
#include "support/leftovers.hpp"
#include "support/test_app.hpp"

using namespace orvi;

namespace {

std::string call(Dispatcher& d, const std::string& command, const std::string& args) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto answer = promise->get_future();
  d.invoke(command, args, [promise, command](bool ok, std::string text) {
    if (!ok) {
      std::fprintf(stderr, "saving process: %s failed: %s\n", command.c_str(), text.c_str());
      std::_Exit(3);
    }
    promise->set_value(std::move(text));
  });
  return answer.get();
}

// The forked process: saves until it is killed, through the real commands,
// three at a time. Writes one byte to `ready_fd` once each kind of file
// has been written.
[[noreturn]] void save_forever(const std::string& data_home, const std::string& show, int ready_fd) {
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  const std::string show_arg = R"({"path":)" + json::quote(show) + "}";
  App app(build_app_context(), 2);
  Dispatcher d(app);
  call(d, "create_audio_track", R"({"name":"T"})");
  const std::string track = app.state->lock()->tracks[0].id;

  for (unsigned i = 0;; ++i) {
    {
      // Sizes change from round to round, so a torn write would show.
      auto s = app.state->lock();
      s->osc_connections.assign(1 + i % 40, OscConnection{"osc_" + std::to_string(i), std::string(i % 300, 'o')});
      s->tracks.resize(1 + i % 30, s->tracks[0]);
      s->tracks.back().name = std::string(i % 500, 't');
    }
    const std::string rate = R"({"rate":)" + std::to_string(i % 2 ? 30 : 60) + "}";
    const std::string preset = R"({"trackId":")" + track + R"(","name":"P)" + std::to_string(i % 3) + "\"}";
    auto a = std::async(std::launch::async, [&] { return call(d, "update_processing_rate", rate); });
    auto b = std::async(std::launch::async, [&] { return call(d, "save_show", show_arg); });
    auto c = std::async(std::launch::async, [&] { return call(d, "save_preset_from_track", preset); });
    a.get();
    b.get();
    c.get();
    if (i == 0 && ::write(ready_fd, "R", 1) != 1) std::_Exit(4);
  }
}

// Forks the saving process and waits until it has written every kind of file.
pid_t start_saver(const std::string& data_home, const std::string& show) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    save_forever(data_home, show, fds[1]);
  }
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char byte = 0;
  const bool ready = pid > 0 && ::poll(&p, 1, 60'000) == 1 && ::read(fds[0], &byte, 1) == 1;
  ::close(fds[0]);
  EXPECT_TRUE(ready) << "the saving process never got going";
  return pid;
}

// A SIGKILL leaves the page cache intact, so memory-backed files behave as on
// disk here, without the cost of flushing to a disk thousands of times.
class ScratchDir {
 public:
  ScratchDir() {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string pattern = base + "/orvi-crash-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Our temporary files in `folder`.
std::vector<std::string> temp_files_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    if (parse_temp_file_name(name)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class NoMenu : public ShellHooks {
 public:
  Status install_menu() override { return ok_status(); }
};

}  // namespace

TEST(PersistenceCrash, EveryFileParsesAndNoLeftoverOutlivesARestart) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const auto data_home = dir.path() / "data";
  const auto show = dir.path() / "Show.orvi";
  const auto settings = data_home / "com.orvi.app" / "settings.json";
  const auto presets = data_home / "com.orvi.app" / "Presets";

  const auto seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 15'000);
  SCOPED_TRACE("seed " + std::to_string(seed));

  for (int kill_no = 0; kill_no < 200; ++kill_no) {
    pid_t pid = start_saver(data_home.string(), show.string());
    ASSERT_GT(pid, 0);
    // The moment of the kill is the random part of this test.
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself, status " << status;

    auto text = read_text_file(settings);
    ASSERT_TRUE(text.ok()) << "kill " << kill_no << ": " << text.error();
    auto record = read_persistent_settings(*text);
    ASSERT_TRUE(record.ok()) << "kill " << kill_no << ": settings: " << record.error();
    EXPECT_FALSE(record->oscConnections.empty());

    text = read_text_file(show);
    ASSERT_TRUE(text.ok()) << "kill " << kill_no << ": " << text.error();
    auto show_file = read_show_file(*text);
    ASSERT_TRUE(show_file.ok()) << "kill " << kill_no << ": show: " << show_file.error();
    EXPECT_FALSE(show_file->tracks.empty());

    int preset_files = 0;
    for (const auto& e : std::filesystem::directory_iterator(presets)) {
      if (!is_preset_file_name(e.path().filename().native())) continue;
      ++preset_files;
      text = read_text_file(e.path());
      ASSERT_TRUE(text.ok()) << e.path() << ": " << text.error();
      auto preset = read_track_preset(*text);
      ASSERT_TRUE(preset.ok()) << "kill " << kill_no << ": " << e.path() << ": " << preset.error();
    }
    EXPECT_GE(preset_files, 1);
  }

  // What the kills left, and one temporary file per folder of a process that
  // still runs (another program instance in the middle of its save).
  const std::size_t left = temp_files_in(settings.parent_path()).size() + temp_files_in(presets).size() +
                           temp_files_in(dir.path()).size();
  std::printf("temporary files left by 200 kills: %zu\n", left);
  const pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(running, 0);
  const std::string live_settings = test::temp_file_name("settings.json", running);
  const std::string live_preset = test::temp_file_name("P0.json", running);
  const std::string live_show = test::temp_file_name("Show.orvi", running);
  test::put(settings.parent_path() / live_settings, "{");
  test::put(presets / live_preset, "{");
  test::put(dir.path() / live_show, "{");

  // The next start, on the same data.
  const char* previous = std::getenv("XDG_DATA_HOME");
  const std::string previous_value = previous ? previous : "";
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  {
    App app(build_app_context(), 2);
    NoMenu shell;
    ASSERT_TRUE(app_setup(app, shell).ok());
    EXPECT_EQ(temp_files_in(settings.parent_path()), std::vector<std::string>{live_settings});
    EXPECT_EQ(temp_files_in(presets), std::vector<std::string>{live_preset});
    EXPECT_EQ(app.state->lock()->current_show_path, show.string());

    // Then a save of the show clears what lay beside it.
    Dispatcher d(app);
    auto saved = std::make_shared<std::promise<bool>>();
    d.invoke("save_show", "{}", [saved](bool ok, std::string) { saved->set_value(ok); });
    EXPECT_TRUE(saved->get_future().get());
    EXPECT_EQ(temp_files_in(dir.path()), std::vector<std::string>{live_show});
  }
  if (previous) ::setenv("XDG_DATA_HOME", previous_value.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

#pragma once
// Helpers for tests on the private PulseAudio server of the test run: device
// ids by server name and test tones played with paplay.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "audio/capture.hpp"
#include "audio/devices.hpp"
#include "audio/pulse.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

extern char** environ;

namespace orvi::test {

// The positional id ("input_N" / "output_N") of the server's device named
// `server_name`, e.g. "vsink.monitor".
inline std::string device_id(Direction direction, const std::string& server_name) {
  auto connection = pulse::Connection::open();
  if (!connection) {
    ADD_FAILURE() << "no sound server: " << connection.error();
    return "";
  }
  auto devices = (*connection)->devices(direction);
  if (!devices) {
    ADD_FAILURE() << devices.error();
    return "";
  }
  for (std::size_t i = 0; i < devices->size(); ++i) {
    if ((*devices)[i].name == server_name) return std::string(device_prefix(direction)) + std::to_string(i);
  }
  ADD_FAILURE() << "no device " << server_name;
  return "";
}

// A stereo 16-bit WAV of a sine made with sox.
inline std::filesystem::path make_tone(const std::filesystem::path& dir, double seconds, double amplitude = 0.5,
                                       int rate = 48000, int frequency = 1000) {
  auto path = dir / ("tone_" + std::to_string(rate) + "_" + std::to_string(seconds) + ".wav");
  std::string cmd = "sox -D -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + path.string() + "' synth " +
                    std::to_string(seconds) + " sine " + std::to_string(frequency) + " vol " +
                    std::to_string(amplitude);
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

// Starts `argv` with `in` and `out` (when >= 0) as its standard input and
// output, closing `other` in the child; -1 (and a failure) if it cannot.
inline pid_t spawn_process(std::vector<std::string> argv_s, int in = -1, int out = -1, int other = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (other >= 0) posix_spawn_file_actions_addclose(&actions, other);
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    ADD_FAILURE() << "cannot start " << argv_s[0];
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Ends a process that spawn_process started, and waits for it.
inline void end_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// paplay into a sink for as long as the object lives (or the file lasts).
// With a longer latency a player that a loaded machine holds up leaves no
// gap in the tone; the sink still runs at the latency its capture asks for.
class Player {
 public:
  Player(const std::string& sink, const std::filesystem::path& file, int latency_ms = 20)
      : pid_(spawn_process({"paplay", "--latency-msec=" + std::to_string(latency_ms), "-d", sink, file.string()})) {}
  ~Player() { end_process(pid_); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

 private:
  pid_t pid_ = -1;
};

// A module of the server, loaded with pactl for as long as the object lives
// (or until unload()): a sink of a test's own that it may remove and bring
// back without renumbering the shared ones.
class LoadedModule {
 public:
  explicit LoadedModule(const std::string& args) : args_(args) { load(); }
  ~LoadedModule() { unload(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return !index_.empty(); }
  void load() {
    if (loaded()) return;
    FILE* p = popen(("pactl load-module " + args_).c_str(), "r");
    char buf[64];
    while (p && fgets(buf, sizeof buf, p)) index_ += buf;
    if (p) pclose(p);
    while (!index_.empty() && (index_.back() == '\n' || index_.back() == ' ')) index_.pop_back();
  }
  void unload() {
    if (loaded()) EXPECT_EQ(std::system(("pactl unload-module " + index_).c_str()), 0);
    index_.clear();
  }

 private:
  std::string args_;
  std::string index_;
};

// A child process whose standard output the test reads, stopped with the
// object.
class Child {
 public:
  explicit Child(std::vector<std::string> argv_s, char** env = environ) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env) != 0) {
      ADD_FAILURE() << "cannot start " << argv_s[0];
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    stop(SIGTERM);
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Ends the process and waits for it. A process held with SIGSTOP is let
  // go on, so that it can end.
  void stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    kill(pid_, SIGCONT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

  // Appends what the child wrote until `bytes` more have come; false when
  // nothing came for `quiet` or the output ended.
  bool read(std::vector<std::byte>& into, std::size_t bytes,
            std::chrono::milliseconds quiet = std::chrono::seconds(5)) {
    const std::size_t want = into.size() + bytes;
    while (into.size() < want) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return false;
      std::byte buf[8192];
      const ssize_t n = ::read(out_, buf, std::min(sizeof buf, want - into.size()));
      if (n <= 0) return false;
      into.insert(into.end(), buf, buf + n);
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// One variable of the environment set for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous_) setenv(name_, previous_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

// A PulseAudio server of the test's own in `dir`, with no device but the
// `modules` it starts with (or that the test loads), reached through
// PULSE_SERVER while the object lives: the code under test, pactl and
// paplay all talk to it, and the shared server's devices keep their order.
class PrivateServer {
 public:
  explicit PrivateServer(const std::filesystem::path& dir, const std::vector<std::string>& modules = {})
      : server_(argv(dir, modules), env(dir).data()), pulse_("PULSE_SERVER", "unix:" + (dir / "native").string()) {
    ready_ = eventually([] { return pulse::Connection::open().ok(); });
  }
  bool ready() const { return ready_; }
  void stop(int signal = SIGTERM) { server_.stop(signal); }

  // The server frozen with SIGSTOP until release() or the guard's end, which
  // comes even when an assertion ends the test early: a client that talks to
  // it meanwhile waits, as for a server that is slow to answer.
  class Held {
   public:
    explicit Held(pid_t pid) : pid_(pid) {
      if (pid_ > 0) kill(pid_, SIGSTOP);
    }
    ~Held() { release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    void release() {
      if (pid_ > 0) kill(pid_, SIGCONT);
      pid_ = -1;
    }

   private:
    pid_t pid_;
  };
  [[nodiscard]] Held hold() { return Held(server_.pid()); }

 private:
  static std::vector<std::string> argv(const std::filesystem::path& dir, const std::vector<std::string>& modules) {
    std::vector<std::string> a = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--disable-shm=yes", "--log-level=error", "-L",
                                  "module-native-protocol-unix auth-anonymous=1 socket=" + (dir / "native").string()};
    for (const auto& m : modules) {
      a.push_back("-L");
      a.push_back(m);
    }
    return a;
  }
  // This environment with HOME and XDG_RUNTIME_DIR in `dir`, and no
  // PULSE_SERVER. The texts live as long as the object.
  std::vector<char*> env(const std::filesystem::path& dir) {
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("PULSE_SERVER=") && !v.starts_with("HOME=") && !v.starts_with("XDG_RUNTIME_DIR=")) {
        env_.emplace_back(v);
      }
    }
    env_.push_back("HOME=" + dir.string());
    env_.push_back("XDG_RUNTIME_DIR=" + dir.string());
    std::vector<char*> out;
    for (auto& v : env_) out.push_back(v.data());
    out.push_back(nullptr);
    return out;
  }

  std::vector<std::string> env_;  // before server_: it is built first
  Child server_;
  ScopedEnv pulse_;
  bool ready_ = false;
};

// How many sound-server clients this process has open: each runs its own
// main-loop thread, which libpulse names "threaded-ml". One that appears
// while the server is held is a start waiting for the server.
inline int pulse_clients() {
  int n = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "threaded-ml") ++n;
  }
  return n;
}

// The streams of a kind ("source-outputs", "sink-inputs") that the server of
// PULSE_SERVER runs, one line each as pactl lists them; nullopt when pactl
// cannot ask it.
inline std::optional<std::vector<std::string>> server_streams(const std::string& kind) {
  FILE* p = popen(("pactl list short " + kind + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::vector<std::string> lines;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) lines.emplace_back(buf);
  if (pclose(p) != 0) return std::nullopt;
  return lines;
}

// What reaches a sink, as the server's own recorder hears its monitor: mono
// float samples at `rate`, independent of the capture code under test. Its
// latency is long, so that it does not drive the sink faster than the
// stream under test does.
class SinkRecorder {
 public:
  SinkRecorder(const std::string& sink, std::uint32_t rate)
      : child_({"parec", "--raw", "--latency-msec=100", "--format=float32le", "--channels=1",
                "--rate=" + std::to_string(rate), "-d", sink + ".monitor"}) {}

  // The next `count` samples, or fewer when the recorder falls silent.
  std::vector<float> take(std::size_t count) {
    std::vector<std::byte> bytes;
    child_.read(bytes, count * sizeof(float));
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }

  // `seconds` of a tone from `lead` seconds after its onset (the first
  // sample above 0.1); empty when no tone arrives within `wait` seconds.
  std::vector<float> tone(std::uint32_t rate, double seconds, double lead = 0.2, double wait = 5.0) {
    std::vector<float> got;
    std::optional<std::size_t> onset;
    while (!onset && got.size() < rate * wait) {
      auto more = take(rate / 50);
      if (more.empty()) return {};
      for (std::size_t i = 0; !onset && i < more.size(); ++i) {
        if (std::fabs(more[i]) > 0.1f) onset = got.size() + i;
      }
      got.insert(got.end(), more.begin(), more.end());
    }
    if (!onset) return {};
    const std::size_t begin = *onset + static_cast<std::size_t>(rate * lead);
    const std::size_t end = begin + static_cast<std::size_t>(rate * seconds);
    if (got.size() < end) {
      auto more = take(end - got.size());
      got.insert(got.end(), more.begin(), more.end());
    }
    if (got.size() < end) return {};
    return std::vector<float>(got.begin() + static_cast<std::ptrdiff_t>(begin),
                              got.begin() + static_cast<std::ptrdiff_t>(end));
  }

 private:
  Child child_;
};

// The longest a thread that asks to wake every millisecond was kept from
// running since the last reset: how far a busy machine held up everything
// that plays sound, the server included.
class StallWatch {
 public:
  StallWatch()
      : thread_([this] {
          auto last = std::chrono::steady_clock::now();
          while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            const auto late = std::chrono::duration_cast<std::chrono::microseconds>(now - last).count() - 1000;
            if (late > longest_us_) longest_us_ = late;
            last = now;
          }
        }) {}
  ~StallWatch() {
    done_ = true;
    thread_.join();
  }
  void reset() { longest_us_ = 0; }
  double longest_ms() const { return static_cast<double>(longest_us_.load()) / 1000.0; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long long> longest_us_{0};
  std::thread thread_;
};

// A stretch of a sine as heard: its mean frequency from the first to the
// last rising zero crossing (interpolated between samples), and its longest
// break: the longest run of samples near silence, where a sine of amplitude
// 0.5 spends only a few microseconds per crossing.
struct ToneMeasure {
  double frequency = 0.0;
  double longest_break_ms = 0.0;
};

inline ToneMeasure measure_tone(std::span<const float> x, std::uint32_t rate) {
  ToneMeasure m;
  std::optional<double> first, last;
  std::size_t crossings = 0;
  std::size_t quiet = 0, longest = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (!first) first = t;
      last = t;
      ++crossings;
    }
    quiet = std::fabs(x[i]) < 0.05f ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  if (crossings >= 2) m.frequency = static_cast<double>(crossings - 1) * rate / (*last - *first);
  m.longest_break_ms = 1000.0 * static_cast<double>(longest) / rate;
  return m;
}

// An audio connection created on `device` with channels 0 and 1 (capture
// starts with it); its id.
inline std::string create_input(TestApp& t, const std::string& device, const std::string& name = "In") {
  const auto created = t.call("create_audio_connection", R"({"name":")" + name + "\"}");
  const std::string id = nlohmann::json::parse(*created).at("id");
  const auto updated = t.call("update_audio_connection",
                              R"({"connectionId":")" + id + R"(","deviceId":")" + device + R"(","channels":[0,1]})");
  EXPECT_TRUE(updated.ok()) << updated.error();
  return id;
}

// A track that follows `input` and sends its value to an OSC connection on
// 127.0.0.1:`port`; the ids of the OSC connection and of the track.
struct FollowingTrack {
  std::string osc;
  std::string track;
};

inline FollowingTrack track_following(TestApp& t, const std::string& input, std::uint16_t port) {
  FollowingTrack f;
  f.osc = nlohmann::json::parse(*t.call("create_osc_connection", R"({"name":"Desk"})")).at("id");
  EXPECT_TRUE(t.call("update_osc_connection", R"({"connectionId":")" + f.osc +
                                                 R"(","targetIp":"127.0.0.1","port":)" + std::to_string(port) + "}")
                  .ok());
  f.track = nlohmann::json::parse(*t.call("create_audio_track", R"({"name":"Kick"})")).at("id");
  EXPECT_TRUE(t.call("update_audio_track", R"({"trackId":")" + f.track + R"(","audioConnectionId":")" + input +
                                              R"(","oscConnectionId":")" + f.osc + R"("})")
                  .ok());
  return f;
}

// What the processing loop would take for the connection now.
inline std::vector<float> take_samples(App& app, const std::string& id) {
  auto samples = app.buffers.samples->lock();
  auto it = samples->find(id);
  if (it == samples->end()) return {};
  return std::exchange(it->second, {});
}

// `window` seconds of a tone arriving on the connection, from 100 ms after
// its onset; empty when no tone arrives in time.
inline std::vector<float> tone_window(App& app, const std::string& id, std::uint32_t rate, double window = 0.5) {
  std::vector<float> got;
  std::optional<std::size_t> onset;
  const std::size_t skip = rate / 10;
  const std::size_t need = static_cast<std::size_t>(rate * window);
  bool ok = eventually([&] {
    auto more = take_samples(app, id);
    got.insert(got.end(), more.begin(), more.end());
    for (std::size_t i = 0; !onset && i < got.size(); ++i) {
      if (std::fabs(got[i]) > 0.1f) onset = i;
    }
    return onset && got.size() >= *onset + skip + need;
  });
  if (!ok) return {};
  return std::vector<float>(got.begin() + static_cast<std::ptrdiff_t>(*onset + skip),
                            got.begin() + static_cast<std::ptrdiff_t>(*onset + skip + need));
}


// The median RMS of 20 ms blocks: a level that a rare short dropout leaves alone.
inline float median_block_rms(std::span<const float> samples, std::uint32_t rate) {
  const std::size_t block = rate / 50;
  std::vector<float> levels;
  for (std::size_t i = 0; i + block <= samples.size(); i += block) levels.push_back(rms(samples.subspan(i, block)));
  if (levels.empty()) return 0.0f;
  std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
  return levels[levels.size() / 2];
}

// The tone's level on the connection, by 20 ms blocks: a capture drops a
// buffer whenever its push task holds the buffer, which a loaded machine
// makes more likely, and such a gap must not count as a quieter tone.
inline std::optional<float> tone_rms(App& app, const std::string& id, std::uint32_t rate, double window = 0.5) {
  auto samples = tone_window(app, id, rate, window);
  if (samples.empty()) return std::nullopt;
  return median_block_rms(samples, rate);
}

}  // namespace orvi::test

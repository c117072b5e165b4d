// Sound-to-light latency: the time from a tone burst reaching a sound
// server's null sink to the first OSC datagram above half scale, through the
// real capture stream, push task, processing loop and OSC output.
// Monitor latency: the time from a burst reaching that sink to its reaching
// the sink a monitor plays into, as each sink's own monitor is recorded.
//
// Needs a sound server with null sinks "vsink" (48 kHz), "vsink2" (44.1 kHz)
// and "vsink3" (48 kHz) (PULSE_SERVER); run it with bench/audio_latency.sh,
// which starts a private PulseAudio server and a private PipeWire stack and
// runs it once on each. 50 bursts per rate.
//
// Target: p95 <= capture fragment + 33 ms + one loop interval (about 60 ms
// at 44 Hz).
//
// Monitor, measured on an idle 8-core machine (sanitizer build, -O1), p50 /
// p95 in ms, before and after the monitor kept its source's hand-over at
// hand and started from the newest samples:
//   PulseAudio 16.1,   48 kHz sink:  36.1 / 37.3  ->  41.2 / 46.3
//   PulseAudio 16.1, 44.1 kHz sink:  63.6 / 70.6  ->  43.3 / 46.0
//   PipeWire 0.3.65,   48 kHz sink: 101.2 / 105.9 ->  56.9 / 60.6
//   PipeWire 0.3.65, 44.1 kHz sink:  98.4 / 101.6 ->  64.7 / 67.4
// (sound-to-light p50 / p95 stayed within the runs' spread: PulseAudio
// 43-45 / 64-66 at rate 44, PipeWire 49-57 / 70-73.)
// What led there, profiled on PipeWire with pipewire-pulse and WirePlumber
// (clock.rate 48000, default quantum 1024 = 21.3 ms, min 16, max 2048):
// - Capture: fragsize 10 ms, the server's node.latency 480/48000. Playback:
//   tlength 30 ms, minreq 10 ms, prebuf left to the server (= tlength),
//   adjusted latency: node.latency 256/48000, as for a pacat relay at 20 ms.
// - The graph then ran 512-frame cycles: the monitor's requests came as 512
//   frames every 10.7 ms, the capture's hand-overs as 480 frames about as
//   often (p99 gap 15-20 ms), and now and then two at once after a busy
//   route map. On PulseAudio, 480-frame requests every 10 ms against 10 ms
//   or smaller hand-overs.
// - Before, the monitor held 10 ms beyond a request (480 frames at 48 kHz,
//   less than one hand-over and one request): 16-20 requests per 22 s ran
//   short on PipeWire, each one that found the route map busy, and a busy
//   map kept a capture's samples back 50 times. It also began with whatever
//   the queue had gathered before the stream ran (up to 4096 samples, 85 ms),
//   hence the 100 ms on PipeWire.
// - After, it keeps 10 ms plus the largest recent hand-over, at most one
//   PipeWire block (1024 frames at 48 kHz): 960-1440 frames on PipeWire, no
//   request short in most runs (at most 3), and the lag it starts with is
//   only that lead.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "audio/devices.hpp"
#include "audio/pulse.hpp"
#include "engine/processing_loop.hpp"

using namespace orvi;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int BURSTS = 50;
constexpr std::uint32_t RATE = 48000;
constexpr std::size_t CHUNK_FRAMES = RATE / 200;  // 5 ms writes
constexpr std::size_t BURST_CHUNKS = 30;          // 150 ms
constexpr double AMPLITUDE = 1.0;                 // full scale: RMS 0.71

std::string call(Dispatcher& d, const std::string& command, const std::string& args) {
  std::promise<std::pair<bool, std::string>> done;
  d.invoke(command, args, [&](bool ok, std::string text) { done.set_value({ok, std::move(text)}); });
  auto [ok, text] = done.get_future().get();
  if (!ok) throw std::runtime_error(command + ": " + text);
  return text;
}

std::string id_of(const std::string& json) { return nlohmann::json::parse(json).at("id"); }

// The positional id of the server's device named `name`.
std::string device_id(Direction direction, const std::string& name) {
  auto c = pulse::Connection::open();
  if (!c) throw std::runtime_error("no sound server: " + c.error());
  auto devices = (*c)->devices(direction);
  if (!devices) throw std::runtime_error(devices.error());
  for (std::size_t i = 0; i < devices->size(); ++i) {
    if ((*devices)[i].name == name) return std::string(device_prefix(direction)) + std::to_string(i);
  }
  throw std::runtime_error("no " + name);
}

std::string monitor_id() { return device_id(Direction::Input, "vsink.monitor"); }

// Plays silence into "vsink" with a short buffer, and a burst on request,
// noting when the burst's first sample is due at the sink.
class BurstPlayer {
 public:
  BurstPlayer() {
    pa_sample_spec ss{PA_SAMPLE_S16LE, RATE, 2};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Room for a late writer thread: a gap inside a burst would read as a
    // second burst. The latency it adds is taken out again below.
    attr.tlength = static_cast<std::uint32_t>(CHUNK_FRAMES * 4 * 8);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_ = pa_simple_new(nullptr, "ORVI latency bench", PA_STREAM_PLAYBACK, "vsink", "bursts", &ss, nullptr, &attr,
                        &error);
    if (!pa_) throw std::runtime_error(std::string("cannot play: ") + pa_strerror(error));
    thread_ = std::thread([this] { run(); });
  }
  ~BurstPlayer() {
    stop_ = true;
    thread_.join();
    pa_simple_free(pa_);
  }

  // The time the burst starts at the sink.
  Clock::time_point burst() {
    std::promise<Clock::time_point> due;
    auto f = due.get_future();
    {
      std::lock_guard lock(mutex_);
      pending_ = std::move(due);
    }
    return f.get();
  }

 private:
  void run() {
    std::vector<std::int16_t> silence(CHUNK_FRAMES * 2, 0), tone(CHUNK_FRAMES * 2);
    std::size_t phase = 0;
    std::size_t burst_left = 0;
    while (!stop_) {
      const std::vector<std::int16_t>* chunk = &silence;
      if (burst_left == 0) {
        std::lock_guard lock(mutex_);
        if (pending_) {
          int error = 0;
          pa_usec_t latency = pa_simple_get_latency(pa_, &error);
          pending_->set_value(Clock::now() + std::chrono::microseconds(latency));
          pending_.reset();
          burst_left = BURST_CHUNKS;
          phase = 0;
        }
      }
      if (burst_left > 0) {
        for (std::size_t i = 0; i < CHUNK_FRAMES; ++i, ++phase) {
          auto v = static_cast<std::int16_t>(AMPLITUDE * 32767 * std::sin(2 * std::numbers::pi * 1000.0 * phase / RATE));
          tone[2 * i] = tone[2 * i + 1] = v;
        }
        chunk = &tone;
        --burst_left;
      }
      int error = 0;
      if (pa_simple_write(pa_, chunk->data(), chunk->size() * sizeof(std::int16_t), &error) < 0) break;
    }
  }

  pa_simple* pa_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::optional<std::promise<Clock::time_point>> pending_;
};

class OscListener {
 public:
  OscListener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~OscListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

  // The first value meeting `want` before the deadline, and when it came.
  std::optional<Clock::time_point> wait_for(bool (*want)(float), Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      auto v = next(static_cast<int>(left));
      if (v && want(*v)) return Clock::now();
    }
  }

  // Reads what is queued; the last value sent so far, if any came.
  std::optional<float> drain() {
    std::optional<float> last;
    while (auto v = next(0)) last = v;
    return last;
  }

 private:
  std::optional<float> next(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    unsigned char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 4) return std::nullopt;
    std::uint32_t bits = 0;
    for (ssize_t i = n - 4; i < n; ++i) bits = (bits << 8) | buf[i];
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }

 public:

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const double rank = p * static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::size_t>(rank);
  const auto hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (rank - static_cast<double>(lo));
}

// The latencies' p50, p95 and max in ms, and the bursts heard and missed;
// an error when none was heard.
void report(benchmark::State& state, const std::vector<double>& latencies, int missed, const char* none_heard) {
  if (latencies.empty()) {
    state.SkipWithError(none_heard);
    return;
  }
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p95_ms"] = percentile(latencies, 0.95);
  state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end());
  state.counters["bursts"] = static_cast<double>(latencies.size());
  state.counters["missed"] = missed;
}

// The commands save settings: keep them out of the user's own folder.
void private_data_home() {
  struct Folder {
    std::string path = (std::filesystem::temp_directory_path() / "orvi-latency-XXXXXX").string();
    Folder() {
      if (!::mkdtemp(path.data())) throw std::runtime_error("cannot make a temporary folder");
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Folder folder;
  ::setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
}

void BM_BurstToOsc(benchmark::State& state) {
  const auto rate = static_cast<std::uint16_t>(state.range(0));
  private_data_home();
  for (auto _ : state) {
    App app(build_app_context());
    Dispatcher d(app);
    OscListener desk;
    const auto input = id_of(call(d, "create_audio_connection", R"({"name":"Bench"})"));
    call(d, "update_audio_connection",
         R"({"connectionId":")" + input + R"(","deviceId":")" + monitor_id() + R"(","channels":[0,1]})");
    const auto osc = id_of(call(d, "create_osc_connection", R"({"name":"Desk"})"));
    call(d, "update_osc_connection", R"({"connectionId":")" + osc + R"(","port":)" + std::to_string(desk.port()) + "}");
    const auto track = id_of(call(d, "create_audio_track", R"({"name":"Burst"})"));
    call(d, "update_audio_track",
         R"({"trackId":")" + track + R"(","audioConnectionId":")" + input + R"(","oscConnectionId":")" + osc + R"("})");
    call(d, "update_processing_rate", R"({"rate":)" + std::to_string(rate) + "}");
    spawn_processing_loop(app.loop_inputs(), app, app.pool().get_executor());

    BurstPlayer player;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_ms(250, 400);  // bursts fall at every phase of the loop
    std::vector<double> latencies;
    int missed = 0;
    float last = 0.0f;
    for (int i = 0; i < BURSTS; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      // Start from silence, with nothing of the previous burst still queued.
      last = desk.drain().value_or(last);
      if (last > 0.5f && !desk.wait_for([](float v) { return v < 0.5f; }, Clock::now() + std::chrono::seconds(1))) {
        state.SkipWithError("the level never fell after a burst");
        return;
      }
      const auto due = player.burst();
      auto heard = desk.wait_for([](float v) { return v > 0.5f; }, due + std::chrono::seconds(2));
      if (!heard) {
        ++missed;
        continue;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(*heard - due).count());
      last = 1.0f;
      std::this_thread::sleep_until(due + std::chrono::milliseconds(150));
    }
    report(state, latencies, missed, "no burst reached the OSC output");
  }
}

// Records a sink's monitor in 5 ms fragments and notes when each burst's
// first sample (above 0.25 after at least 100 ms below it) was at the sink:
// the time of the read, less the stream's latency and what of the fragment
// followed that sample. Two recorders of the same kind on two sinks err
// alike, so the difference of their onsets is the path between the sinks.
class OnsetRecorder {
 public:
  OnsetRecorder(const std::string& source, std::uint32_t rate) : rate_(rate) {
    pa_sample_spec ss{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(rate / 200 * sizeof(float));
    int error = 0;
    pa_ = pa_simple_new(nullptr, "ORVI latency bench", PA_STREAM_RECORD, source.c_str(), "onsets", &ss, nullptr, &attr,
                        &error);
    if (!pa_) throw std::runtime_error(std::string("cannot record: ") + pa_strerror(error));
    thread_ = std::thread([this] { run(); });
  }
  ~OnsetRecorder() {
    stop_ = true;
    thread_.join();
    pa_simple_free(pa_);
  }

  // The next onset heard, waiting until `deadline`.
  std::optional<Clock::time_point> next(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return !onsets_.empty(); })) return std::nullopt;
    const auto t = onsets_.front();
    onsets_.erase(onsets_.begin());
    return t;
  }

  void forget() {
    std::lock_guard lock(mutex_);
    onsets_.clear();
  }

 private:
  void run() {
    std::vector<float> chunk(rate_ / 200);
    std::size_t quiet = 0;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(pa_, chunk.data(), chunk.size() * sizeof(float), &error) < 0) return;
      const auto now = Clock::now();
      const pa_usec_t latency = pa_simple_get_latency(pa_, &error);
      for (std::size_t k = 0; k < chunk.size(); ++k) {
        if (std::fabs(chunk[k]) <= 0.25f) {
          ++quiet;
          continue;
        }
        if (quiet >= rate_ / 10) {
          const auto after = std::chrono::microseconds(latency) +
                             std::chrono::microseconds((chunk.size() - k) * 1'000'000 / rate_);
          std::lock_guard lock(mutex_);
          onsets_.push_back(now - after);
          changed_.notify_all();
        }
        quiet = 0;
      }
    }
  }

  std::uint32_t rate_;
  pa_simple* pa_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> onsets_;
};

// A monitor of "vsink"'s monitor playing into "vsink3" (48 kHz, the input's
// rate) or "vsink2" (44.1 kHz).
void BM_MonitorLatency(benchmark::State& state) {
  const auto sink_rate = static_cast<std::uint32_t>(state.range(0));
  const std::string sink = sink_rate == 48000 ? "vsink3" : "vsink2";
  private_data_home();
  for (auto _ : state) {
    App app(build_app_context());
    Dispatcher d(app);
    const auto input = id_of(call(d, "create_audio_connection", R"({"name":"Bench"})"));
    call(d, "update_audio_connection",
         R"({"connectionId":")" + input + R"(","deviceId":")" + monitor_id() + R"(","channels":[0,1]})");
    const auto output = id_of(call(d, "create_audio_output_connection", R"({"name":"Phones"})"));
    call(d, "update_audio_output_connection",
         R"({"connectionId":")" + output + R"(","deviceId":")" + device_id(Direction::Output, sink) +
             R"(","sourceConnectionId":")" + input + R"("})");

    OnsetRecorder at_input("vsink.monitor", RATE), at_output(sink + ".monitor", sink_rate);
    BurstPlayer player;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_ms(250, 400);
    std::vector<double> latencies;
    int missed = 0;
    for (int i = 0; i < BURSTS; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      at_input.forget();
      at_output.forget();
      const auto due = player.burst();
      const auto in = at_input.next(due + std::chrono::seconds(2));
      const auto out = at_output.next(due + std::chrono::seconds(2));
      if (!in || !out) {
        ++missed;
        continue;
      }
      latencies.push_back(std::chrono::duration<double, std::milli>(*out - *in).count());
      std::this_thread::sleep_until(due + std::chrono::milliseconds(150));
    }
    report(state, latencies, missed, "no burst reached the monitor's sink");
  }
}

}  // namespace

BENCHMARK(BM_BurstToOsc)->ArgName("rate")->Arg(44)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MonitorLatency)->ArgName("sink_rate")->Arg(48000)->Arg(44100)->Iterations(1)->Unit(benchmark::kSecond);

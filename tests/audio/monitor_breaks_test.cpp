// A monitor plays as cleanly as the sound server's own tools relay the same
// input (parec into pacat, 20 ms each), on PulseAudio and on PipeWire, into a
// sink at the input's rate and into one at another rate. Both paths play a
// 1 kHz tone at the same time, so both see the same load; what reaches each
// sink is recorded from its monitor in ten 2 s windows, and a window breaks
// when one sample steps from the last by more than 0.15 (the tone itself
// never steps more than 0.08: a dropped or repeated buffer does).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "pulse_support.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

constexpr int WINDOWS = 10;
constexpr int ROUNDS = 5;
constexpr double WINDOW_SECONDS = 2.0;
constexpr float BREAK_STEP = 0.15f;

std::string id_of(const std::string& record_json) { return nlohmann::json::parse(record_json).at("id"); }

// parec from `source` piped into pacat on `sink`, both at 20 ms, mono float
// at `rate`: the server converts to the sink's rate, as for the monitor.
class Relay {
 public:
  Relay(const std::string& source, const std::string& sink, std::uint32_t rate) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    const std::vector<std::string> format = {"--raw", "--latency-msec=20", "--format=float32le", "--channels=1",
                                             "--rate=" + std::to_string(rate)};
    std::vector<std::string> rec = {"parec", "-d", source}, play = {"pacat", "-d", sink};
    rec.insert(rec.end(), format.begin(), format.end());
    play.insert(play.end(), format.begin(), format.end());
    recorder_ = spawn_process(rec, -1, fds[1], fds[0]);
    player_ = spawn_process(play, fds[0], -1, fds[1]);
    close(fds[0]);
    close(fds[1]);
  }
  ~Relay() {
    end_process(recorder_);
    end_process(player_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

 private:
  pid_t recorder_ = -1;
  pid_t player_ = -1;
};

bool breaks(const std::vector<float>& x) {
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (std::fabs(x[i] - x[i - 1]) > BREAK_STEP) return true;
  }
  return false;
}

// What each recorder hears from now on, read side by side: a recorder left
// unread for a while would lose samples of its own.
std::vector<std::vector<float>> take_together(std::vector<SinkRecorder*> recorders, std::size_t count) {
  std::vector<std::vector<float>> out(recorders.size());
  std::vector<std::thread> readers;
  for (std::size_t i = 1; i < recorders.size(); ++i) {
    readers.emplace_back([&, i] { out[i] = recorders[i]->take(count); });
  }
  out[0] = recorders[0]->take(count);
  for (auto& r : readers) r.join();
  return out;
}

struct Case {
  const char* server;  // the environment variable naming the server; none: the test run's PulseAudio
  std::uint32_t rate;  // the output sinks' rate
};

std::string name_of(const Case& c) {
  return std::string(c.server ? "PipeWire" : "PulseAudio") + "_" + std::to_string(c.rate);
}
std::string case_name(const testing::TestParamInfo<Case>& info) { return name_of(info.param); }
void PrintTo(const Case& c, std::ostream* os) { *os << name_of(c); }

class MonitorBreaks : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(MonitorBreaks, NoMoreBreaksThanTheServersOwnRelay) {
  const Case c = GetParam();
  std::optional<ScopedEnv> server;
  if (c.server) {
    const char* address = std::getenv(c.server);
    if (!address) GTEST_SKIP() << c.server << " is not set: run through ctest, which starts the server";
    server.emplace("PULSE_SERVER", address);
  }
  const std::string rate = std::to_string(c.rate);
  // Sinks of the case's own, recorded from the start so that they keep
  // their rate.
  LoadedModule monitor_sink("module-null-sink sink_name=vmon" + rate + " rate=" + rate + " channels=2 norewinds=1");
  LoadedModule relay_sink("module-null-sink sink_name=vrelay" + rate + " rate=" + rate + " channels=2 norewinds=1");
  ASSERT_TRUE(monitor_sink.loaded() && relay_sink.loaded());
  SinkRecorder monitored("vmon" + rate, c.rate), relayed("vrelay" + rate, c.rate);

  TempDir dir;
  TestApp t;
  const auto in = create_input(t, device_id(Direction::Input, "vsink.monitor"));
  const auto out = id_of(*t.call("create_audio_output_connection", R"({"name":"Mon"})"));
  ASSERT_TRUE(t.call("update_audio_output_connection",
                     R"({"connectionId":")" + out + R"(","deviceId":")" +
                         device_id(Direction::Output, "vmon" + rate) + R"(","sourceConnectionId":")" + in + "\"}")
                  .ok());
  // The program also captures what it plays, as an operator's second input
  // on that sink would; the relay's sink carries the same, so that both
  // sinks serve the same streams.
  create_input(t, device_id(Direction::Input, "vmon" + rate + ".monitor"), "Echo");
  create_input(t, device_id(Direction::Input, "vrelay" + rate + ".monitor"), "Echo of the relay");
  Relay relay("vsink.monitor", "vrelay" + rate, 48000);
  Player tone("vsink", make_tone(dir.path(), 130), 200);

  // From half a second after the tone has reached both sinks.
  std::vector<float> onset_monitored, onset_relayed;
  std::thread wait_relayed([&] { onset_relayed = relayed.tone(c.rate, 0.5, 0.5, 10.0); });
  onset_monitored = monitored.tone(c.rate, 0.5, 0.5, 10.0);
  wait_relayed.join();
  ASSERT_FALSE(onset_monitored.empty()) << "no tone on the monitor's sink";
  ASSERT_FALSE(onset_relayed.empty()) << "no tone on the relay's sink";

  // Both paths also break now and then on their own on PipeWire, the
  // relay about as often as the monitor, at random: a round the monitor
  // loses is measured again, up to five rounds. A monitor that breaks more
  // than the relay loses them all.
  const auto count = static_cast<std::size_t>(c.rate * WINDOW_SECONDS);
  for (int round = 1; round <= ROUNDS; ++round) {
    int monitor_breaks = 0, relay_breaks = 0;
    std::string windows;
    for (int w = 0; w < WINDOWS; ++w) {
      auto heard = take_together({&monitored, &relayed}, count);
      ASSERT_EQ(heard[0].size(), count) << "the monitor's recorder fell silent";
      ASSERT_EQ(heard[1].size(), count) << "the relay's recorder fell silent";
      // A silent path has no steps: each window must carry the tone (its
      // level as recorded is the server's own mixing: a tone of 0.5 into
      // both channels reads 0.35 on PulseAudio and 0.5 on PipeWire).
      EXPECT_GT(median_block_rms(heard[0], c.rate), 0.3f) << "monitor, window " << w;
      EXPECT_GT(median_block_rms(heard[1], c.rate), 0.3f) << "relay, window " << w;
      const bool m = breaks(heard[0]), r = breaks(heard[1]);
      monitor_breaks += m;
      relay_breaks += r;
      windows += std::string(" ") + (m ? "M" : "-") + (r ? "R" : "-");
    }
    std::cout << name_of(c) << ", round " << round << ": breaks in " << monitor_breaks << " of " << WINDOWS
              << " windows of the monitor, " << relay_breaks << " of the relay;" << windows << "\n";
    if (monitor_breaks <= std::max(relay_breaks, 1)) return;
    if (round == ROUNDS) {
      ADD_FAILURE() << "the monitor broke in " << monitor_breaks << " windows, the relay in " << relay_breaks
                    << ", in each of " << ROUNDS << " rounds; the last:" << windows;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, MonitorBreaks,
                         testing::Values(Case{nullptr, 48000}, Case{nullptr, 44100},
                                         Case{"ORVI_PIPEWIRE_SERVER", 48000},
                                         Case{"ORVI_PIPEWIRE_SERVER", 44100}),
                         case_name);

// A monitor never plays into the sink whose monitor its own input captures,
// however the positional ids have shifted: such a stream would feed the
// capture back into itself. Each case runs on a server of its own with two
// null sinks, so that one of them can go and come back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/processing_loop.hpp"
#include "pulse_support.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

constexpr float TONE_RMS = 0.5f / 1.41421356f;

std::string id_of(const std::string& record_json) { return nlohmann::json::parse(record_json).at("id"); }

std::string read_command(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// One of the program's monitor streams as the server lists it.
struct MonitorStream {
  int index;         // the server's sink input number
  std::string sink;  // the server's name of the sink it plays into
};

std::vector<MonitorStream> monitor_streams() {
  std::map<int, std::string> sinks;
  for (const auto& s : nlohmann::json::parse(read_command("pactl --format=json list short sinks"))) {
    sinks[s.at("index").get<int>()] = s.at("name");
  }
  std::vector<MonitorStream> out;
  for (const auto& i : nlohmann::json::parse(read_command("pactl --format=json list sink-inputs"))) {
    const auto& props = i.at("properties");
    if (props.value("application.name", "") != "ORVI") continue;
    out.push_back({i.at("index").get<int>(), sinks[i.at("sink").get<int>()]});
  }
  return out;
}

// The sinks the program's monitors play into, sorted.
std::vector<std::string> monitored_sinks() {
  std::vector<std::string> out;
  for (const auto& m : monitor_streams()) out.push_back(m.sink);
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<int> stream_into(const std::string& sink) {
  for (const auto& m : monitor_streams()) {
    if (m.sink == sink) return m.index;
  }
  return std::nullopt;
}

// Every processing cycle's input level of the one track over `span`, from
// the first cycle that hears the tone on. A monitor feeding its own capture
// adds a copy of the tone, and the level climbs well above it.
std::vector<float> track_levels(TestApp& t, std::chrono::milliseconds span) {
  // What a step's own moments left in the queues is not judged.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.sink().take();
  std::vector<float> got;
  std::optional<std::chrono::steady_clock::time_point> heard;
  eventually(
      [&] {
        for (const auto& e : t.sink().take()) {
          if (e.name != "track-levels") continue;
          const float level = nlohmann::json::parse(e.payload).at(0).at("inputRms");
          if (!heard && std::fabs(level - TONE_RMS) < TONE_RMS * 0.05f) heard = std::chrono::steady_clock::now();
          if (heard) got.push_back(level);
        }
        return heard && std::chrono::steady_clock::now() - *heard >= span;
      },
      std::chrono::seconds(15));
  return got;
}

void expect_tone_level(TestApp& t) {
  auto levels = track_levels(t, std::chrono::milliseconds(1500));
  ASSERT_GE(levels.size(), 20u) << "the track does not hear the tone";
  std::sort(levels.begin(), levels.end());
  EXPECT_NEAR(levels[levels.size() / 2], TONE_RMS, TONE_RMS * 0.03f);
  EXPECT_LE(levels.back(), TONE_RMS * 1.08f) << "the level climbs above the tone's";
}

std::string loop_reason(const std::string& sink) {
  return "Output device 'Null Output (" + sink + ")' feeds 'Monitor of Null Output (" + sink +
         ".monitor)', which its source captures: a feedback loop";
}

struct Rates {
  std::uint32_t vsink;
  std::uint32_t vsink2;
};

class MonitorLoop : public ::testing::TestWithParam<Rates> {};

}  // namespace

TEST_P(MonitorLoop, NeverPlaysIntoTheCapturedSink) {
  const Rates rates = GetParam();
  LogCapture logs;
  TempDir dir;
  PrivateServer server(dir.path());
  ASSERT_TRUE(server.ready());
  auto sink_module = [](const char* name, std::uint32_t rate) {
    return "module-null-sink sink_name=" + std::string(name) + " rate=" + std::to_string(rate) +
           " channels=2 norewinds=1";
  };
  LoadedModule vsink(sink_module("vsink", rates.vsink));
  LoadedModule vsink2(sink_module("vsink2", rates.vsink2));
  ASSERT_TRUE(vsink.loaded() && vsink2.loaded());
  // The tone in both sinks: whichever the input captures, its level is the
  // tone's unless a monitor adds to it. Playing keeps each sink at its rate.
  const auto tone = make_tone(dir.path(), 120, 0.5, static_cast<int>(rates.vsink));
  const auto tone2 = make_tone(dir.path(), 120, 0.5, static_cast<int>(rates.vsink2));
  std::optional<Player> play(std::in_place, "vsink", tone, 200);
  Player play2("vsink2", tone2, 200);

  TestApp t;
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());
  auto call = [&](const std::string& command, const std::string& args) {
    auto answer = t.call(command, args);
    EXPECT_TRUE(answer.ok()) << command << ": " << answer.error();
    return answer.ok() ? *answer : std::string();
  };
  auto set_output = [&](const std::string& out, const std::string& fields) {
    return call("update_audio_output_connection", R"({"connectionId":")" + out + "\"," + fields + "}");
  };

  // 1. The input captures vsink's monitor (input_0) on a track.
  ASSERT_EQ(device_id(Direction::Input, "vsink.monitor"), "input_0");
  const auto in = create_input(t, "input_0");
  const auto track = id_of(call("create_audio_track", R"({"name":"Kick"})"));
  call("update_audio_track", R"({"trackId":")" + track + R"(","audioConnectionId":")" + in + "\"}");
  expect_tone_level(t);

  // 2. Monitored on output_1, vsink2.
  const auto mon = id_of(call("create_audio_output_connection", R"({"name":"Mon"})"));
  ASSERT_EQ(device_id(Direction::Output, "vsink2"), "output_1");
  set_output(mon, R"("deviceId":"output_1","sourceConnectionId":")" + in + "\"");
  EXPECT_EQ(monitored_sinks(), std::vector<std::string>{"vsink2"});
  expect_tone_level(t);

  // 3. vsink goes and comes back: now it is output_1 and its monitor
  // input_1. The capture is lost; the monitor plays on into vsink2.
  play.reset();
  vsink.unload();
  ASSERT_TRUE(eventually([&] { return !t.app().capture->lock()->at(in).running(); }));
  vsink.load();
  ASSERT_TRUE(vsink.loaded());
  play.emplace("vsink", tone, 200);
  ASSERT_EQ(device_id(Direction::Output, "vsink"), "output_1");
  ASSERT_EQ(device_id(Direction::Input, "vsink2.monitor"), "input_0");
  EXPECT_EQ(monitored_sinks(), std::vector<std::string>{"vsink2"});

  // 4. Started again, the capture's input_0 is vsink2's monitor now: the
  // monitor playing into vsink2 stops. At another rate it follows the
  // capture as ever, onto its output_1, which is vsink now.
  EXPECT_EQ(call("start_connection_capture", R"({"connectionId":")" + in + "\"}"), "null");
  EXPECT_TRUE(logs.contains("Starting capture [" + in + "]: " + std::to_string(rates.vsink2) + "Hz"));
  EXPECT_FALSE(stream_into("vsink2"));
  if (rates.vsink == rates.vsink2) {
    EXPECT_TRUE(logs.contains("warning orvi_lib::commands::audio_output: Playback stopped for " + mon + ": " +
                              loop_reason("vsink2")));
    EXPECT_TRUE(monitored_sinks().empty());
  } else {
    EXPECT_EQ(monitored_sinks(), std::vector<std::string>{"vsink"});
  }
  expect_tone_level(t);

  // 5. The capture selected again with its current id, input_1: whatever
  // the monitor does, it does not play into vsink.
  call("update_audio_connection", R"({"connectionId":")" + in + R"(","deviceId":"input_1"})");
  EXPECT_TRUE(logs.contains("Starting capture [" + in + "]: " + std::to_string(rates.vsink) + "Hz"));
  EXPECT_FALSE(stream_into("vsink"));
  if (rates.vsink != rates.vsink2) {
    // It had followed the capture at 44.1 kHz onto its output_1, vsink
    // now; following it back to 48 kHz there is refused.
    EXPECT_TRUE(logs.contains("warning orvi_lib::commands::audio_output: Playback start failed for " + mon + ": " +
                              loop_reason("vsink")));
  }
  EXPECT_FALSE(t.app().playback->lock()->contains(mon));
  expect_tone_level(t);

  // An update that ends the loop starts the monitor again: vsink2 is
  // output_0 now.
  ASSERT_EQ(device_id(Direction::Output, "vsink2"), "output_0");
  set_output(mon, R"("deviceId":"output_0")");
  EXPECT_EQ(monitored_sinks(), std::vector<std::string>{"vsink2"});
  expect_tone_level(t);

  // Straight onto the captured sink: answered with the record, refused,
  // nothing plays there; a second monitor on vsink2 plays on throughout.
  const auto other = id_of(call("create_audio_output_connection", R"({"name":"Other"})"));
  set_output(other, R"("deviceId":"output_0","sourceConnectionId":")" + in + "\"");
  EXPECT_EQ(monitored_sinks(), (std::vector<std::string>{"vsink2", "vsink2"}));
  std::vector<int> before;
  for (const auto& m : monitor_streams()) before.push_back(m.index);

  const auto refused = nlohmann::json::parse(set_output(mon, R"("deviceId":"output_1")"));
  EXPECT_EQ(refused.at("id"), mon);
  EXPECT_EQ(refused.at("deviceId"), "output_1");
  EXPECT_EQ(refused.at("sourceConnectionId"), in);
  EXPECT_EQ(count_of(logs.text(), "Playback start failed for " + mon + ": " + loop_reason("vsink")),
            rates.vsink != rates.vsink2 ? 2u : 1u);
  EXPECT_FALSE(t.app().playback->lock()->contains(mon));
  EXPECT_TRUE(t.app().playback->lock()->contains(other));
  const auto still = monitor_streams();
  ASSERT_EQ(still.size(), 1u);
  EXPECT_EQ(still[0].sink, "vsink2");
  EXPECT_NE(std::find(before.begin(), before.end(), still[0].index), before.end()) << "the same stream";
  expect_tone_level(t);

  set_output(mon, R"("deviceId":"output_0")");
  EXPECT_EQ(monitored_sinks(), (std::vector<std::string>{"vsink2", "vsink2"}));
  EXPECT_TRUE(stream_into("vsink2"));
  expect_tone_level(t);
}

INSTANTIATE_TEST_SUITE_P(Rates, MonitorLoop, ::testing::Values(Rates{48000, 48000}, Rates{48000, 44100}),
                         [](const auto& info) {
                           return "vsink" + std::to_string(info.param.vsink) + "_vsink2_" +
                                  std::to_string(info.param.vsink2);
                         });

// A monitor set onto the captured sink while the capture starts: each looks
// for the other, and whichever is stored last must still see the first.
TEST(MonitorLoopTogether, StartedAtTheSameTimeNeverLoop) {
  LogCapture logs;
  TempDir dir;
  PrivateServer server(dir.path());
  ASSERT_TRUE(server.ready());
  LoadedModule vsink("module-null-sink sink_name=vsink rate=48000 channels=2 norewinds=1");
  ASSERT_TRUE(vsink.loaded());
  const auto tone = make_tone(dir.path(), 120, 0.5, 48000);
  Player play("vsink", tone, 200);

  TestApp t;
  auto call = [&](const std::string& command, const std::string& args) {
    auto answer = t.call(command, args);
    EXPECT_TRUE(answer.ok()) << command << ": " << answer.error();
    return answer.ok() ? *answer : std::string();
  };
  ASSERT_EQ(device_id(Direction::Input, "vsink.monitor"), "input_0");
  ASSERT_EQ(device_id(Direction::Output, "vsink"), "output_0");
  const auto in = create_input(t, "input_0");
  const auto mon = id_of(call("create_audio_output_connection", R"({"name":"Mon"})"));
  const std::string onto_vsink =
      R"({"connectionId":")" + mon + R"(","deviceId":"output_0","sourceConnectionId":")" + in + "\"}";
  const std::string off = R"({"connectionId":")" + mon + R"(","deviceId":""})";
  const std::string capture = R"({"connectionId":")" + in + "\"}";

  for (int round = 0; round < 12; ++round) {
    call("stop_connection_capture", capture);
    call("update_audio_output_connection", off);
    ASSERT_TRUE(monitor_streams().empty());
    // Half the rounds give the capture a head start, half the monitor.
    std::thread other([&] {
      if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round));
      call("update_audio_output_connection", onto_vsink);
    });
    if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(round));
    call("start_connection_capture", capture);
    other.join();
    EXPECT_FALSE(stream_into("vsink")) << "round " << round;
    EXPECT_FALSE(t.app().playback->lock()->contains(mon)) << "round " << round;
  }
}

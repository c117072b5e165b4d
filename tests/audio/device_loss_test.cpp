// A captured device that goes away, and a sound server that goes away: the
// capture counts as failed, the tracks it fed fall silent instead of holding
// their last level, and "start_connection_capture" alone brings it back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/processing_loop.hpp"
#include "pulse_support.hpp"
#include "support/test_app.hpp"
#include "support/udp_receiver.hpp"

using namespace orvi;
using namespace orvi::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr float TONE_RMS = 0.5f / 1.41421356f;

std::string id_of(const std::string& record_json) { return nlohmann::json::parse(record_json).at("id"); }
std::string connection(const std::string& id) { return R"({"connectionId":")" + id + "\"}"; }

std::optional<bool> is_active(TestApp& t, const std::string& id) {
  for (const auto& c : nlohmann::json::parse(*t.call("get_connections_status"))) {
    if (c.at("id") == id) return c.at("isActive").get<bool>();
  }
  return std::nullopt;
}

// Waits for a "track-levels" of the one track for which `pass(inputRms,
// value)` holds.
template <class Pass>
bool levels_reach(TestApp& t, Pass pass, std::chrono::milliseconds timeout) {
  return eventually(
      [&] {
        for (const auto& e : t.sink().take()) {
          if (e.name != "track-levels") continue;
          const auto level = nlohmann::json::parse(e.payload).at(0);
          if (pass(level.at("inputRms").get<float>(), level.at("value").get<float>())) return true;
        }
        return false;
      },
      timeout);
}

// Waits for an OSC value for which `pass` holds.
template <class Pass>
bool osc_reaches(UdpReceiver& desk, Pass pass, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto d = desk.receive(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (d && pass(osc_float_of(*d))) return true;
  }
  return false;
}

bool near_tone(float v) { return std::fabs(v - TONE_RMS) < TONE_RMS * 0.03f; }

}  // namespace

TEST(AudioDeviceLoss, TrackFallsSilentAndStartBringsItBack) {
  LogCapture logs;
  TempDir dir;
  // A sink of the test's own: removing it leaves the shared ones in place.
  LoadedModule sink("module-null-sink sink_name=vlost rate=48000 channels=2 norewinds=1");
  ASSERT_TRUE(sink.loaded());
  const auto tone_file = make_tone(dir.path(), 30);
  TestApp t;
  UdpReceiver desk;

  const auto input = create_input(t, device_id(Direction::Input, "vlost.monitor"), "Lost");
  track_following(t, input, desk.port());
  // A monitor playing into the same sink (silence, so the tone stays alone):
  // its error is only logged, and it keeps its handle.
  const auto out = id_of(*t.call("create_audio_output_connection", R"({"name":"Mon"})"));
  ASSERT_TRUE(t.call("update_audio_output_connection", R"({"connectionId":")" + out + R"(","deviceId":")" +
                                                          device_id(Direction::Output, "vlost") +
                                                          R"(","sourceConnectionId":"audio_none"})")
                  .ok());
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  {
    Player tone("vlost", tone_file);
    ASSERT_TRUE(levels_reach(t, [](float in, float) { return near_tone(in); }, std::chrono::seconds(10)));
    ASSERT_TRUE(osc_reaches(desk, near_tone, std::chrono::seconds(5)));
    EXPECT_EQ(is_active(t, input), true);

    sink.unload();
    const auto lost_at = Clock::now();
    ASSERT_TRUE(eventually([&] { return is_active(t, input) == false; }, std::chrono::seconds(1)));
    std::cout << "inactive after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost_at).count() << " ms\n";
    EXPECT_TRUE(logs.contains("error orvi_lib::audio::capture: Audio stream error: "));
    EXPECT_TRUE(levels_reach(t, [](float in, float v) { return in == 0.0f && v == 0.0f; }, std::chrono::seconds(5)));
    EXPECT_TRUE(osc_reaches(desk, [](float v) { return v == 0.0f; }, std::chrono::seconds(5)));
    std::cout << "silent after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lost_at).count() << " ms\n";
  }
  // And it stays silent: no last chunk comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& e : t.sink().take()) {
    if (e.name == "track-levels") EXPECT_EQ(nlohmann::json::parse(e.payload).at(0).at("inputRms"), 0.0);
  }
  EXPECT_TRUE(eventually([&] { return logs.contains("error orvi_lib::audio::playback: Playback stream error: "); }));
  EXPECT_TRUE(t.app().playback->lock()->contains(out));
  EXPECT_FALSE(desk.receive(std::chrono::milliseconds(100))) << "a silent track sends nothing new";

  // The sink comes back. Ids are positions: the stored id must name it.
  sink.load();
  ASSERT_TRUE(sink.loaded());
  const auto now_named = device_id(Direction::Input, "vlost.monitor");
  {
    auto state = t.app().state->lock();
    state->audio_connections.at(0).deviceId = now_named;
  }
  Player tone("vlost", tone_file);
  EXPECT_EQ(*t.call("start_connection_capture", connection(input)), "null");
  EXPECT_EQ(is_active(t, input), true);
  EXPECT_EQ(t.call("start_connection_capture", connection(input)).error(), "Connection is already capturing");
  EXPECT_TRUE(levels_reach(t, [](float in, float) { return near_tone(in); }, std::chrono::seconds(10)));
  EXPECT_TRUE(osc_reaches(desk, near_tone, std::chrono::seconds(5)));
}

TEST(AudioDeviceLoss, LostServerCountsAsFailed) {
  LogCapture logs;
  TempDir dir;
  // A server of the test's own, stopped under the running capture; the
  // shared one stays up.
  PrivateServer server(dir.path(), {"module-null-sink sink_name=vprivate rate=48000 channels=2 norewinds=1"});
  ASSERT_TRUE(server.ready());

  TestApp t;
  const auto input = create_input(t, "input_0", "Remote");
  ASSERT_EQ(is_active(t, input), true);

  server.stop(SIGTERM);
  ASSERT_TRUE(eventually([&] { return is_active(t, input) == false; }, std::chrono::seconds(1)));
  EXPECT_TRUE(logs.contains("error orvi_lib::audio::capture: Audio stream error: "));
  // Handed on to the processing loop too.
  EXPECT_TRUE(eventually([&] { return t.app().buffers.lost->lock()->contains(input); }, std::chrono::seconds(5)));
  // A start is tried at once, and fails as long as there is no server.
  EXPECT_EQ(t.call("start_connection_capture", connection(input)).error(), "Device 'input_0' not found");
  EXPECT_FALSE(t.app().capture->lock()->contains(input));
}

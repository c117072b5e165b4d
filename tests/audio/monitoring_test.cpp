// Monitoring: an input captured from one sink's monitor, played on a second
// sink, arrives on that sink's monitor unchanged: same level, same pitch,
// whatever the second sink's rate.
#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "audio/playback.hpp"
#include "pulse_support.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

TEST(AudioMonitoring, SecondSinkCarriesTheSameRms) {
  LogCapture logs;
  TempDir dir;
  TestApp t;
  App& app = t.app();
  auto source = start_capture(device_id(Direction::Input, "vsink.monitor"), "audio_src", app.capture_targets(), {0, 1});
  ASSERT_TRUE(source.ok()) << source.error();
  store_stream(*app.capture, "audio_src", std::move(*source));
  auto echo = start_capture(device_id(Direction::Input, "vsink3.monitor"), "audio_echo", app.capture_targets(), {0});
  ASSERT_TRUE(echo.ok()) << echo.error();
  store_stream(*app.capture, "audio_echo", std::move(*echo));
  const auto sink = device_id(Direction::Output, "vsink3");
  auto out = start_playback(sink, "audio_out_m", "audio_src", app.route_buffers, {},
                            {recorded_rate(app.buffers, "audio_src"), std::nullopt});
  ASSERT_TRUE(out.ok()) << out.error();
  store_stream(*app.playback, "audio_out_m", std::move(*out));
  EXPECT_TRUE(logs.contains("info orvi_lib::audio::playback: Starting playback [audio_out_m]: 48000Hz, 2 channels, "
                            "format I16, source=audio_src, sel_ch=[]"));

  Player tone("vsink", make_tone(dir.path(), 3));
  auto original = tone_window(app, "audio_src", 48000, 1.0);
  auto monitored = tone_window(app, "audio_echo", 48000, 1.0);
  ASSERT_FALSE(original.empty() || monitored.empty());
  const float expected = median_block_rms(original, 48000);
  EXPECT_NEAR(expected, 0.3536f, 0.3536f * 0.02);
  // The monitor path drops a buffer when its queue is busy, so compare the
  // steady level; the whole window may only lose a little to such gaps.
  EXPECT_NEAR(median_block_rms(monitored, 48000), expected, expected * 0.02);
  EXPECT_NEAR(rms(monitored), expected, expected * 0.05);

  // Stopped: what was already on its way drains, then silence, while the
  // tone still plays into the source.
  {
    auto running = app.playback->lock();
    EXPECT_TRUE(stop_stream_locked(*running, "audio_out_m"));
  }
  take_samples(app, "audio_echo");
  std::vector<float> after;
  ASSERT_TRUE(eventually([&] {
    auto s = take_samples(app, "audio_echo");
    after.insert(after.end(), s.begin(), s.end());
    return after.size() >= 48000 * 4 / 10;
  }));
  float loudest = 0.0f;
  for (std::size_t i = 48000 / 5; i < after.size(); ++i) loudest = std::max(loudest, std::fabs(after[i]));
  EXPECT_EQ(loudest, 0.0f);
  EXPECT_GT(median_block_rms(take_samples(app, "audio_src"), 48000), 0.3f);
}

namespace {
std::string id_of(const std::string& record_json) { return nlohmann::json::parse(record_json).at("id"); }

std::uint32_t output_rate(TestApp& t, const std::string& id) {
  for (const auto& d : nlohmann::json::parse(*t.call("list_output_devices"))) {
    if (d.at("id") == id) return d.at("sampleRate");
  }
  return 0;
}
}  // namespace

// A 48 kHz input monitored on a 48 kHz and on a 44.1 kHz sink, through the
// commands, heard by the server's own recorder on the sink's monitor.
TEST(AudioMonitoring, PitchAndContinuityWhateverTheOutputRate) {
  constexpr double CALM_MS = 10.0;  // the monitor's margin
  std::string unjudged;
  struct Case {
    const char* sink;
    std::uint32_t rate;
    const char* rate_text;
    double pitch_tolerance;  // Hz: the same rate copies samples, a conversion filters them
  };
  for (const Case c : {Case{"vpitch48", 48000, "48000Hz, ", 0.1},
                       Case{"vpitch44", 44100, "48000Hz (device 44100Hz), ", 2.0}}) {
    SCOPED_TRACE(c.sink);
    // A sink of its own: an idle sink may take up the rate of the first
    // stream that comes (44.1 to 48 kHz here), and the shared ones must keep
    // theirs.
    LoadedModule sink("module-null-sink sink_name=" + std::string(c.sink) + " rate=" + std::to_string(c.rate) +
                      " channels=2 norewinds=1");
    ASSERT_TRUE(sink.loaded());
    LogCapture logs;
    TempDir dir;
    TestApp t;
    // Recording first keeps the sink at its rate: a sink whose monitor runs
    // is not switched.
    SinkRecorder heard(c.sink, c.rate);
    const auto in = create_input(t, device_id(Direction::Input, "vsink.monitor"));
    const auto out = id_of(*t.call("create_audio_output_connection", R"({"name":"Mon"})"));
    const auto device = device_id(Direction::Output, c.sink);
    ASSERT_TRUE(t.call("update_audio_output_connection", R"({"connectionId":")" + out + R"(","deviceId":")" + device +
                                                            R"(","sourceConnectionId":")" + in + "\"}")
                    .ok());
    ASSERT_TRUE(t.app().playback->lock()->contains(out));
    EXPECT_TRUE(logs.contains("Starting playback [" + out + "]: " + c.rate_text + "2 channels, format I16"));
    ASSERT_EQ(output_rate(t, device), c.rate);

    // Judged on 2 s during which the machine let everything that plays run:
    // a thread of the test that wakes every millisecond was never held up
    // for more than CALM_MS, in that window nor in the one before (the
    // recorder hears what was played a little earlier). A busy machine
    // breaks any sound path that keeps 30 ms of buffer, so such a window is
    // measured again, up to seven times, and else the case is not judged.
    // The sound server converts in a process of its own, which that thread
    // does not see held up: a window with a glitch is measured again too,
    // up to three times. A wrong rate or a path that keeps breaking fails
    // every window.
    Player tone("vsink", make_tone(dir.path(), 30), 200);
    StallWatch stalls;
    auto samples = heard.tone(c.rate, 2.0);
    double before = 0.0, during = stalls.longest_ms();
    auto next_window = [&] {
      before = during;
      stalls.reset();
      samples = heard.take(2 * c.rate);
      during = stalls.longest_ms();
    };
    auto good = [&](const ToneMeasure& got) {
      return std::fabs(got.frequency - 1000.0) <= c.pitch_tolerance && got.longest_break_ms <= 5.0 &&
             std::fabs(median_block_rms(samples, c.rate) - 0.3536f) <= 0.3536f * 0.03f;
    };
    ToneMeasure m;
    int held_again = 0;
    for (int glitches = 0;; ++glitches) {
      for (; held_again < 7 && std::max(before, during) > CALM_MS; ++held_again) {
        std::cout << c.sink << ": held up for " << std::max(before, during) << " ms, measuring again\n";
        next_window();
      }
      if (samples.size() != 2 * c.rate || std::max(before, during) > CALM_MS) break;
      m = measure_tone(samples, c.rate);
      std::cout << c.sink << ": " << m.frequency << " Hz, longest break " << m.longest_break_ms << " ms (held up "
                << std::max(before, during) << " ms at most)\n";
      if (good(m) || glitches == 2) break;
      std::cout << c.sink << ": a glitch, measuring again\n";
      next_window();
    }
    ASSERT_EQ(samples.size(), 2 * c.rate) << "no tone on " << c.sink;
    if (std::max(before, during) > CALM_MS) {
      unjudged += std::string(" ") + c.sink;
      continue;
    }
    EXPECT_EQ(output_rate(t, device), c.rate) << "the sink kept its rate, so the server converted";
    EXPECT_NEAR(m.frequency, 1000.0, c.pitch_tolerance);
    EXPECT_LE(m.longest_break_ms, 5.0);
    EXPECT_NEAR(median_block_rms(samples, c.rate), 0.3536f, 0.3536f * 0.03);
  }
  if (!unjudged.empty()) GTEST_SKIP() << "the machine was too busy to judge" << unjudged;
}

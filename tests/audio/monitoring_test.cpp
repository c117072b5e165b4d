// Monitoring: an input captured from one sink's monitor, played on a second
// sink, arrives on that sink's monitor unchanged.
#include <gtest/gtest.h>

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
  auto out = start_playback(sink, "audio_out_m", "audio_src", app.route_buffers, {});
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
  ASSERT_TRUE(poll_until([&] {
    auto s = take_samples(app, "audio_echo");
    after.insert(after.end(), s.begin(), s.end());
    return after.size() >= 48000 * 4 / 10;
  }));
  float loudest = 0.0f;
  for (std::size_t i = 48000 / 5; i < after.size(); ++i) loudest = std::max(loudest, std::fabs(after[i]));
  EXPECT_EQ(loudest, 0.0f);
  EXPECT_GT(median_block_rms(take_samples(app, "audio_src"), 48000), 0.3f);
}

// Capture and device lists on the private PulseAudio server.
#include <gtest/gtest.h>

#include <future>

#include "audio/playback.hpp"
#include "json/record.hpp"
#include "pulse_support.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {
// The RMS of a sine is its amplitude over the square root of two: 0.5 / 1.414 ≈ 0.354, the level
// every tone check expects.
constexpr float TONE_RMS = 0.5f / 1.41421356f;  // sine of amplitude 0.5
}

TEST(AudioDevices, ListsFollowTheServerOrder) {
  LogCapture logs;
  TestApp t;
  auto inputs = json::read_text<std::vector<AudioDeviceInfo>>(*t.call("list_audio_devices")).value();
  // Three null sinks, so three monitor sources; vsink2 runs at 44.1 kHz.
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0], (AudioDeviceInfo{"input_0", "Monitor of Null Output", 48000, 2}));
  EXPECT_EQ(inputs[1], (AudioDeviceInfo{"input_1", "Monitor of Null Output", 44100, 2}));
  EXPECT_EQ(inputs[2].id, "input_2");
  // Ids are positional, so the second monitor in server order, vsink2.monitor, is input_1.
  EXPECT_EQ(device_id(Direction::Input, "vsink2.monitor"), "input_1");
  // Listing also stores the devices in the shared state, equal to what the command returned.
  EXPECT_EQ(t.app().state->lock()->input_devices, inputs);
  EXPECT_TRUE(logs.contains("Found input device: Monitor of Null Output (44100Hz, 2 ch)"));

  auto outputs = json::read_text<std::vector<AudioDeviceInfo>>(*t.call("list_output_devices")).value();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[1], (AudioDeviceInfo{"output_1", "Null Output", 44100, 2}));
  EXPECT_EQ(device_id(Direction::Output, "vsink3"), "output_2");
}

TEST(AudioCapture, ToneArrivesAsMonoSamplesWithItsRate) {
  LogCapture logs;
  TempDir dir;
  TestApp t;
  App& app = t.app();
  const auto monitor = device_id(Direction::Input, "vsink.monitor");
  auto handle = start_capture(monitor, "audio_t", app.capture_targets(), {0, 1});
  ASSERT_TRUE(handle.ok()) << handle.error();
  // The handle goes into the capture map under the connection id, where stop_connection_capture
  // finds it later.
  store_stream(*app.capture, "audio_t", std::move(*handle));
  EXPECT_TRUE(logs.contains("info orvi_lib::audio::capture: Starting capture [audio_t]: 48000Hz, 2 channels, "
                            "format I16, sel_ch=[0, 1]"));
  EXPECT_EQ(app.buffers.sample_rates->lock()->at("audio_t"), 48000u);

  Player tone("vsink", make_tone(dir.path(), 3));
  auto level = tone_rms(app, "audio_t", 48000);
  ASSERT_TRUE(level) << "no tone captured";
  // The tolerance is 2% of the expected level, about 0.007.
  EXPECT_NEAR(*level, TONE_RMS, TONE_RMS * 0.02);
  // The push task's own level for its latest 33 ms.
  EXPECT_NEAR(app.levels->lock()->at("audio_t"), TONE_RMS, TONE_RMS * 0.05);
  // Monitoring sees the same samples, at most 4096 of them.
  EXPECT_TRUE(eventually([&] { return (*app.route_buffers->lock())["audio_t"].size() == BUFFER_MAX_SAMPLES; }));

  // Stopping returns only once the stream is silent for good.
  ASSERT_TRUE(t.call("stop_connection_capture", R"({"connectionId":"audio_t"})").ok());
  EXPECT_TRUE(app.capture->lock()->empty());
  EXPECT_TRUE(eventually([&] { return logs.contains("Capture push task stopping [audio_t]"); }));
  (*app.route_buffers->lock())["audio_t"].clear();
  // Drains samples queued before the stop, so the checks after the pause see only samples that
  // arrive later.
  take_samples(app, "audio_t");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // would-be callbacks get their chance
  EXPECT_TRUE((*app.route_buffers->lock())["audio_t"].empty());
  EXPECT_TRUE(take_samples(app, "audio_t").empty());
  // The entries stay for the processing loop.
  EXPECT_EQ(app.buffers.sample_rates->lock()->at("audio_t"), 48000u);
  EXPECT_TRUE(app.buffers.samples->lock()->contains("audio_t"));
}

TEST(AudioCapture, SelectionAndDeviceIds) {
  TempDir dir;
  TestApp t;
  App& app = t.app();
  // "+" before the index; a 44.1 kHz device records its own rate.
  const auto id = device_id(Direction::Input, "vsink2.monitor");
  // Turns input_1 into input_+1, checking that a plus sign before the index is accepted.
  auto plus = "input_+" + id.substr(std::string("input_").size());
  auto silent = start_capture(plus, "audio_none", app.capture_targets(), {});
  ASSERT_TRUE(silent.ok()) << silent.error();
  // Channel 5 is out of range on a two-channel device, yet the capture starts, and the tone is
  // still measured from channel 1.
  auto right = start_capture(id, "audio_right", app.capture_targets(), {1, 5});
  ASSERT_TRUE(right.ok()) << right.error();
  EXPECT_EQ(app.buffers.sample_rates->lock()->at("audio_none"), 44100u);

  Player tone("vsink2", make_tone(dir.path(), 2, 0.5, 44100));
  auto level = tone_rms(app, "audio_right", 44100, 0.3);
  ASSERT_TRUE(level);
  EXPECT_NEAR(*level, TONE_RMS, TONE_RMS * 0.02);
  // No channel selected: silence, still one sample per frame of the device.
  take_samples(app, "audio_none");
  take_samples(app, "audio_right");
  std::size_t right_count = 0;
  // Collects right-channel samples until half a second at 44100 Hz, 22050 samples, has arrived.
  ASSERT_TRUE(eventually([&] { return (right_count += take_samples(app, "audio_right").size()) >= 22050; }));
  auto none = take_samples(app, "audio_none");
  // 3000 samples are about 68 ms at 44.1 kHz, the two 33 ms pushes by which the counts may differ.
  EXPECT_NEAR(static_cast<double>(none.size()), static_cast<double>(right_count), 3000.0);  // two 33 ms pushes apart at most
  EXPECT_EQ(rms(none), 0.0f);

  // An out-of-range index, a missing index and a raw server name all fail with the same message,
  // and none stores a rate.
  for (const char* bad : {"input_99", "input_", "vsink.monitor"}) {
    auto r = start_capture(bad, "audio_x", app.capture_targets(), {0});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Device '") + bad + "' not found");
  }
  EXPECT_FALSE(app.buffers.sample_rates->lock()->contains("audio_x"));
  // These streams were never put in the capture map, so they are stopped through their own flags.
  silent->stop->store(true);
  right->stop->store(true);
}

TEST(AudioCapture, RateIsStoredEvenWhileTheLoopHoldsTheMap) {
  TestApp t;
  App& app = t.app();
  const auto monitor = device_id(Direction::Input, "vsink2.monitor");
  // While the rate map is locked, start_capture must wait for it: after 300 ms the call is still
  // pending, and once the lock is released it finishes with the rate stored.
  auto held = app.buffers.sample_rates->lock();  // as the processing loop does each cycle
  auto started = std::async(std::launch::async, [&] { return start_capture(monitor, "audio_r", app.capture_targets(), {0}); });
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  held.unlock();
  auto handle = started.get();
  ASSERT_TRUE(handle.ok()) << handle.error();
  EXPECT_EQ(app.buffers.sample_rates->lock()->at("audio_r"), 44100u);
  handle->stop->store(true);
}

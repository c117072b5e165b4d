// The start-up steps that restart the stored captures and monitors.
#include <gtest/gtest.h>

#include <future>

#include "app/startup_steps.hpp"
#include "pulse_support.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {
// Fills the state with three captures and four playback connections, one for each start-up case. A
// capture may have a device that exists, a device id that does not, or no device. A playback may
// also lack a source, or target the sink whose monitor its own source captures. Of these, only
// audio_good and audio_out_mon can start.
void store_connections(TestApp& t) {
  // Held until the function returns, so the start-up steps called later find the state free.
  auto state = t.app().state->lock();
  state->audio_connections = {
      {"audio_good", "Good", device_id(Direction::Input, "vsink.monitor"), "#667eea", {0, 1}},
      {"audio_bad", "Bad", "input_99", "#a78bfa", {0}},
      {"audio_idle", "Idle", std::nullopt, "#f472b6", {0}},
  };
  state->audio_output_connections = {
      {"audio_out_mon", "Mon", device_id(Direction::Output, "vstart44"), "#fb923c", {}, "audio_good"},
      {"audio_out_nosrc", "No source", device_id(Direction::Output, "vsink3"), "#34d399", {}, std::nullopt},
      {"audio_out_bad", "Bad out", "output_x", "#22d3ee", {}, "audio_good"},
      // Into the sink whose monitor its source captures.
      {"audio_out_loop", "Loop", device_id(Direction::Output, "vsink"), "#a3e635", {}, "audio_good"},
  };
}
}  // namespace

TEST(AudioAutostart, StartsWhatHasADeviceAndLogsTheRest) {
  // The monitor's 44.1 kHz sink is the test's own: a 48 kHz stream may
  // switch an idle sink's rate.
  LoadedModule sink("module-null-sink sink_name=vstart44 rate=44100 channels=2 norewinds=1");
  // Without this sink, audio_out_mon has no device and the expectations below would not hold.
  ASSERT_TRUE(sink.loaded());
  LogCapture logs;
  TestApp t;
  store_connections(t);
  autostart_audio_capture(t.app());
  autostart_audio_playback(t.app());

  // Bad fails on its missing device. Idle has no device, so it is skipped without any log line, as
  // checked below.
  EXPECT_EQ(t.app().capture->lock()->size(), 1u);
  EXPECT_TRUE(t.app().capture->lock()->contains("audio_good"));
  EXPECT_EQ(t.app().playback->lock()->size(), 1u);
  EXPECT_TRUE(t.app().playback->lock()->contains("audio_out_mon"));
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started capture for Good"));
  EXPECT_TRUE(logs.contains("warning orvi_lib: Failed to auto-start capture for Bad: Device 'input_99' not found"));
  EXPECT_FALSE(logs.contains("for Idle"));
  EXPECT_TRUE(logs.contains("info orvi_lib: Auto-started playback for Mon"));
  // Started after the captures, so at its source's rate.
  EXPECT_TRUE(logs.contains("Starting playback [audio_out_mon]: 48000Hz (device 44100Hz), 2 channels"));
  EXPECT_TRUE(logs.contains(
      "warning orvi_lib: Failed to auto-start playback for Bad out: Output device 'output_x' not found"));
  // A playback with no source is skipped silently, just as a capture with no device is.
  EXPECT_FALSE(logs.contains("for No source"));
  EXPECT_TRUE(logs.contains("warning orvi_lib: Failed to auto-start playback for Loop: Output device 'Null Output "
                            "(vsink)' feeds 'Monitor of Null Output (vsink.monitor)', which its source captures: a "
                            "feedback loop"));
  EXPECT_FALSE(logs.contains("Starting playback [audio_out_loop]"));
}

// The test holds the capture and playback maps locked while the steps run on another thread. If a
// step waited for them, the 20-second wait would time out.
TEST(AudioAutostart, BusyMapsAreNotWaitedFor) {
  LoadedModule sink("module-null-sink sink_name=vstart44 rate=44100 channels=2 norewinds=1");
  ASSERT_TRUE(sink.loaded());
  LogCapture logs;
  TestApp t;
  store_connections(t);
  {
    // Both locks stay held for the whole block, so the steps see both maps busy from start to end.
    auto capture = t.app().capture->lock();
    auto playback = t.app().playback->lock();
    auto done = std::async(std::launch::async, [&] {
      autostart_audio_capture(t.app());
      autostart_audio_playback(t.app());
    });
    // The wait sits inside the block, so the locks are released only after the steps have
    // returned.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }
  // Started, then stopped at once for want of a place to keep them.
  EXPECT_TRUE(t.app().capture->lock()->empty());
  EXPECT_TRUE(t.app().playback->lock()->empty());
  EXPECT_TRUE(logs.contains("Auto-started capture for Good"));
  // The push task stops on its own thread, so the log is polled rather than checked once.
  EXPECT_TRUE(eventually([&] { return logs.contains("Capture push task stopping [audio_good]"); }));
}

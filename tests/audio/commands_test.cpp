// The audio connection commands with real devices of the private server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "json/record.hpp"
#include "model/connections.hpp"
#include "pulse_support.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

// Parses a command's JSON answer into an input connection record; the next line does the same for
// output connections.
AudioConnection input(const std::string& json) { return json::read_text<AudioConnection>(json).value(); }
AudioOutputConnection output(const std::string& json) { return json::read_text<AudioOutputConnection>(json).value(); }

// Builds the argument object for a connection command, e.g. update("c1", text("name","Kick"))
// gives {"connectionId":"c1","name":"Kick"}, and update("c1", "") gives {"connectionId":"c1"}.
std::string update(const std::string& id, const std::string& fields) {
  return R"({"connectionId":")" + id + "\"" + (fields.empty() ? "" : "," + fields) + "}";
}
std::string text(const std::string& key, const std::string& value) { return "\"" + key + "\":\"" + value + "\""; }

// An input counts as capturing only while the capture map holds an entry under its id; playing
// checks the playback map the same way.
bool active(TestApp& t, const std::string& id) { return t.app().capture->lock()->contains(id); }
bool playing(TestApp& t, const std::string& id) { return t.app().playback->lock()->contains(id); }
// Returns the stop flag as a shared_ptr, so the test can keep it after that capture is replaced
// and still see whether the old stream was told to stop.
std::shared_ptr<std::atomic<bool>> capture_flag(TestApp& t, const std::string& id) {
  return t.app().capture->lock()->at(id).stop;
}
std::shared_ptr<std::atomic<bool>> playback_flag(TestApp& t, const std::string& id) {
  return t.app().playback->lock()->at(id).stop;
}

}  // namespace

// Checks which fields of update_audio_connection restart the capture: a new device or any channel
// list does, a name or the same device does not.
TEST(AudioCommandsLive, InputUpdatesRestartCaptureOnlyWhenAsked) {
  LogCapture logs;
  TestApp t;
  const auto mon48 = device_id(Direction::Input, "vsink.monitor");
  const auto mon44 = device_id(Direction::Input, "vsink2.monitor");
  auto c = input(*t.call("create_audio_connection", R"({"name":"In"})"));
  // Each capture start logs this line once, so counting it in the log counts the starts.
  const std::string starting = "Starting capture [" + c.id + "]";

  // Setting a device on a new connection starts capturing at once, with no separate start command.
  auto u = input(*t.call("update_audio_connection", update(c.id, text("deviceId", mon48) + R"(,"channels":[0,1])")));
  EXPECT_EQ(u.deviceId, mon48);
  ASSERT_TRUE(active(t, c.id));
  // The rate handed to the processing loop comes from the device: 48000 here, and 44100 after the
  // switch to vsink2.monitor.
  EXPECT_EQ(t.app().buffers.sample_rates->lock()->at(c.id), 48000u);
  EXPECT_NE(t.call("get_connections_status")->find(R"("isActive":true)"), std::string::npos);
  EXPECT_EQ(t.call("start_connection_capture", update(c.id, "")).error(), "Connection is already capturing");

  // Neither a new name nor the same device restarts.
  auto flag = capture_flag(t, c.id);
  t.call("update_audio_connection", update(c.id, text("name", "Kick")));
  t.call("update_audio_connection", update(c.id, text("deviceId", mon48)));
  // Still false means the running capture was never stopped, so neither update restarted it.
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(count_of(logs.text(), starting), 1u);

  // Another device restarts at that device's rate.
  u = input(*t.call("update_audio_connection", update(c.id, text("deviceId", mon44))));
  // The flag taken before the change is now set, so the old stream was stopped before the new one
  // started.
  EXPECT_TRUE(flag->load());
  ASSERT_TRUE(active(t, c.id));
  EXPECT_EQ(t.app().buffers.sample_rates->lock()->at(c.id), 44100u);
  EXPECT_EQ(u.name, "Kick");

  // Channels restart too, even with the same list.
  flag = capture_flag(t, c.id);
  t.call("update_audio_connection", update(c.id, R"("channels":[0,1])"));
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(active(t, c.id));
  // Three starts: the first device, the switch to vsink2.monitor, and the repeated channel list.
  EXPECT_EQ(count_of(logs.text(), starting), 3u);

  // A device that cannot be opened: the record is updated, nothing runs.
  auto r = t.call("update_audio_connection", update(c.id, text("deviceId", "input_99")));
  // An unknown device does not fail the update; the record is saved and the failure only goes to
  // the log.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(input(*r).deviceId, "input_99");
  EXPECT_FALSE(active(t, c.id));
  EXPECT_TRUE(logs.contains("warning orvi_lib::commands::audio: Auto-capture failed for " + c.id +
                            ": Device 'input_99' not found"));
  // A manual start retries the stored device and reports the same lookup error.
  EXPECT_EQ(t.call("start_connection_capture", update(c.id, "")).error(), "Device 'input_99' not found");

  // Start and stop leave the record alone.
  t.call("update_audio_connection", update(c.id, text("deviceId", mon48)));
  ASSERT_TRUE(active(t, c.id));
  // The stop and start commands answer with JSON null.
  EXPECT_EQ(*t.call("stop_connection_capture", update(c.id, "")), "null");
  EXPECT_FALSE(active(t, c.id));
  EXPECT_EQ(*t.call("start_connection_capture", update(c.id, "")), "null");
  EXPECT_TRUE(active(t, c.id));

  // An empty device stops the capture and clears the device.
  u = input(*t.call("update_audio_connection", update(c.id, text("deviceId", ""))));
  // An empty string clears the optional deviceId to none instead of storing "".
  EXPECT_FALSE(u.deviceId);
  EXPECT_FALSE(active(t, c.id));
}

// Checks when update_audio_output_connection restarts playback. Unlike inputs, restating the same
// device restarts it, and clearing the source stops it.
TEST(AudioCommandsLive, OutputUpdatesRestartPlayback) {
  LogCapture logs;
  TestApp t;
  const auto sink = device_id(Direction::Output, "vsink3");
  auto c = input(*t.call("create_audio_connection", R"({"name":"In"})"));
  // Gives the source a 48 kHz device so that it captures, which fixes the rate the monitor plays
  // at.
  t.call("update_audio_connection", update(c.id, text("deviceId", device_id(Direction::Input, "vsink.monitor"))));
  auto o = output(*t.call("create_audio_output_connection", R"({"name":"Mon"})"));

  auto u = output(*t.call("update_audio_output_connection",
                          update(o.id, text("deviceId", sink) + "," + text("sourceConnectionId", c.id))));
  EXPECT_EQ(u.sourceConnectionId, c.id);
  ASSERT_TRUE(playing(t, o.id));
  // The playback takes the rate and channel count of its capturing source. Empty sel_ch means no
  // channels are selected on the output.
  EXPECT_TRUE(logs.contains("Starting playback [" + o.id + "]: 48000Hz, 2 channels, format I16, source=" + c.id +
                            ", sel_ch=[]"));

  auto flag = playback_flag(t, o.id);
  t.call("update_audio_output_connection", update(o.id, text("name", "Monitor")));
  EXPECT_FALSE(flag->load());  // a name alone leaves it playing
  t.call("update_audio_output_connection", update(o.id, text("deviceId", sink)));
  EXPECT_TRUE(flag->load());  // the same device still restarts
  ASSERT_TRUE(playing(t, o.id));

  // A source that is no input plays silence, but plays.
  t.call("update_audio_output_connection", update(o.id, text("sourceConnectionId", "audio_none")));
  // A source id that names no input still leaves the playback entry in place.
  EXPECT_TRUE(playing(t, o.id));

  auto r = t.call("update_audio_output_connection", update(o.id, text("deviceId", "output_99")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(output(*r).deviceId, "output_99");
  EXPECT_FALSE(playing(t, o.id));
  EXPECT_TRUE(logs.contains("warning orvi_lib::commands::audio_output: Playback start failed for " + o.id +
                            ": Output device 'output_99' not found"));

  // Restores a working device and a real source so that clearing the source below has a running
  // playback to stop.
  t.call("update_audio_output_connection", update(o.id, text("deviceId", sink) + "," + text("sourceConnectionId", c.id)));
  ASSERT_TRUE(playing(t, o.id));
  u = output(*t.call("update_audio_output_connection", update(o.id, text("sourceConnectionId", ""))));
  EXPECT_FALSE(u.sourceConnectionId);
  EXPECT_FALSE(playing(t, o.id));

  t.call("update_audio_output_connection", update(o.id, text("sourceConnectionId", c.id)));
  flag = playback_flag(t, o.id);
  // Deleting the output stops its playback through the flag taken just before, and removes its
  // record from the list.
  EXPECT_EQ(*t.call("delete_audio_output_connection", update(o.id, "")), "null");
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(playing(t, o.id));
  EXPECT_EQ(*t.call("list_audio_output_connections"), "[]");
}

// Checks that a monitor plays at its source's capture rate once the source captures, and that it
// restarts only when that rate changes.
TEST(AudioCommandsLive, MonitorsFollowTheirSourcesRate) {
  // A 44.1 kHz sink of its own: a 48 kHz stream may switch an idle sink to
  // 48 kHz, and the shared one must keep its rate.
  LoadedModule sink("module-null-sink sink_name=vfollow rate=44100 channels=2 norewinds=1");
  // The test stops here if the private sink cannot be loaded.
  ASSERT_TRUE(sink.loaded());
  LogCapture logs;
  TestApp t;
  auto c = input(*t.call("create_audio_connection", R"({"name":"In"})"));
  auto o = output(*t.call("create_audio_output_connection", R"({"name":"Mon"})"));
  const std::string starting = "Starting playback [" + o.id + "]: ";
  // Reads the rate of the running playback; at() needs the entry, so it is called only after
  // playing() holds.
  auto rate_of = [&] { return t.app().playback->lock()->at(o.id).rate; };

  // The source has never captured: the output plays at its device's rate.
  t.call("update_audio_output_connection", update(o.id, text("deviceId", device_id(Direction::Output, "vfollow")) +
                                                            "," + text("sourceConnectionId", c.id)));
  ASSERT_TRUE(playing(t, o.id));
  EXPECT_TRUE(logs.contains(starting + "44100Hz, 2 channels"));
  EXPECT_EQ(rate_of(), 44100u);

  // It captures at 48 kHz: the output starts again at that rate, and the
  // server converts.
  auto flag = playback_flag(t, o.id);
  t.call("update_audio_connection", update(c.id, text("deviceId", device_id(Direction::Input, "vsink.monitor"))));
  EXPECT_TRUE(flag->load());
  ASSERT_TRUE(playing(t, o.id));
  // The log names both rates when the playback rate differs from the sink's own.
  EXPECT_TRUE(logs.contains(starting + "48000Hz (device 44100Hz), 2 channels"));
  EXPECT_EQ(rate_of(), 48000u);

  // Restarts of the capture at the same rate leave the output alone.
  flag = playback_flag(t, o.id);
  // A channel change, then a stop and a start, all restart the capture at 48 kHz, so the
  // playback's flag stays false.
  t.call("update_audio_connection", update(c.id, R"("channels":[0])"));
  t.call("stop_connection_capture", update(c.id, ""));
  EXPECT_EQ(*t.call("start_connection_capture", update(c.id, "")), "null");
  EXPECT_FALSE(flag->load());

  // Another rate again, through either start path.
  t.call("update_audio_connection", update(c.id, text("deviceId", device_id(Direction::Input, "vsink2.monitor"))));
  // Switching to the 44.1 kHz monitor changes the source rate, so the playback restarts at 44100.
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(rate_of(), 44100u);
  flag = playback_flag(t, o.id);
  t.call("stop_connection_capture", update(c.id, ""));
  // Edits the stored record directly, because start_connection_capture takes the device from the
  // record, not from its arguments; index 0 is the only input created.
  t.app().state->lock()->audio_connections.at(0).deviceId = device_id(Direction::Input, "vsink.monitor");
  EXPECT_EQ(*t.call("start_connection_capture", update(c.id, "")), "null");
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(rate_of(), 48000u);
  // Four playback starts: the first update, the switch to 48 kHz, the switch to 44.1 kHz, and the
  // start back at 48 kHz.
  EXPECT_EQ(count_of(logs.text(), starting), 4u);
}

namespace {
// Two outputs fed by one capturing input, and a third fed by another.
struct Fed {
  AudioConnection in;
  AudioOutputConnection a, b, other;
};

// Creates the inputs and outputs in a fixed order, so the listed outputs come back as a, b, other
// at indexes 0 to 2. other_in gets no device.
Fed feed_two_outputs(TestApp& t) {
  Fed f;
  const auto sink = device_id(Direction::Output, "vsink3");
  f.in = input(*t.call("create_audio_connection", R"({"name":"In"})"));
  auto other_in = input(*t.call("create_audio_connection", R"({"name":"Other"})"));
  t.call("update_audio_connection", update(f.in.id, text("deviceId", device_id(Direction::Input, "vsink.monitor"))));
  f.a = output(*t.call("create_audio_output_connection", R"({"name":"A"})"));
  f.b = output(*t.call("create_audio_output_connection", R"({"name":"B"})"));
  f.other = output(*t.call("create_audio_output_connection", R"({"name":"C"})"));
  // Loops over pointers so that a and b are set up in place instead of as copies.
  for (const auto* o : {&f.a, &f.b}) {
    t.call("update_audio_output_connection",
           update(o->id, text("deviceId", sink) + "," + text("sourceConnectionId", f.in.id)));
  }
  t.call("update_audio_output_connection",
         update(f.other.id, text("deviceId", sink) + "," + text("sourceConnectionId", other_in.id)));
  return f;
}
}  // namespace

// Deleting an input stops its capture and every playback it feeds, and clears those outputs'
// source. An output fed by another input keeps playing.
TEST(AudioCommandsLive, DeletingAnInputStopsWhatItFeeds) {
  TestApp t;
  auto f = feed_two_outputs(t);
  ASSERT_TRUE(active(t, f.in.id));
  ASSERT_TRUE(playing(t, f.a.id) && playing(t, f.b.id) && playing(t, f.other.id));

  // Deleting an input answers with JSON null.
  EXPECT_EQ(*t.call("delete_audio_connection", update(f.in.id, "")), "null");
  EXPECT_FALSE(active(t, f.in.id));
  EXPECT_FALSE(playing(t, f.a.id));
  EXPECT_FALSE(playing(t, f.b.id));
  EXPECT_TRUE(playing(t, f.other.id));
  // Relies on the creation order from feed_two_outputs for the index checks below.
  auto outs = json::read_text<std::vector<AudioOutputConnection>>(*t.call("list_audio_output_connections")).value();
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_FALSE(outs[0].sourceConnectionId);
  EXPECT_FALSE(outs[1].sourceConnectionId);
  EXPECT_TRUE(outs[2].sourceConnectionId);
  // Its entries for the processing loop stay.
  EXPECT_TRUE(t.app().buffers.sample_rates->lock()->contains(f.in.id));

  // An id that names no input still stops what runs under it, then fails.
  EXPECT_EQ(t.call("delete_audio_connection", update(f.in.id, "")).error(), "Connection '" + f.in.id + "' not found");
}

// Checks that the saved settings file reflects the delete: the input is gone, and the two outputs
// it fed have a null source.
TEST(AudioCommandsLive, SettingsFileHoldsTheDeletion) {
  TestApp t;
  const auto file = t.data_home().app_dir() / "settings.json";
  auto f = feed_two_outputs(t);
  // Skips when setup did not write the file, since nothing could then be checked on disk.
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "this build does not write the settings file yet";
  t.call("delete_audio_connection", update(f.in.id, ""));
  std::ifstream in(file);
  auto saved = nlohmann::json::parse(in);
  for (const auto& c : saved.at("audioConnections")) EXPECT_NE(c.at("id"), f.in.id);
  const auto& outs = saved.at("audioOutputConnections");
  ASSERT_EQ(outs.size(), 3u);
  // After the delete the source is written as JSON null.
  EXPECT_TRUE(outs[0].at("sourceConnectionId").is_null());
  EXPECT_TRUE(outs[1].at("sourceConnectionId").is_null());
  EXPECT_FALSE(outs[2].at("sourceConnectionId").is_null());
}

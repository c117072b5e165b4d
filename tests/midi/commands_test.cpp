// The MIDI connection commands and the start-up step against real JACK MIDI
// ports (a virtual output port of this process plays the controller).
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/startup_steps.hpp"
#include "json/document.hpp"
#include "midi/receiver.hpp"
#include "midi_controller.hpp"
#include "persistence/settings_file.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

namespace {

using Controllers = std::array<std::uint8_t, 128>;

// Connection id -> its 128 values.
std::map<std::string, std::vector<std::uint8_t>> all_values(TestApp& t) {
  auto doc = json::parse(*t.call("get_all_midi_values")).value();
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& m : doc.members) {
    auto& values = out[m.key];
    EXPECT_FALSE(json::read_into(m.value, values));
    EXPECT_EQ(values.size(), 128u);
  }
  return out;
}

MidiConnection parse_connection(const Expected<std::string>& text) {
  EXPECT_TRUE(text.ok()) << text.error();
  return json::read_text<MidiConnection>(*text).value();
}

MidiInput* receiver_of(TestApp& t, const std::string& id) {
  auto r = t.app().midi_receivers->lock();
  auto it = r->find(id);
  return it == r->end() ? nullptr : it->second.get();
}

}  // namespace
TEST(MidiCommands, ReceiverFollowsTheConnectionsDevice) {
  Controller ctl;
  ASSERT_FALSE(ctl.port_name().empty());
  TestApp t;
  auto devices = json::read_text<std::vector<std::string>>(*t.call("list_midi_devices")).value();
  EXPECT_NE(std::find(devices.begin(), devices.end(), ctl.port_name()), devices.end());

  LogCapture log;
  auto c = parse_connection(t.call("create_midi_connection", R"({"name":"Fader","deviceName":")" + ctl.port_name() + R"("})"));
  EXPECT_EQ(c.id.rfind("midi_", 0), 0u);
  EXPECT_EQ(c.deviceName, ctl.port_name());
  EXPECT_TRUE(log.contains("info orvi_lib::midi::receiver: MIDI receiver started for '" + ctl.port_name() + "' (" + c.id + ")"));
  ASSERT_NE(receiver_of(t, c.id), nullptr);
  EXPECT_EQ(all_values(t)[c.id], std::vector<std::uint8_t>(128, 0));

  // Sent again while waiting: a message sent before the new port connection
  // is in place on the server is lost, as it would be from a real controller.
  ASSERT_TRUE(eventually([&] {
    ctl.send({0x90, 0x3C, 0x64});
    ctl.send({0xB3, 0x07, 0x64});
    return all_values(t)[c.id][7] == 100;
  }));
  EXPECT_EQ(all_values(t)[c.id][0x3C], 0);

  // Name only, or the same device name: the port stays as it is.
  MidiInput* open = receiver_of(t, c.id);
  c = parse_connection(t.call("update_midi_connection", R"({"connectionId":")" + c.id + R"(","name":"Renamed"})"));
  EXPECT_EQ(c.name, "Renamed");
  EXPECT_EQ(receiver_of(t, c.id), open);
  parse_connection(t.call("update_midi_connection", R"({"connectionId":")" + c.id + R"(","deviceName":")" + ctl.port_name() + R"("})"));
  EXPECT_EQ(receiver_of(t, c.id), open);

  // Empty closes; the values stay; setting the device again reopens it.
  c = parse_connection(t.call("update_midi_connection", R"({"connectionId":")" + c.id + R"(","deviceName":""})"));
  EXPECT_EQ(c.deviceName, "");
  EXPECT_EQ(receiver_of(t, c.id), nullptr);
  EXPECT_EQ(all_values(t)[c.id][7], 100);
  parse_connection(t.call("update_midi_connection", R"({"connectionId":")" + c.id + R"(","deviceName":")" + ctl.port_name() + R"("})"));
  ASSERT_NE(receiver_of(t, c.id), nullptr);
  EXPECT_EQ(all_values(t)[c.id][7], 100);  // an existing entry keeps its values
  ASSERT_TRUE(eventually([&] {
    ctl.send({0xB0, 0x01, 0x22});
    return all_values(t)[c.id][1] == 0x22;
  }));

  EXPECT_EQ(*t.call("delete_midi_connection", R"({"connectionId":")" + c.id + R"("})"), "null");
  EXPECT_EQ(receiver_of(t, c.id), nullptr);
  EXPECT_EQ(*t.call("list_midi_connections"), "[]");
  EXPECT_EQ(all_values(t)[c.id][1], 0x22);  // kept after the delete
  EXPECT_EQ(t.call("delete_midi_connection", R"({"connectionId":")" + c.id + R"("})").error(),
            "MIDI connection '" + c.id + "' not found");
}

TEST(MidiCommands, MissingDevicesAreLoggedAndTheConnectionKept) {
  Controller ctl;
  TestApp t;
  EXPECT_EQ(*t.call("get_all_midi_values"), "{}");
  LogCapture log;
  auto a = parse_connection(t.call("create_midi_connection", R"({"name":"A","deviceName":"nope"})"));
  EXPECT_TRUE(log.contains("warning orvi_lib::commands::midi: Failed to start MIDI receiver for A: MIDI device 'nope' not found"));
  std::string upper = ctl.port_name();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  auto b = parse_connection(t.call("create_midi_connection", R"({"name":"B","deviceName":")" + upper + R"("})"));
  EXPECT_TRUE(log.contains("MIDI device '" + upper + "' not found"));
  auto c = parse_connection(t.call("create_midi_connection", R"({"name":"C","deviceName":null})"));
  EXPECT_EQ(c.deviceName, "");
  EXPECT_EQ(*t.call("get_all_midi_values"), "{}");
  EXPECT_EQ(t.app().state->lock()->midi_connections.size(), 3u);
  // Stored and saved all the same.
  EXPECT_EQ(load_settings(t.app().data_dir()).midiConnections, t.app().state->lock()->midi_connections);
  const auto settings_file = t.data_home().app_dir() / "settings.json";
  std::filesystem::remove(settings_file);
  EXPECT_EQ(t.call("update_midi_connection", R"({"connectionId":"midi_x","name":"n"})").error(),
            "MIDI connection 'midi_x' not found");
  EXPECT_EQ(t.call("delete_midi_connection", R"({"connectionId":"midi_x"})").error(),
            "MIDI connection 'midi_x' not found");
  EXPECT_FALSE(std::filesystem::exists(settings_file));
  ASSERT_TRUE(t.call("update_midi_connection", R"({"connectionId":")" + a.id + R"(","name":"A2"})").ok());
  EXPECT_EQ(load_settings(t.app().data_dir()).midiConnections[0].name, "A2");
  ASSERT_TRUE(t.call("delete_midi_connection", R"({"connectionId":")" + b.id + R"("})").ok());
  EXPECT_EQ(load_settings(t.app().data_dir()).midiConnections.size(), 2u);


  TestApp fresh;  // colours follow the count of connections, so none deleted here
  std::vector<std::string> colors;
  for (int i = 0; i < 17; ++i) {
    colors.push_back(parse_connection(fresh.call("create_midi_connection", R"({"name":"x"})")).color);
  }
  EXPECT_EQ(colors[0], "#667eea");
  EXPECT_EQ(colors[1], "#a78bfa");
  EXPECT_EQ(colors[8], "#667eea");
  EXPECT_EQ(colors[16], "#667eea");
}

TEST(MidiCommands, StartupOpensStoredDevices) {
  Controller ctl;
  TestApp t;
  t.app().state->lock()->midi_connections = {
      {"midi_a", "A", ctl.port_name(), "#667eea"}, {"midi_b", "B", "gone", "#a78bfa"}, {"midi_c", "C", "", "#f472b6"}};
  LogCapture log;
  autostart_midi_receivers(t.app());
  EXPECT_NE(receiver_of(t, "midi_a"), nullptr);
  EXPECT_EQ(t.app().midi_receivers->lock()->size(), 1u);
  EXPECT_TRUE(log.contains("info orvi_lib: Auto-started MIDI receiver for A"));
  EXPECT_TRUE(log.contains("warning orvi_lib: Failed to auto-start MIDI receiver for B: MIDI device 'gone' not found"));
  EXPECT_FALSE(log.contains("for C"));
  EXPECT_TRUE(eventually([&] {
    ctl.send({0xB5, 0x10, 0x33});
    return all_values(t)["midi_a"][0x10] == 0x33;
  }));
}

namespace {

// The MIDI input ports on the server: where a controller could send.
std::vector<std::string> jack_destinations() {
  RtMidiOut probe(RtMidi::UNIX_JACK, "probe-" + std::to_string(::getpid()));
  std::vector<std::string> names;
  for (unsigned i = 0; i < probe.getPortCount(); ++i) names.push_back(probe.getPortName(i));
  return names;
}

bool listed(const std::vector<std::string>& names, const std::string& prefix) {
  return std::any_of(names.begin(), names.end(), [&](const auto& n) { return n.rfind(prefix, 0) == 0; });
}

}  // namespace

// Before the process ends its MIDI inputs are closed, so their JACK clients
// leave the server, and the user's shared client database, properly; no
// MIDI call opens a client after that. In a child process: the refusal
// lasts for the rest of the process.
TEST(MidiEnd, InputsAreClosedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Controller ctl;
        TestApp t;
        auto c = parse_connection(
            t.call("create_midi_connection", R"({"name":"Desk","deviceName":")" + ctl.port_name() + R"("})"));
        const std::string ours = "orvi-" + c.id + ":";
        int failed = 0;
        if (!eventually([&] { return listed(jack_destinations(), ours); })) failed = 1;
        close_midi_inputs(*t.app().midi_receivers, 1s);
        if (!t.app().midi_receivers->lock()->empty()) failed = 2;
        if (listed(jack_destinations(), ours)) failed = 3;
        if (!list_midi_input_ports().empty()) failed = 4;
        if (start_midi_receiver("midi_x", ctl.port_name(), t.app().midi_data)) failed = 5;
        std::fprintf(stderr, "checks: %d\n", failed);
        std::_Exit(failed);
      },
      testing::ExitedWithCode(0), "checks: 0");
}

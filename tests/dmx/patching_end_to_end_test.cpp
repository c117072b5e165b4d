// Inputs to parameters end to end: a DMX slot received over sACN drives a
// track's gain and a MIDI controller drives a sub's value, through patch
// mappings made by commands, with the processing loop on its real timer.
#include <gtest/gtest.h>

#include "../midi/midi_controller.hpp"
#include "dmx_wire.hpp"
#include "engine/processing_loop.hpp"
#include "json/document.hpp"
#include "json/record.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

// patchedParams[param] of the item `id` in the newest `event`, if any.
std::optional<double> patched(TestApp& t, const std::string& event, const char* id_key, const std::string& id,
                              const std::string& param) {
  auto events = t.sink().events();
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (e->name != event) continue;
    auto doc = json::parse(e->payload).value();
    for (const auto& item : doc.items) {
      bool match = false;
      for (const auto& m : item.members) match |= m.key == id_key && m.value.text == id;
      if (!match) continue;
      for (const auto& m : item.members) {
        if (m.key != "patchedParams") continue;
        for (const auto& p : m.value.members) {
          double v = 0;
          if (p.key == param && !json::read_into(p.value, v)) return v;
        }
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

TEST(PatchingEndToEnd, DmxSlotDrivesTrackGainAndMidiCcDrivesSubValue) {
  Controller ctl;
  ASSERT_FALSE(ctl.port_name().empty());
  TestApp t;
  auto field = [](const Expected<std::string>& r, const char* key) {
    EXPECT_TRUE(r.ok()) << r.error();
    const auto doc = json::parse(*r).value();
    for (const auto& m : doc.members) {
      if (m.key == key) return m.value.text;
    }
    return std::string();
  };
  const auto track = field(t.call("create_audio_track", R"({"name":"Kick"})"), "id");
  const auto sub = field(t.call("create_sub", R"({"name":"Fader"})"), "id");
  const auto dmx = field(t.call("create_dmx_connection", R"({"name":"Desk"})"), "id");  // sACN universe 1
  const auto midi = field(t.call("create_midi_connection", R"({"name":"Ctl","deviceName":")" + ctl.port_name() + R"("})"), "id");
  ASSERT_TRUE(t.call("create_patch_mapping", R"({"trackId":")" + track + R"(","parameter":"gain","valueAtDmx0":0,)"
                                             R"("valueAtDmx255":2,"dmxConnectionId":")" + dmx + R"(","dmxAddress":5})")
                  .ok());
  ASSERT_TRUE(t.call("create_patch_mapping", R"({"trackId":")" + sub + R"(","parameter":"value","valueAtDmx0":0,)"
                                             R"("valueAtDmx255":1,"inputType":"midi","midiConnectionId":")" + midi +
                                             R"(","midiCc":7})")
                  .ok());
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  Sender sender;
  auto gain_becomes = [&](std::uint8_t slot5, double expected) {
    return eventually([&] {
      sender.sacn(sacn_packet(1, {0, 0, 0, 0, slot5}));
      auto v = patched(t, "track-levels", "trackId", track, "gain");
      return v && std::abs(*v - expected) < 1e-9;
    });
  };
  EXPECT_TRUE(gain_becomes(255, 2.0));
  EXPECT_TRUE(gain_becomes(128, 2.0 * 128 / 255));

  auto value_becomes = [&](unsigned char cc7, double expected) {
    return eventually([&] {
      ctl.send({0xB2, 0x07, cc7});  // again while waiting, as for the DMX slot
      auto v = patched(t, "sub-levels", "subId", sub, "value");
      return v && std::abs(*v - expected) < 1e-9;
    });
  };
  EXPECT_TRUE(value_becomes(127, 1.0));
  EXPECT_TRUE(value_becomes(64, 64.0 / 127));

  ASSERT_TRUE(t.call("delete_dmx_connection", R"({"connectionId":")" + dmx + R"("})").ok());
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }));
}

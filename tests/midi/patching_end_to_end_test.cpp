// A MIDI controller on a JACK port drives a sub's value end to end, through a
// patch mapping made by commands, with the processing loop on its real timer;
// a malformed value from the port changes nothing.
#include <gtest/gtest.h>

#include "engine/processing_loop.hpp"
#include "midi_controller.hpp"
#include "support/level_events.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

TEST(PatchingEndToEnd, MidiCcDrivesSubValue) {
  Controller ctl;
  ASSERT_FALSE(ctl.port_name().empty());
  TestApp t;
  const auto sub = answer_field(t.call("create_sub", R"({"name":"Fader"})"), "id");
  const auto midi =
      answer_field(t.call("create_midi_connection", R"({"name":"Ctl","deviceName":")" + ctl.port_name() + R"("})"), "id");
  ASSERT_TRUE(t.call("create_patch_mapping", R"({"trackId":")" + sub + R"(","parameter":"value","valueAtDmx0":0,)"
                                             R"("valueAtDmx255":1,"inputType":"midi","midiConnectionId":")" + midi +
                                             R"(","midiCc":7})")
                  .ok());
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  auto value_becomes = [&](unsigned char cc7, double expected) {
    return eventually([&] {
      ctl.send({0xB2, 0x07, cc7});  // again while waiting, as a controller would
      auto v = patched(t, "sub-levels", "subId", sub, "value");
      return v && std::abs(*v - expected) < 1e-9;
    });
  };
  EXPECT_TRUE(value_becomes(127, 1.0));
  EXPECT_TRUE(value_becomes(64, 64.0 / 127));

  // A value byte of 128 or more is no MIDI, but JACK carries it: it must not
  // push the patch past its range (255 would read as t = 2.01). Controller 8,
  // sent after it on the same port, shows when it has been through.
  ASSERT_TRUE(t.call("create_patch_mapping", R"({"trackId":")" + sub + R"(","parameter":"rmsMin","valueAtDmx0":0,)"
                                             R"("valueAtDmx255":127,"inputType":"midi","midiConnectionId":")" + midi +
                                             R"(","midiCc":8})")
                  .ok());
  EXPECT_TRUE(eventually([&] {
    ctl.send({0xB2, 0x07, 0xFF});
    ctl.send({0xB2, 0x08, 0x05});
    auto marker = patched(t, "sub-levels", "subId", sub, "rmsMin");
    return marker && std::abs(*marker - 5.0) < 1e-9;
  }));
  auto v = patched(t, "sub-levels", "subId", sub, "value");
  ASSERT_TRUE(v);
  EXPECT_NEAR(*v, 64.0 / 127, 1e-9);
}

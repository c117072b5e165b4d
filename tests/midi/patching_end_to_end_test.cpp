// A MIDI controller on a JACK port drives a sub's value end to end, through a
// patch mapping made by commands, with the processing loop on its real timer.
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
}

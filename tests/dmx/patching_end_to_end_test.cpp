// A DMX slot received over sACN drives a track's gain end to end, through a
// patch mapping made by commands, with the processing loop on its real timer.
#include <gtest/gtest.h>

#include "dmx_wire.hpp"
#include "engine/processing_loop.hpp"
#include "support/level_events.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

TEST(PatchingEndToEnd, DmxSlotDrivesTrackGain) {
  TestApp t;
  const auto track = answer_field(t.call("create_audio_track", R"({"name":"Kick"})"), "id");
  const auto dmx = answer_field(t.call("create_dmx_connection", R"({"name":"Desk"})"), "id");  // sACN universe 1
  ASSERT_TRUE(t.call("create_patch_mapping", R"({"trackId":")" + track + R"(","parameter":"gain","valueAtDmx0":0,)"
                                             R"("valueAtDmx255":2,"dmxConnectionId":")" + dmx + R"(","dmxAddress":5})")
                  .ok());
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  Sender sender;
  auto gain_becomes = [&](std::uint8_t slot5, double expected) {
    return eventually([&] {
      sender.sacn(sacn_packet(1, {0, 0, 0, 0, slot5}));  // again while waiting: a busy store drops it
      auto v = patched(t, "track-levels", "trackId", track, "gain");
      return v && std::abs(*v - expected) < 1e-9;
    });
  };
  EXPECT_TRUE(gain_becomes(255, 2.0));
  EXPECT_TRUE(gain_becomes(128, 2.0 * 128 / 255));

  ASSERT_TRUE(t.call("delete_dmx_connection", R"({"connectionId":")" + dmx + R"("})").ok());
  EXPECT_TRUE(eventually([] { return port_is_free(5568); }));
}

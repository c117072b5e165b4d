// A tone played into a null sink reaches the page as "track-levels" and the
// lighting desk as OSC: device, capture, processing loop and OSC output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/processing_loop.hpp"
#include "pulse_support.hpp"
#include "support/test_app.hpp"
#include "support/udp_receiver.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

float median(std::vector<float> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

TEST(AudioEndToEnd, ToneReachesTrackLevelsAndOsc) {
  TempDir dir;
  TestApp t;
  UdpReceiver desk;
  const auto input = create_input(t, device_id(Direction::Input, "vsink.monitor"), "Mic");
  const auto track = track_following(t, input, desk.port()).track;
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  Player tone("vsink", make_tone(dir.path(), 3));

  // Cycles hand the track whole 33 ms batches of the sine; the median
  // leaves out the batches that straddle its start.
  std::vector<float> input_rms;
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : t.sink().take()) {
      if (e.name != "track-levels") continue;
      auto levels = nlohmann::json::parse(e.payload);
      EXPECT_EQ(levels.size(), 1u);
      EXPECT_EQ(levels[0].at("trackId"), track);
      if (levels[0].at("inputRms").is_number() && levels[0].at("inputRms").get<float>() > 0.1f) {
        input_rms.push_back(levels[0].at("inputRms").get<float>());
      }
    }
    return input_rms.size() >= 20;
  }));
  EXPECT_NEAR(median(input_rms), 0.3536f, 0.3536f * 0.02);

  // The track's value, sent as OSC to the desk whenever it changes: after
  // the rise at the tone's start, one steady value.
  for (;;) {
    auto d = desk.receive();
    ASSERT_TRUE(d) << "no OSC datagram with the tone's level";
    const std::string text(d->bytes.begin(), d->bytes.end());
    ASSERT_EQ(text.rfind(std::string("/audio/level\0\0\0\0,f\0\0", 20), 0), 0u);
    if (std::fabs(osc_float_of(*d) - 0.3536f) < 0.3536f * 0.02) break;
  }
}

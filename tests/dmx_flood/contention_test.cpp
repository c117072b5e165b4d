// One-off changes under contention: many desks send a change once, in a
// single packet, and refresh late or never. While the processing loop runs
// at 60 Hz, the DMX monitor is read back to back and a second desk streams
// a held value, every change must reach the store, and no level event may
// show a patched value that no desk sent.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "../dmx/dmx_wire.hpp"
#include "engine/processing_loop.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

namespace {

std::string id_arg(const std::string& id) { return R"({"connectionId":")" + id + R"("})"; }

std::string new_connection(TestApp& t, const std::string& name, const std::string& changes) {
  const auto id = answer_as<DmxConnection>(t.call("create_dmx_connection", R"({"name":")" + name + R"("})")).id;
  answer_as<DmxConnection>(t.call("update_dmx_connection", R"({"connectionId":")" + id + R"(",)" + changes + "}"));
  return id;
}

// One desk's universe: each change sets one slot, once. Changes go from slot
// 500 down to slot 1 and each packet carries the slots up to the changed
// one, so no later packet carries an earlier change again: a lost packet
// stays lost.
struct OneOffDesk {
  std::string connection_id;
  bool sacn;
  std::uint16_t number;
  std::uint8_t seed;
  Bytes state = Bytes(512, 0);

  static constexpr std::size_t CHANGES = 500;
  std::uint8_t value_of(std::size_t slot) const { return static_cast<std::uint8_t>(1 + (slot * 7 + seed) % 255); }

  Bytes change(std::size_t i) {
    const std::size_t slot = CHANGES - i;  // 1-based
    state[slot - 1] = value_of(slot);
    return Bytes(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(slot));
  }
};

}  // namespace

TEST(DmxContention, EveryOneOffChangeArrivesAndNoCycleReadsAnUnsentValue) {
  TestApp t;
  t.app().state->lock()->settings.processingRate = 60;
  std::vector<OneOffDesk> desks = {
      {new_connection(t, "S1", R"("universe":11)"), true, 11, 3},
      {new_connection(t, "A1", R"("protocol":"artnet","universe":11)"), false, 11, 5},
      {new_connection(t, "S2", R"("universe":12)"), true, 12, 7},
      {new_connection(t, "A2", R"("protocol":"artnet","universe":12)"), false, 12, 11},
  };
  // A second desk holds slot 20 of universe 20 at 200 and streams it; a
  // track's gain and a sub's value follow that slot.
  const auto held = new_connection(t, "Held", R"("universe":20)");
  const auto track = answer_as<AudioTrack>(t.call("create_audio_track", R"({"name":"T"})")).id;
  const auto sub = answer_as<Sub>(t.call("create_sub", R"({"name":"S"})")).id;
  for (const auto& [target, parameter] : {std::pair{track, "gain"}, std::pair{sub, "value"}}) {
    ASSERT_TRUE(t.call("create_patch_mapping", R"({"trackId":")" + target + R"(","parameter":")" + parameter +
                                                   R"(","valueAtDmx0":0,"valueAtDmx255":1,"dmxConnectionId":")" +
                                                   held + R"(","dmxAddress":20})")
                    .ok());
  }
  const double held_value = 200 / 255.0;

  std::atomic<bool> stop{false};
  std::thread streamer([&] {
    Sender sender;
    Bytes slots(20, 0);
    slots[19] = 200;
    const Bytes packet = sacn_packet(20, slots);
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      sender.sacn(packet);
      next += 500us;
      std::this_thread::sleep_until(next);
    }
  });
  // The loop starts once the held value is there: before the first packet
  // the slot reads 0, which is the rule for a universe not yet received.
  ASSERT_TRUE(eventually([&] {
    auto images = t.app().dmx_data->lock();
    auto it = images->find(held);
    return it != images->end() && it->second[19] == 200;
  }));
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  std::atomic<long> reads{0};
  std::thread monitor([&] {
    std::vector<std::string> ids = {desks[0].connection_id, desks[1].connection_id, held};
    for (std::size_t n = 0; !stop; ++n) {
      auto answer = n % 4 == 3 ? t.call("get_all_dmx_universes") : t.call("get_dmx_universe", id_arg(ids[n % 3]));
      if (!answer.ok()) {
        ADD_FAILURE() << answer.error();
        return;
      }
      ++reads;
    }
  });
  std::this_thread::sleep_for(200ms);

  const long rcvbuf_before = udp_counter("RcvbufErrors");
  const long in_errors_before = udp_counter("InErrors");
  Sender sender;
  auto next = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < OneOffDesk::CHANGES; ++i) {
    for (auto& desk : desks) {
      const Bytes slots = desk.change(i);
      if (desk.sacn) sender.sacn(sacn_packet(desk.number, slots));
      else sender.artnet(artnet_packet(desk.number, slots));
      next += 200us;  // paced: 5000 packets a second
      std::this_thread::sleep_until(next);
    }
  }
  auto image = [&](const std::string& id) {
    auto images = t.app().dmx_data->lock();
    auto it = images->find(id);
    return it == images->end() ? Bytes{} : Bytes(it->second.begin(), it->second.end());
  };
  (void)eventually([&] {
    for (const auto& desk : desks) {
      if (image(desk.connection_id) != desk.state) return false;
    }
    return true;
  }, 5s);
  const long rcvbuf_drops = udp_counter("RcvbufErrors") - rcvbuf_before;
  const long in_errors = udp_counter("InErrors") - in_errors_before;
  std::this_thread::sleep_for(100ms);  // a few more cycles under load
  stop = true;
  monitor.join();
  streamer.join();

  long missing = 0;
  for (const auto& desk : desks) {
    SCOPED_TRACE(desk.connection_id);
    const Bytes stored = image(desk.connection_id);
    ASSERT_EQ(stored.size(), 512u);
    for (std::size_t s = 0; s < 512; ++s) missing += stored[s] != desk.state[s];
  }
  std::cout << "contention: " << desks.size() * OneOffDesk::CHANGES << " one-off changes, " << missing
            << " missing from the store; " << reads << " monitor reads; system drops meanwhile: RcvbufErrors "
            << rcvbuf_drops << ", InErrors " << in_errors << "\n";
  // Drops by the system (a full socket buffer) are not the program's; none
  // are expected at this pace.
  EXPECT_LE(missing, std::max(rcvbuf_drops, in_errors)) << "one-off changes lost by the program";
  if (rcvbuf_drops == 0 && in_errors == 0) {
    EXPECT_EQ(missing, 0);
  }

  // Every cycle read the held value: no blackout to the input-0 value.
  std::size_t track_events = 0, sub_events = 0;
  for (const auto& e : t.sink().take()) {
    const bool is_track = e.name == "track-levels";
    if (!is_track && e.name != "sub-levels") continue;
    const auto item = nlohmann::json::parse(e.payload).at(0);
    const auto& patched = item.at("patchedParams");
    const double v = patched.at(is_track ? "gain" : "value").get<double>();
    ASSERT_NEAR(v, held_value, 1e-12) << e.name << " #" << (is_track ? track_events : sub_events) << ": "
                                      << e.payload.substr(0, 200);
    if (!is_track) {
      ASSERT_NEAR(item.at("value").get<double>(), held_value, 1e-12);
    }
    (is_track ? track_events : sub_events)++;
  }
  std::cout << "contention: " << track_events << " track-levels and " << sub_events
            << " sub-levels events, each with the held value\n";
  EXPECT_GE(track_events, 20u) << "the processing loop hardly ran";
  EXPECT_GE(sub_events, 20u);
}

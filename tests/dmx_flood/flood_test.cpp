// 10 000 Art-Net packets a second for 10 s on loopback while the processing
// loop reads the universes every cycle: reception keeps up without growing,
// and the last values sent are the ones stored.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "../dmx/dmx_wire.hpp"
#include "engine/processing_loop.hpp"
#include "json/record.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

// Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB
// before reuse, which would hide a flat footprint behind a rising one.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The system-wide count of UDP datagrams dropped for a full receive buffer.
long udp_receive_buffer_drops() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header, values;
  while (std::getline(snmp, header) && std::getline(snmp, values)) {
    if (header.rfind("Udp:", 0) != 0) continue;
    std::istringstream names(header), numbers(values);
    std::string name, number;
    while (names >> name && numbers >> number) {
      if (name == "RcvbufErrors") return std::stol(number);
    }
  }
  return -1;
}

}  // namespace

TEST(DmxFlood, TenThousandPacketsASecondForTenSeconds) {
  TestApp t;
  auto c = json::read_text<DmxConnection>(*t.call("create_dmx_connection", R"({"name":"Flood"})")).value();
  ASSERT_TRUE(t.call("update_dmx_connection", R"({"connectionId":")" + c.id + R"(","protocol":"artnet"})").ok());
  auto track = json::read_text<AudioTrack>(*t.call("create_audio_track", R"({"name":"T"})")).value();
  ASSERT_TRUE(t.call("create_patch_mapping", R"({"trackId":")" + track.id + R"(","parameter":"gain","valueAtDmx0":0,)"
                                             R"("valueAtDmx255":1,"dmxConnectionId":")" + c.id + R"("})")
                  .ok());
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  Sender sender;
  constexpr int PER_MS = 10;
  constexpr auto DURATION = 10s;
  Bytes packet = artnet_packet(1, Bytes(512));  // net 0, subnet 0, universe 1
  long sent = 0;
  long rss_after_warmup = 0;
  const long drops_before = udp_receive_buffer_drops();
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  while (next - start < DURATION) {
    for (int i = 0; i < PER_MS; ++i, ++sent) {
      for (std::size_t s = 0; s < 512; ++s) packet[18 + s] = static_cast<std::uint8_t>(sent + s);
      sender.artnet(packet);
    }
    if (rss_after_warmup == 0 && next - start >= 1s) rss_after_warmup = rss_kib();
    next += 1ms;
    std::this_thread::sleep_until(next);
  }
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long rss_end = rss_kib();
  const long drops = udp_receive_buffer_drops() - drops_before;

  auto image = [&] {
    return json::read_text<std::vector<std::uint8_t>>(*t.call("get_dmx_universe", R"({"connectionId":")" + c.id + R"("})"))
        .value();
  };
  // The image holds one whole flood packet: slot s is (packet number + s) mod 256.
  const auto flooded = image();
  for (std::size_t s = 0; s < flooded.size(); ++s) {
    ASSERT_EQ(static_cast<std::uint8_t>(flooded[s] - flooded[0]), static_cast<std::uint8_t>(s)) << "slot " << s + 1;
  }

  // The last values: a final pattern, which must end up in the image.
  const Bytes last = pattern(512, 77);
  EXPECT_TRUE(eventually([&] {
    sender.artnet(artnet_packet(1, last));
    return image() == last;
  }));

  std::size_t cycles = 0;
  for (const auto& e : t.sink().take()) cycles += e.name == "track-levels";
  EXPECT_GT(cycles, 100u) << "the processing loop did not run";

  std::cout << "flood: " << sent << " packets in " << elapsed << " s (" << sent / elapsed << "/s), RSS "
            << rss_after_warmup << " KiB after 1 s, " << rss_end << " KiB at the end, " << drops
            << " datagrams dropped by the system for a full receive buffer, " << cycles
            << " processing cycles\n";
  RecordProperty("packets", std::to_string(sent));
  RecordProperty("rss_kib_after_1s", std::to_string(rss_after_warmup));
  RecordProperty("rss_kib_end", std::to_string(rss_end));
  RecordProperty("udp_receive_buffer_drops", std::to_string(drops));
  EXPECT_GE(sent, 100000);
  EXPECT_LT(rss_end - rss_after_warmup, 16 * 1024) << "RSS grew under the flood";

  ASSERT_TRUE(t.call("delete_dmx_connection", R"({"connectionId":")" + c.id + R"("})").ok());
  EXPECT_TRUE(eventually([] { return port_is_free(6454); }));
}

// What the MIDI callback keeps of each message.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "midi/receiver.hpp"

using namespace orvi;

namespace {
using Controllers = std::array<std::uint8_t, 128>;
}  // namespace

// Only a 3-byte message whose status byte is 0xB0 to 0xBF, on any channel, is stored, with the
// value written at the controller's index. A controller or value byte of 0x80 or more, other
// statuses, short messages and the empty message all leave the array unchanged.
TEST(MidiMessages, OnlyControlChangeIsStored) {
  // The map holds one 128-slot array per connection name; only "m" is present.
  MidiData data = make_shared_map<Controllers>();
  data->lock()->emplace("m", Controllers{});
  MidiCallbackContext context{"m", data};
  struct Case {
    std::vector<std::uint8_t> message;
    int controller;  // -1: nothing changes
    int value;
  } cases[] = {
      {{0xB3, 0x07, 0x64}, 7, 100},  {{0xB0, 0x07, 0x65}, 7, 101}, {{0xBF, 0x07, 0x66}, 7, 102},
      {{0xB0, 0x78, 0x7F}, 120, 127},  // channel mode messages are controllers too
      {{0xB0, 0x01, 0x7F}, 1, 127},    // the highest value
      {{0xB0, 0x01, 0x80}, -1, 0},     {{0xB0, 0x01, 0xFF}, -1, 0},  // a value byte of 128 or more: no MIDI
      {{0x90, 0x3C, 0x64}, -1, 0},     {{0xC0, 0x05}, -1, 0},       {{0xB0, 0x07}, -1, 0},
      {{0xB0, 0x80, 0x10}, -1, 0},     {{0xF0, 0x7E, 0x7F, 0xF7}, -1, 0}, {{0xE0, 0x00, 0x40}, -1, 0},
      {{}, -1, 0},
  };
  for (const auto& c : cases) {
    // The whole array is compared with a copy taken beforehand, so a write to any other controller
    // is also caught.
    const Controllers before = data->lock()->at("m");
    on_midi_message(context, c.message);
    Controllers expected = before;
    if (c.controller >= 0) expected[c.controller] = static_cast<std::uint8_t>(c.value);
    EXPECT_EQ(data->lock()->at("m"), expected) << "message of " << c.message.size() << " bytes";
  }
  // A message for a name that is not in the map is dropped; no entry is created for it.
  MidiCallbackContext unknown{"other", data};
  on_midi_message(unknown, std::vector<std::uint8_t>{0xB0, 1, 1});
  EXPECT_EQ(data->lock()->count("other"), 0u);
}

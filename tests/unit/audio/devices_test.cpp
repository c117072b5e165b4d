/*
 * Exercises audio device handling without a sound server: index parsing from ids, lookup errors,
 * building the device list from reported devices, choosing stream configs and sample formats, and
 * spotting a sink that feeds the monitor being captured. The reported devices are built by hand as
 * pulse::Device values.
 */
#include <gtest/gtest.h>

#include <limits>

#include "audio/devices.hpp"
#include "support/test_app.hpp"

using namespace orvi;

// An index is an exact-case prefix followed by one optional '+' and decimal digits only, and it
// must fit size_t. For example, the maximum value parses, but the same digits with a trailing "0"
// overflow and give nullopt.
TEST(AudioDeviceIds, IndexParsing) {
  constexpr auto none = std::nullopt;
  const std::string max = std::to_string(std::numeric_limits<std::size_t>::max());
  struct Case {
    std::string id, prefix;
    std::optional<std::size_t> index;
  } cases[] = {
      {"input_2", "input_", 2},
      {"input_+2", "input_", 2},
      {"input_0", "input_", 0},
      {"input_" + max, "input_", std::numeric_limits<std::size_t>::max()},
      {"input_" + max + "0", "input_", none},  // does not fit a word
      {"input_99999999999999999999999", "input_", none},
      {"input_", "input_", none},
      {"input_+", "input_", none},
      {"input_++2", "input_", none},
      {"input_-1", "input_", none},
      {"input_2x", "input_", none},
      {"input_ 2", "input_", none},
      {"input_0x1", "input_", none},
      {"Input_2", "input_", none},
      {"output_2", "input_", none},
      {"Monitor of Null Output", "input_", none},
      {"vsink.monitor", "input_", none},
      {"output_+1", "output_", 1},
      {"output_", "output_", none},
      {"output_-1", "output_", none},
      {"output_x", "output_", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_device_index(c.id, c.prefix), c.index) << c.id;
  }
}

// Input and output lookups word their errors differently: "Device '…' not found" versus "Output
// device '…' not found".
TEST(AudioDeviceIds, BadIdsFailWithTheIdAsGiven) {
  // Refused before the server is asked, so no server is needed here.
  for (const char* id : {"input_", "input_+", "input_-1", "input_2x", "Input_2", "Monitor of Null Output"}) {
    auto found = find_device(Direction::Input, id);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), std::string("Device '") + id + "' not found");
  }
  auto found = find_device(Direction::Output, "output_x");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), "Output device 'output_x' not found");
}

namespace {
// The format is fixed at I16 because these tests only vary names, rate and channels.
pulse::Device dev(std::string name, std::string description, std::uint32_t rate, std::uint16_t channels) {
  pulse::Device d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.rate = rate;
  d.channels = channels;
  d.format = SampleFormat::I16;
  return d;
}
}  // namespace

// Ids use each device's position in the reported list, so skipping the zero-channel device at
// position 1 yields input_0, input_2 and input_3. A device with neither name nor description is
// shown as "Unknown Device" plus that position.
TEST(AudioDeviceList, IdsCountSkippedDevicesAndLog) {
  test::LogCapture logs;
  std::vector<pulse::Device> reported = {dev("a", "Mic", 48000, 2), dev("b", "Broken", 48000, 0),
                                         dev("c", "Mic", 44100, 1), dev("", "", 96000, 8)};
  auto list = device_list(Direction::Input, reported);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (AudioDeviceInfo{"input_0", "Mic", 48000, 2}));
  EXPECT_EQ(list[1], (AudioDeviceInfo{"input_2", "Mic", 44100, 1}));  // same name, another id
  EXPECT_EQ(list[2], (AudioDeviceInfo{"input_3", "Unknown Device 3", 96000, 8}));
  EXPECT_TRUE(logs.contains("warning orvi_lib::audio::devices: Skipping device 'Broken': no default input config"));
  EXPECT_TRUE(logs.contains("info orvi_lib::audio::devices: Found input device: Mic (44100Hz, 1 ch)"));

  // The same reported list gives the same positions for output, with output_ ids and output
  // wording in the log.
  auto out = device_list(Direction::Output, reported);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].id, "output_2");
  EXPECT_TRUE(logs.contains("Skipping output device 'Broken': no default output config"));
  EXPECT_TRUE(logs.contains("Found output device: Mic (48000Hz, 2 ch)"));
  // Without a description the server's name is shown.
  EXPECT_EQ(device_display_name(dev("alsa_input.usb", "", 1, 1), 5), "alsa_input.usb");
}

// When enumeration itself fails, an empty list comes back and the failure's text is logged as a
// warning.
TEST(AudioDeviceList, EnumerationFailureGivesEmptyList) {
  test::LogCapture logs;
  EXPECT_TRUE(device_list(Direction::Input, fail("Connection refused")).empty());
  EXPECT_TRUE(device_list(Direction::Output, fail("Connection refused")).empty());
  EXPECT_TRUE(logs.contains("warning orvi_lib::audio::devices: Failed to enumerate input devices: Connection refused"));
  EXPECT_TRUE(logs.contains("Failed to enumerate output devices: Connection refused"));
}

TEST(AudioDeviceConfig, ZeroChannelsRefusedAndFormatsChosen) {
  auto none = default_config(dev("x", "X", 48000, 0));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "device reports no channels");
  EXPECT_TRUE(default_config(dev("x", "X", 48000, 1)).ok());
  // Refused before a stream is built: the down-mix and the frame count
  // divide by the channel count.
  EXPECT_EQ(stream_config(Direction::Input, dev("x", "X", 48000, 0)).error(),
            "No default input config: device reports no channels");
  EXPECT_EQ(stream_config(Direction::Output, dev("x", "X", 48000, 0)).error(),
            "No default output config: device reports no channels");

  using enum SampleFormat;
  // Input keeps F32, I16 and U16 and turns every other format into F32. Output keeps only F32 and
  // I16, so U16 also becomes F32.
  struct Case {
    Direction dir;
    SampleFormat device, stream;
  } cases[] = {
      {Direction::Input, F32, F32}, {Direction::Input, I16, I16},  {Direction::Input, U16, U16},
      {Direction::Input, I32, F32}, {Direction::Input, I24, F32},  {Direction::Input, U8, F32},
      {Direction::Output, F32, F32}, {Direction::Output, I16, I16}, {Direction::Output, U16, F32},
      {Direction::Output, I32, F32}, {Direction::Output, Unknown, F32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_format(c.dir, c.device), c.stream) << format_name(c.device);
  }
}

// A loop is reported only when the source's monitor_of_sink equals the sink's server index. The
// error names both devices in their "description (name)" form.
TEST(AudioFeedbackLoop, OnlyIntoTheSinkTheSourceMonitors) {
  auto device = [](std::string name, std::string description, std::uint32_t index,
                   std::optional<std::uint32_t> monitor_of) {
    pulse::Device d;
    d.name = std::move(name);
    d.description = std::move(description);
    d.server_index = index;
    d.monitor_of_sink = monitor_of;
    return stream_device(d);
  };
  const auto sink0 = device("vsink", "Null Output", 0, std::nullopt);
  const auto sink1 = device("vsink2", "Null Output", 1, std::nullopt);
  const auto monitor0 = device("vsink.monitor", "Monitor of Null Output", 0, 0);
  const auto monitor1 = device("vsink2.monitor", "Monitor of Null Output", 1, 1);
  // Sources and sinks are numbered apart: a source that is no monitor never
  // loops, not even when its own number is a sink's.
  const auto mic = device("alsa_input.usb", "USB Mic", 0, std::nullopt);

  EXPECT_EQ(feedback_loop(sink0, monitor0), "Output device 'Null Output (vsink)' feeds 'Monitor of Null Output "
                                            "(vsink.monitor)', which its source captures: a feedback loop");
  EXPECT_TRUE(feedback_loop(sink1, monitor1));
  EXPECT_FALSE(feedback_loop(sink1, monitor0));
  EXPECT_FALSE(feedback_loop(sink0, monitor1));
  EXPECT_FALSE(feedback_loop(sink0, mic));
}

// The shown name is "description (name)" when both are set and differ. It is the description alone
// when the name is empty, and the name alone when the description is empty or the same as the
// name.
TEST(AudioFeedbackLoop, DevicesNamedByDescriptionAndServerName) {
  struct Case {
    const char* name;
    const char* description;
    const char* shown;
  } cases[] = {
      {"vsink", "Null Output", "Null Output (vsink)"},
      {"vsink", "", "vsink"},
      {"vsink", "vsink", "vsink"},
      {"", "Null Output", "Null Output"},
  };
  for (const auto& c : cases) {
    pulse::Device d;
    d.name = c.name;
    d.description = c.description;
    EXPECT_EQ(stream_device(d).name, c.shown) << c.name << " / " << c.description;
  }
}

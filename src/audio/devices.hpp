#pragma once
// The input and output device lists with their positional ids, and the
// lookup of such an id when a stream starts. There is no lookup by name.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/pulse.hpp"
#include "audio/sample_format.hpp"
#include "audio/stream.hpp"
#include "model/audio_device_info.hpp"
#include "util/expected.hpp"

namespace orvi {

// "input_" / "output_".
std::string_view device_prefix(Direction direction);

// "Device '{}' not found" / "Output device '{}' not found".
std::string device_not_found(Direction direction, std::string_view id);

// The index in `id`: the prefix, one optional "+", then decimal digits only,
// small enough for a machine word. Anything else is no index.
std::optional<std::size_t> parse_device_index(std::string_view id, std::string_view prefix);

// What a stream on the device is opened with by default.
struct DefaultConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Unknown;  // the device's own
};

// Fails with the reason when the device offers no usable configuration.
Expected<DefaultConfig> default_config(const pulse::Device& device);

// As default_config, failing with the start message of the direction:
// "No default input config: {}" / "No default output config: {}".
Expected<DefaultConfig> stream_config(Direction direction, const pulse::Device& device);

// The format a stream asks the server for. The server converts, so a device
// is never refused for its format: its own when the stream can take it,
// else F32.
SampleFormat stream_format(Direction direction, SampleFormat device_format);

// For the start log line: the format asked for, and the device's own when
// the server converts ("F32 (device S24)").
std::string format_label(SampleFormat chosen, SampleFormat device_format);

// For the start log line: the rate asked for, and the device's own when the
// server converts ("48000Hz (device 44100Hz)").
std::string rate_label(std::uint32_t chosen, std::uint32_t device_rate);

// A stream of the direction on the device in its default configuration,
// samples in `format`.
pulse::StreamSpec stream_spec(Direction direction, const pulse::Device& device, const DefaultConfig& config,
                              SampleFormat format);

// The name shown for the device at `index`.
std::string device_display_name(const pulse::Device& device, std::size_t index);

// The page's list built from what the layer reported, logging each device.
std::vector<AudioDeviceInfo> device_list(Direction direction, const Expected<std::vector<pulse::Device>>& reported);

// Asks the sound server; an unreachable server gives an empty list.
std::vector<AudioDeviceInfo> list_devices(Direction direction);

// The device as a stream records it, named for log lines by its
// description and the server's name: two devices can share a description.
StreamDevice stream_device(const pulse::Device& device);

// Why a monitor must not play into `sink` while its source captures
// `source`: the source is that sink's monitor, so the monitor would feed
// its own input back into it. None when it is not.
std::optional<std::string> feedback_loop(const StreamDevice& sink, const StreamDevice& source);

// A device found by id, with the open connection a stream on it will use.
struct FoundDevice {
  std::unique_ptr<pulse::Connection> connection;
  pulse::Device device;
};

// Every failure is the direction's not-found message with `id` as given.
Expected<FoundDevice> find_device(Direction direction, const std::string& id);

}  // namespace orvi

/*
 * Turns the devices the pulse layer reports into positional ids ("input_3"), display names and
 * default stream settings, and resolves such an id back to a device. list_devices opens a
 * connection and hands what it reports to device_list, which builds the page's entries and logs
 * each one. find_device parses the id, opens its own connection, enumerates again and indexes into
 * that list. An id therefore names a position in the server's order, not a device, and it is only
 * valid while that order holds between the two calls.
 */
#include "audio/devices.hpp"

#include <charconv>

#include "util/logging.hpp"

namespace orvi {
namespace {
auto logger() { return log::get("orvi_lib::audio::devices"); }
}  // namespace

std::string_view device_prefix(Direction direction) {
  return direction == Direction::Input ? "input_" : "output_";
}

std::string device_not_found(Direction direction, std::string_view id) {
  std::string head = direction == Direction::Input ? "Device '" : "Output device '";
  return head + std::string(id) + "' not found";
}

std::optional<std::size_t> parse_device_index(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  // A single "+" is allowed: "input_+7" gives 7, while "input_+" is left empty and refused on the
  // next line.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  // Only digits reach from_chars. A sign or a space is refused here. Leading zeros pass, so
  // "input_007" and "input_7" both give 7.
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;  // overflow
  return value;
}

Expected<DefaultConfig> default_config(const pulse::Device& device) {
  // The channel count is checked first, so a device that reports neither channels nor a rate fails
  // with the channel reason.
  if (device.channels == 0) return fail("device reports no channels");
  if (device.rate == 0) return fail("device reports no sample rate");
  return DefaultConfig{device.rate, device.channels, device.format};
}

Expected<DefaultConfig> stream_config(Direction direction, const pulse::Device& device) {
  auto config = default_config(device);
  // Success passes through unchanged; only a failure gets the direction's prefix.
  if (config) return config;
  return fail(std::string(direction == Direction::Input ? "No default input config: " : "No default output config: ") +
              config.error());
}

SampleFormat stream_format(Direction direction, SampleFormat device_format) {
  switch (device_format) {
    case SampleFormat::F32:
    case SampleFormat::I16: return device_format;
    // U16 is kept only for input; an output device in U16 is asked for F32.
    case SampleFormat::U16: return direction == Direction::Input ? SampleFormat::U16 : SampleFormat::F32;
    // Every other device format, Unknown included, is asked as F32, for example S24 becomes F32.
    default: return SampleFormat::F32;
  }
}

std::string format_label(SampleFormat chosen, SampleFormat device_format) {
  std::string s(format_name(chosen));
  // The device's format is shown only when it differs: chosen F32 on an F32 device gives just
  // "F32".
  if (chosen != device_format) s += " (device " + std::string(format_name(device_format)) + ")";
  return s;
}

std::string rate_label(std::uint32_t chosen, std::uint32_t device_rate) {
  std::string s = std::to_string(chosen) + "Hz";
  if (chosen != device_rate) s += " (device " + std::to_string(device_rate) + "Hz)";
  return s;
}

pulse::StreamSpec stream_spec(Direction direction, const pulse::Device& device, const DefaultConfig& config,
                              SampleFormat format) {
  pulse::StreamSpec spec;
  spec.direction = direction;
  spec.device = device.name;
  spec.rate = config.rate;
  spec.channels = config.channels;
  spec.channel_positions = device.channel_positions;
  spec.format = format;
  return spec;
}

std::string device_display_name(const pulse::Device& device, std::size_t index) {
  // Description first, then the server name, then the position: a third device with neither gives
  // "Unknown Device 2".
  if (!device.description.empty()) return device.description;
  if (!device.name.empty()) return device.name;
  return "Unknown Device " + std::to_string(index);
}

StreamDevice stream_device(const pulse::Device& device) {
  StreamDevice d;
  // When both strings are empty, the name stays empty.
  if (device.description.empty() || device.description == device.name) d.name = device.name;
  else if (device.name.empty()) d.name = device.description;
  else d.name = device.description + " (" + device.name + ")";
  d.server_index = device.server_index;
  d.monitor_of_sink = device.monitor_of_sink;
  return d;
}

std::optional<std::string> feedback_loop(const StreamDevice& sink, const StreamDevice& source) {
  // A loop exists only when the source is the monitor of this very sink, matched by the sink's
  // server index.
  if (source.monitor_of_sink != sink.server_index) return std::nullopt;
  return "Output device '" + sink.name + "' feeds '" + source.name + "', which its source captures: a feedback loop";
}

std::vector<AudioDeviceInfo> device_list(Direction direction, const Expected<std::vector<pulse::Device>>& reported) {
  const bool input = direction == Direction::Input;
  std::vector<AudioDeviceInfo> out;
  if (!reported) {
    if (input) logger()->warn("Failed to enumerate input devices: {}", reported.error());
    else logger()->warn("Failed to enumerate output devices: {}", reported.error());
    return out;
  }
  // The id takes `i`, the position in the reported list, so a skipped device leaves a gap: if
  // device 1 has no config, the ids are input_0, input_2.
  for (std::size_t i = 0; i < reported->size(); ++i) {
    const pulse::Device& d = (*reported)[i];
    std::string name = device_display_name(d, i);
    auto config = default_config(d);
    if (!config) {
      if (input) logger()->warn("Skipping device '{}': no default input config", name);
      else logger()->warn("Skipping output device '{}': no default output config", name);
      continue;
    }
    if (input) logger()->info("Found input device: {} ({}Hz, {} ch)", name, config->rate, config->channels);
    else logger()->info("Found output device: {} ({}Hz, {} ch)", name, config->rate, config->channels);
    out.push_back({std::string(device_prefix(direction)) + std::to_string(i), name, config->rate, config->channels});
  }
  return out;
}

std::vector<AudioDeviceInfo> list_devices(Direction direction) {
  auto connection = pulse::Connection::open();
  // A connection that fails to open becomes a failed report, so device_list logs it and returns an
  // empty list.
  if (!connection) return device_list(direction, fail(connection.error()));
  return device_list(direction, (*connection)->devices(direction));
}

Expected<FoundDevice> find_device(Direction direction, const std::string& id) {
  auto index = parse_device_index(id, device_prefix(direction));
  // Every failure below gives the same not-found message, whether the id was malformed, the server
  // was unreachable, enumeration failed or the index was out of range.
  if (!index) return fail(device_not_found(direction, id));
  auto connection = pulse::Connection::open();
  if (!connection) return fail(device_not_found(direction, id));
  auto devices = (*connection)->devices(direction);
  // The bound is checked against the list enumerated now, which can be shorter than the one the id
  // came from.
  if (!devices || *index >= devices->size()) return fail(device_not_found(direction, id));
  // The connection moves into the result so that a stream can be built on it.
  return FoundDevice{std::move(*connection), std::move((*devices)[*index])};
}

}  // namespace orvi

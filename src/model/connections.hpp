/*
 * Plain value records, one per connection kind plus the settings, each compared member by member
 * through a defaulted ==, and a fixed palette that picks a color from a count. The JSON schemas
 * for them are only declared here as RecordTraits specializations and are defined in
 * connections.cpp.
 */
#pragma once
// The stored outside connections and the global settings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace orvi {

struct AudioConnection {
  std::string id;
  std::string name;
  std::optional<std::string> deviceId;
  std::string color;
  std::vector<std::uint16_t> channels;

  bool operator==(const AudioConnection&) const = default;
};

struct AudioOutputConnection {
  std::string id;
  std::string name;
  std::optional<std::string> deviceId;
  std::string color;
  std::vector<std::uint16_t> channels;  // empty: every output channel
  std::optional<std::string> sourceConnectionId;

  bool operator==(const AudioOutputConnection&) const = default;
};

struct OscConnection {
  std::string id;
  std::string name;
  std::string adapter = "0.0.0.0";
  std::string targetIp = "127.0.0.1";
  std::uint16_t port = 8000;
  std::string color;

  bool operator==(const OscConnection&) const = default;
};

struct DmxConnection {
  std::string id;
  std::string name;
  std::string protocol = "sacn";
  std::string adapter = "0.0.0.0";
  std::uint8_t net = 0;
  std::uint8_t subnet = 0;
  std::uint16_t universe = 1;
  std::string color;

  bool operator==(const DmxConnection&) const = default;
};

// deviceName must equal a MIDI input port name byte for byte for the receiver to open that port.
struct MidiConnection {
  std::string id;
  std::string name;
  std::string deviceName;
  std::string color;

  bool operator==(const MidiConnection&) const = default;
};

struct Settings {
  std::string theme = "dark";
  std::uint16_t processingRate = 44;
  std::optional<std::string> presetPath;

  bool operator==(const Settings&) const = default;
};

// A value-built Settings has theme "dark", processingRate 44 and no presetPath.
inline Settings settings_default() { return Settings{}; }

// A new connection takes the entry at (count of existing ones) % 8.
inline constexpr std::array<std::string_view, 8> CONNECTION_COLORS = {
    "#667eea", "#a78bfa", "#f472b6", "#fb923c", "#34d399", "#22d3ee", "#fbbf24", "#f87171"};

// The modulo wraps the palette: with 10 existing connections, 10 % 8 = 2 picks "#f472b6", and with
// none the first entry is picked.
inline std::string palette_color(std::size_t existing) {
  // The view is copied into an owned std::string for the caller.
  return std::string(CONNECTION_COLORS[existing % CONNECTION_COLORS.size()]);
}

}  // namespace orvi

namespace orvi::json {
// Each schema() body lives in connections.cpp, so this header needs no Field details.
template <> struct RecordTraits<AudioConnection> { static const Schema<AudioConnection>& schema(); };
template <> struct RecordTraits<AudioOutputConnection> { static const Schema<AudioOutputConnection>& schema(); };
template <> struct RecordTraits<OscConnection> { static const Schema<OscConnection>& schema(); };
template <> struct RecordTraits<DmxConnection> { static const Schema<DmxConnection>& schema(); };
template <> struct RecordTraits<MidiConnection> { static const Schema<MidiConnection>& schema(); };
template <> struct RecordTraits<Settings> { static const Schema<Settings>& schema(); };
}  // namespace orvi::json

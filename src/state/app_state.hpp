#pragma once
// The one mutable in-memory model of the program.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/audio_device_info.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "util/mutex.hpp"

namespace orvi {

struct AppState {
  std::vector<AudioDeviceInfo> input_devices;
  std::vector<AudioConnection> audio_connections;
  std::vector<AudioOutputConnection> audio_output_connections;
  std::vector<OscConnection> osc_connections;
  std::vector<DmxConnection> dmx_connections;
  std::vector<MidiConnection> midi_connections;
  std::vector<AudioTrack> tracks;
  std::vector<Sub> subs;
  std::vector<PatchMapping> patch_mappings;
  std::vector<OrderEntry> item_order;
  Settings settings;
  std::optional<std::string> current_show_path;
  bool show_dirty = false;
};

using SharedState = std::shared_ptr<Mutex<AppState>>;

// First element in `list` whose id equals `id` byte for byte, or nullptr.
template <class T>
T* find_by_id(std::vector<T>& list, const std::string& id) {
  for (auto& item : list) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// Removes the first element whose id equals `id`, keeping the others in
// order. False when there is none.
template <class T>
bool erase_by_id(std::vector<T>& list, const std::string& id) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->id == id) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace orvi

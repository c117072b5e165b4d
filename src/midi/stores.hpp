#pragma once
// The latest MIDI controller values and the open MIDI inputs.
#include <array>
#include <cstdint>
#include <memory>

#include "util/mutex.hpp"
#include "util/shared_map.hpp"

namespace orvi {

// Per MIDI connection id: the last value of each CC number, channel ignored.
using MidiData = SharedMap<std::array<std::uint8_t, 128>>;

// An open MIDI input port; destroying it closes the port.
class MidiInput {
 public:
  virtual ~MidiInput() = default;
};

using MidiReceivers = Mutex<std::map<std::string, std::unique_ptr<MidiInput>>>;

}  // namespace orvi

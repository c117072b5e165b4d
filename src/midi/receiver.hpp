#pragma once
// MIDI input: opens the input port a MIDI connection names and keeps the
// latest Control Change values of any channel in MidiData.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "midi/stores.hpp"
#include "util/expected.hpp"

namespace orvi {

// What the message callback of one open input works with.
struct MidiCallbackContext {
  std::string connection_id;
  MidiData data;
};

// The input port names in the MIDI system's order (duplicates included);
// empty when no MIDI system can be reached.
std::vector<std::string> list_midi_input_ports();

// Finds the first port whose name equals `device_name` byte for byte, makes
// sure the connection has an entry in MidiData (128 zeros when new) and
// opens the port under the client name "orvi-<connection id>".
Expected<std::unique_ptr<MidiInput>> start_midi_receiver(std::string connection_id, const std::string& device_name,
                                                         MidiData data);

// Before the process ends: refuses later MIDI calls, waits up to `limit` for
// those under way and closes every open input. JACK keeps each client in a
// database shared by all programs of the user; a process that ends with
// clients open, or in the middle of opening one, leaves them there, and
// enough of those keep every program from opening a JACK client.
void close_midi_inputs(MidiReceivers& receivers, std::chrono::milliseconds limit);

// Stores a Control Change value (any channel, controller and value < 128)
// in the connection's entry; anything else, and a connection without an
// entry, is ignored.
void on_midi_message(const MidiCallbackContext& context, std::span<const std::uint8_t> message);

}  // namespace orvi

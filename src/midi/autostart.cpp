/*
 * Starts receivers for stored MIDI connections that name a device, filing each under its
 * connection id.
 */
#include "midi/autostart.hpp"

#include "app/app.hpp"
#include "app/logging.hpp"
#include "midi/receiver.hpp"

namespace orvi {

void autostart_midi_receivers(App& app) {
  const auto connections = app.state->lock()->midi_connections;
  auto receivers = app.midi_receivers->lock();
  for (const auto& c : connections) {
    if (c.deviceName.empty()) continue;
    auto opened = start_midi_receiver(c.id, c.deviceName, app.midi_data);
    // Assigning over an existing entry destroys the old input, which closes its port.
    if (opened) (*receivers)[c.id] = std::move(*opened);
    else log::get("orvi_lib")->warn("Failed to auto-start MIDI receiver for {}: {}", c.name, opened.error());
  }
}

}  // namespace orvi

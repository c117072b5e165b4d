#pragma once
namespace orvi {

class App;

// Start-up step: opens the input port of every stored MIDI connection that
// names a device. Failures are logged and the next connection is tried.
void autostart_midi_receivers(App& app);

}  // namespace orvi

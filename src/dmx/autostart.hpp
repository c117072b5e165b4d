#pragma once
namespace orvi {

class App;

// Start-up step: registers every stored "artnet" and "sacn" connection with
// its protocol's shared receiver, starting the receiver first where needed.
// Failures are logged and the next connection is tried.
void autostart_dmx_receivers(App& app);

}  // namespace orvi

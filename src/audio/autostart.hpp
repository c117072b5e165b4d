#pragma once
namespace orvi {

class App;

// Start-up steps, in this order: capture for every stored audio connection
// that has a device, then playback for every output connection that has both
// a device and a source. Failures are logged and the next one is tried.
void autostart_audio_capture(App& app);
void autostart_audio_playback(App& app);

}  // namespace orvi

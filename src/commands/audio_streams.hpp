#pragma once
// What the two audio connection families share: stopping and (re)starting a
// connection's capture or monitor stream, and keeping the monitors of an
// input at the rate it captures at.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/stream.hpp"

namespace orvi {

class App;

// With `AudioCapture` held: stops the connection's capture and drops its
// level. A capture whose stream failed is also marked lost, in case its push
// task has not done so yet, so its tracks read silence whatever comes next.
// False when no capture was stored.
bool stop_capture_locked(App& app, RunningStreams& running, const std::string& id);

// The same, waiting for `AudioCapture`.
bool stop_capture(App& app, const std::string& id);

// Stores a capture started for the connection on `device` with `channels`,
// then stops the monitors it feeds that play into the sink it captures, and
// restarts those whose rate is no longer its own. A connection deleted while
// the capture started, or given another device or channels (that change
// restarts the capture itself), does not get it: it is stopped instead, and
// the answer is false.
bool store_capture(App& app, const std::string& id, StreamHandle handle, const std::string& device,
                   const std::vector<std::uint16_t>& channels);

// Stops the output's playback; starts it again when both device and source
// are set, at the source's recorded rate (else the device's), unless the
// device is the sink whose monitor the source captures. A start that fails
// or is refused is logged, not answered. Like a capture, a playback is not
// kept when its output was deleted or changed while it started.
void restart_playback(App& app, const std::string& id, const std::optional<std::string>& device,
                      const std::optional<std::string>& source, const std::vector<std::uint16_t>& channels);

}  // namespace orvi

#pragma once
// A running device stream and the handle that owns it, the same for capture
// and playback, and the map of the running streams of one direction.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "util/mutex.hpp"

namespace orvi {

// Destroying a stream stops it and returns only once no callback of it can
// run any more.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

// The device a stream runs on, as the sound server tells it: positional ids
// shift when devices come and go, the server's numbers stay with a device.
struct StreamDevice {
  std::string name;  // for log lines
  std::uint32_t server_index = 0;
  std::optional<std::uint32_t> monitor_of_sink;  // a sink's monitor: that sink's number
};

// The stop flag is shared with whoever must notice the stop: a capture's
// push task, which then ends, or a playback's data callback, which then
// plays silence. Destroying a handle does not set it: stopping does.
//
// The failed flag is set by a capture's error callback (device gone, server
// lost): such a capture no longer counts as running, though its handle stays
// until a command stops or restarts it. The callback only sets the flag, so
// it never waits for the map.
struct StreamHandle {
  std::unique_ptr<AudioStream> stream;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  std::uint32_t rate = 0;  // the sample rate the stream was opened at
  StreamDevice device;

  bool running() const { return !failed->load(); }
};

// The running streams of one direction by connection id. Command handlers
// wait for the map; the start-up hook only try-locks it. A command that
// stores a stream it started takes the application state while it holds the
// map (store_stream_if), never the other way round.
using RunningStreams = std::map<std::string, StreamHandle>;

// With the map locked: removes the id's handle, sets its stop flag and
// destroys it, which stops the device stream. False when none ran.
bool stop_stream_locked(RunningStreams& running, const std::string& id);

// The same, waiting for the map.
bool stop_stream(Mutex<RunningStreams>& streams, const std::string& id);

// Stores the handle under the id; a handle it replaces is stopped.
void store_stream(Mutex<RunningStreams>& streams, const std::string& id, StreamHandle handle);

// As store_stream, but only if `wanted` holds, asked with the map held: the
// connection the stream was started for may have gone, or changed to ask
// for another stream, while it started. If not, the new handle is stopped
// instead, once the map is let go, and the answer is false.
bool store_stream_if(Mutex<RunningStreams>& streams, const std::string& id, StreamHandle handle,
                     const std::function<bool()>& wanted);

// As store_stream, but never waits: when the map is busy the new handle is
// stopped instead of stored.
void try_store_stream(Mutex<RunningStreams>& streams, const std::string& id, StreamHandle handle);

// With the map locked: the device of the id's stream while it runs; none
// when there is no stream or it failed.
std::optional<StreamDevice> running_device(const RunningStreams& running, const std::string& id);

}  // namespace orvi

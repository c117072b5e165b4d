/*
 * Keeps the running streams of one direction by id. Every store first stops whatever ran under
 * that id, and every stop sets the shared stop flag before the handle, and with it the device
 * stream, is destroyed. store_stream_if and try_store_stream stop the new handle instead when it
 * is not wanted or the map is busy.
 */
#include "audio/stream.hpp"

namespace orvi {

bool stop_stream_locked(RunningStreams& running, const std::string& id) {
  auto it = running.find(id);
  if (it == running.end()) return false;
  StreamHandle handle = std::move(it->second);
  running.erase(it);
  handle.stop->store(true);  // before the stream goes: silence, or the push task's end
  return true;               // `handle` goes here: the device stream stops
}

std::optional<StreamDevice> running_device(const RunningStreams& running, const std::string& id) {
  auto it = running.find(id);
  // A failed stream counts as none.
  if (it == running.end() || !it->second.running()) return std::nullopt;
  return it->second.device;
}

bool stop_stream(Mutex<RunningStreams>& streams, const std::string& id) {
  auto running = streams.lock();
  return stop_stream_locked(*running, id);
}

void store_stream(Mutex<RunningStreams>& streams, const std::string& id, StreamHandle handle) {
  auto running = streams.lock();
  // emplace never overwrites an existing key, so the old handle is removed and stopped first.
  stop_stream_locked(*running, id);
  running->emplace(id, std::move(handle));
}

bool store_stream_if(Mutex<RunningStreams>& streams, const std::string& id, StreamHandle handle,
                     const std::function<bool()>& wanted) {
  {
    auto running = streams.lock();
    // Asked while the map is held, so no store or stop for this id can interleave.
    if (wanted()) {
      stop_stream_locked(*running, id);
      running->emplace(id, std::move(handle));
      return true;
    }
  }
  // Reached only after the map is let go.
  handle.stop->store(true);
  return false;  // `handle` goes here: the device stream stops
}

void try_store_stream(Mutex<RunningStreams>& streams, const std::string& id, StreamHandle handle) {
  auto running = streams.try_lock();
  // The map is busy, so the new stream is stopped rather than waited for.
  if (!running) {
    handle.stop->store(true);
    return;
  }
  stop_stream_locked(**running, id);
  (*running)->emplace(id, std::move(handle));
}

}  // namespace orvi

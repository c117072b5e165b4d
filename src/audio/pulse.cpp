/*
 * Wraps the PulseAudio client library in three steps. Connection::open starts a threaded main
 * loop, connects a context on it and waits, within SERVER_TIMEOUT, until the context is ready or
 * has failed. devices() lists sources or sinks through a callback that fills a DeviceQuery.
 * Stream::build takes over a connection and creates a stream on it, and start() connects that
 * stream to its device. Every library call is made with the loop lock held, and each wait goes
 * through wait_locked, which the state, list and alarm callbacks wake by signalling the loop.
 */
#include "audio/pulse.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <type_traits>

namespace orvi::pulse {
namespace {

// A server that stops answering must not hang a command or the start-up.
constexpr std::chrono::milliseconds SERVER_TIMEOUT{5000};

// Both byte orders of a server format map to one SampleFormat; the 24-bit-in-32 formats count as
// I32, and anything not listed is Unknown.
SampleFormat from_pa(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE: return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    case PA_SAMPLE_ALAW: return SampleFormat::ALaw;
    case PA_SAMPLE_ULAW: return SampleFormat::MuLaw;
    default: return SampleFormat::Unknown;
  }
}

template <class Info>
Device device_from(const Info& i) {
  // Serves both pa_source_info and pa_sink_info through their shared field names; a null name or
  // description becomes an empty string.
  Device d;
  d.name = i.name ? i.name : "";
  d.description = i.description ? i.description : "";
  d.rate = i.sample_spec.rate;
  d.channels = i.sample_spec.channels;
  d.format = from_pa(i.sample_spec.format);
  for (unsigned c = 0; c < i.channel_map.channels; ++c) d.channel_positions.push_back(i.channel_map.map[c]);
  d.server_index = i.index;
  // Only sources carry monitor_of_sink, and PA_INVALID_INDEX marks a source that monitors no sink,
  // which leaves the optional empty.
  if constexpr (std::is_same_v<Info, pa_source_info>) {
    if (i.monitor_of_sink != PA_INVALID_INDEX) d.monitor_of_sink = i.monitor_of_sink;
  }
  return d;
}

// Shared between devices(), which waits on the caller's thread, and on_device, which fills it on
// the loop thread; both touch it only with the loop lock held.
struct DeviceQuery {
  pa_threaded_mainloop* loop;
  std::vector<Device> devices;
  bool done = false;
  bool failed = false;
};

template <class Info>
void on_device(pa_context*, const Info* info, int eol, void* user) {
  auto* q = static_cast<DeviceQuery*>(user);
  // A negative eol means the listing failed and a positive one means the list has ended; every
  // other call carries one device.
  if (eol < 0) {
    q->failed = true;
    q->done = true;
  } else if (eol > 0) {
    q->done = true;
  } else if (info) {
    q->devices.push_back(device_from(*info));
  }
  // Signalled on every call, so the waiting thread rechecks q.done each time.
  pa_threaded_mainloop_signal(q->loop, 0);
}

struct Alarm {
  pa_threaded_mainloop* loop;
  // Set by the timer in wait_locked, so the wait ends even if its condition never holds.
  bool rang = false;
};

void on_alarm(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
  auto* a = static_cast<Alarm*>(user);
  a->rang = true;
  pa_threaded_mainloop_signal(a->loop, 0);
}

}  // namespace

// ---- Connection -----------------------------------------------------------

Expected<std::unique_ptr<Connection>> Connection::open() {
  // The constructor is private, so make_unique cannot be used here; on every early return the
  // destructor tears down whatever was created so far.
  std::unique_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (!c->loop_) return fail("cannot create the client main loop");
  c->context_ = pa_context_new(pa_threaded_mainloop_get_api(c->loop_), "ORVI");
  if (!c->context_) return fail("cannot create the client context");
  // Registered before connecting, so every state change wakes the wait below.
  pa_context_set_state_callback(c->context_, &Connection::on_state, c.get());
  if (pa_threaded_mainloop_start(c->loop_) < 0) return fail("cannot start the client main loop");
  // Tells the destructor that a loop thread exists, which must then be locked and stopped.
  c->started_ = true;

  pa_threaded_mainloop_lock(c->loop_);
  // A null server name means the default server, and PA_CONTEXT_NOAUTOSPAWN keeps the library from
  // spawning one.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    // The error text is read before unlocking, while the loop thread cannot change the context's
    // error code.
    std::string e = c->last_error();
    pa_threaded_mainloop_unlock(c->loop_);
    return fail(e);
  }
  pa_context* ctx = c->context_;
  bool ready = c->wait_locked(
      [ctx] {
        // Ends the wait on READY or on any terminal state, since PA_CONTEXT_IS_GOOD is false for
        // FAILED and TERMINATED.
        auto s = pa_context_get_state(ctx);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
      },
      SERVER_TIMEOUT);
  // ready only means the wait did not time out; success needs READY itself.
  bool ok = ready && pa_context_get_state(ctx) == PA_CONTEXT_READY;
  // A failed context gives the library's error text; a timeout gives the fixed message instead.
  std::string e = ok ? "" : (ready ? c->last_error() : "timed out connecting to the sound server");
  pa_threaded_mainloop_unlock(c->loop_);
  if (!ok) return fail(e);
  return c;
}

Connection::~Connection() {
  if (!loop_) return;
  // The lock is taken only when the loop thread is running.
  if (started_) pa_threaded_mainloop_lock(loop_);
  // Cleared first, so a failure caused by the disconnect below never calls into a Stream that is
  // going away.
  on_lost_ = nullptr;
  if (context_) {
    // on_state dereferences this object, so it is unhooked before the disconnect can raise a state
    // change.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (started_) {
    // The lock is let go before stopping, because stop joins the loop thread.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);  // joins the loop thread
  }
  pa_threaded_mainloop_free(loop_);
}

void Connection::on_state(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  auto state = pa_context_get_state(c);
  // Only FAILED is passed on; on_lost_ stays empty until a Stream installs it. The signal goes out
  // for every state, so the wait in open() rechecks.
  if (state == PA_CONTEXT_FAILED && conn->on_lost_) conn->on_lost_(conn->last_error());
  pa_threaded_mainloop_signal(conn->loop_, 0);
}

std::string Connection::last_error() const { return pa_strerror(pa_context_errno(context_)); }

// Precondition: the loop is locked. pa_threaded_mainloop_wait releases the lock while it sleeps
// and retakes it on any signal.
bool Connection::wait_locked(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // When the condition already holds, no timer is created.
  if (done()) return true;
  Alarm alarm{loop_};
  struct timeval tv;
  pa_gettimeofday(&tv);
  // An absolute deadline: for example, 5000 ms times PA_USEC_PER_MSEC gives 5,000,000 µs after
  // now.
  pa_timeval_add(&tv, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  pa_time_event* ev = api->time_new(api, &tv, on_alarm, &alarm);
  while (!done() && !alarm.rang) pa_threaded_mainloop_wait(loop_);
  // The Alarm lives on this stack frame, so its timer is freed under the lock before returning,
  // and on_alarm cannot fire afterwards.
  api->time_free(ev);
  // Rechecked, so a condition that came true as the alarm rang still counts as done.
  return done();
}

Expected<std::vector<Device>> Connection::devices(Direction direction) {
  DeviceQuery q{loop_};
  pa_threaded_mainloop_lock(loop_);
  // Input lists sources, monitors included; Output lists sinks.
  pa_operation* op = direction == Direction::Input
                         ? pa_context_get_source_info_list(context_, on_device<pa_source_info>, &q)
                         : pa_context_get_sink_info_list(context_, on_device<pa_sink_info>, &q);
  // A null operation means the request could not be issued at all.
  if (!op) {
    std::string e = last_error();
    pa_threaded_mainloop_unlock(loop_);
    return fail(e);
  }
  bool finished = wait_locked([&q] { return q.done; }, SERVER_TIMEOUT);
  if (!finished) pa_operation_cancel(op);  // no callback may reach `q` after this
  pa_operation_unref(op);
  // Read under the lock, like every other context access.
  std::string e = q.failed ? last_error() : "";
  pa_threaded_mainloop_unlock(loop_);
  if (!finished) return fail("timed out listing devices");
  if (q.failed) return fail(e);
  return std::move(q.devices);
}

// ---- Stream ---------------------------------------------------------------

Expected<std::unique_ptr<Stream>> Stream::build(std::unique_ptr<Connection> connection, const StreamSpec& spec,
                                                InputFn input, OutputFn output, ErrorFn error,
                                                UnderflowFn underflow) {
  // Only F32 and I16 can be streamed, always in native byte order.
  pa_sample_spec ss{};
  switch (spec.format) {
    case SampleFormat::F32: ss.format = PA_SAMPLE_FLOAT32NE; break;
    case SampleFormat::I16: ss.format = PA_SAMPLE_S16NE; break;
    default: return fail("sample format " + std::string(format_name(spec.format)) + " cannot be streamed");
  }
  ss.rate = spec.rate;
  // Clamped before narrowing so that, for example, 300 does not wrap to 44; the check below then
  // rejects any count above PA_CHANNELS_MAX, using the unclamped value.
  ss.channels = static_cast<std::uint8_t>(std::min<unsigned>(spec.channels, 255));
  if (spec.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&ss)) return fail("invalid sample specification");

  // The device's own channel map, so the server neither remixes nor remaps.
  pa_channel_map map;
  // The device's positions are used only when there is one per channel.
  if (spec.channel_positions.size() == spec.channels) {
    map.channels = ss.channels;
    for (unsigned c = 0; c < map.channels; ++c) map.map[c] = static_cast<pa_channel_position_t>(spec.channel_positions[c]);
  }
  // When the sizes differ, the short-circuit keeps the uninitialised map from being validated, and
  // the default map for the channel count is used instead.
  if (spec.channel_positions.size() != spec.channels || !pa_channel_map_valid(&map)) {
    pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);
  }

  std::unique_ptr<Stream> s(new Stream());
  // The Stream owns its connection, so on every failure return the connection is released along
  // with the Stream.
  s->connection_ = std::move(connection);
  s->spec_ = spec;
  // For example, F32 stereo gives 4 × 2 = 8 bytes per frame, and the read reserve below is then
  // 48000 × 8 = 384,000 bytes.
  s->frame_bytes_ = pa_frame_size(&ss);
  s->input_ = std::move(input);
  s->output_ = std::move(output);
  s->underflow_ = std::move(underflow);
  s->error_ = std::move(error);
  // Room for a second of audio, so reading does not allocate later.
  if (spec.direction == Direction::Input) s->read_.reserve(static_cast<std::size_t>(ss.rate) * s->frame_bytes_);

  pa_threaded_mainloop* loop = s->connection_->loop_;
  pa_threaded_mainloop_lock(loop);
  const char* name = spec.direction == Direction::Input ? "ORVI capture" : "ORVI monitor";
  s->stream_ = pa_stream_new(s->connection_->context_, name, &ss, &map);
  if (!s->stream_) {
    std::string e = s->connection_->last_error();
    pa_threaded_mainloop_unlock(loop);
    return fail(e);
  }
  // Each callback carries a raw Stream pointer, which stays valid because the destructor unhooks
  // the callbacks under the lock.
  pa_stream_set_state_callback(s->stream_, &Stream::on_state, s.get());
  if (spec.direction == Direction::Input) {
    pa_stream_set_read_callback(s->stream_, &Stream::on_read, s.get());
  } else {
    pa_stream_set_write_callback(s->stream_, &Stream::on_write, s.get());
    pa_stream_set_underflow_callback(s->stream_, &Stream::on_underflow, s.get());
  }
  Stream* raw = s.get();
  // Connection failures reach report(), which ignores them until start() has succeeded; the
  // destructor clears this hook before the Stream goes.
  s->connection_->on_lost_ = [raw](const std::string& e) { raw->report(e); };
  pa_threaded_mainloop_unlock(loop);
  return s;
}

Status Stream::start() {
  pa_threaded_mainloop* loop = connection_->loop_;
  const pa_sample_spec* ss = pa_stream_get_sample_spec(stream_);
  // Turns a duration into a byte count: 10 ms at 48 kHz F32 stereo is 480 frames × 8 = 3840 bytes.
  auto bytes = [ss](std::chrono::milliseconds ms) {
    return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms.count()) * PA_USEC_PER_MSEC, ss));
  };
  pa_buffer_attr attr;
  // (uint32_t)-1 lets the server choose; only the fields for this direction are overridden below.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // A stream stays on its device: when the device goes, the stream fails
  // and reports it, instead of quietly moving elsewhere.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);

  pa_threaded_mainloop_lock(loop);
  int r;
  if (spec_.direction == Direction::Input) {
    attr.fragsize = bytes(spec_.fragment);
    r = pa_stream_connect_record(stream_, spec_.device.c_str(), &attr, flags);
  } else {
    // tlength is the whole server-side buffer and minreq is the size of one request; 30 ms at the
    // rate above gives 11,520 bytes.
    attr.tlength = bytes(spec_.playback_buffer);
    attr.minreq = bytes(spec_.fragment);
    r = pa_stream_connect_playback(stream_, spec_.device.c_str(), &attr, flags, nullptr, nullptr);
  }
  if (r < 0) {
    std::string e = connection_->last_error();
    pa_threaded_mainloop_unlock(loop);
    return fail(e);
  }
  pa_stream* s = stream_;
  // Waits for READY or for a terminal state, the same way open() does.
  bool settled = connection_->wait_locked(
      [s] {
        auto st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
      },
      SERVER_TIMEOUT);
  bool ok = settled && pa_stream_get_state(s) == PA_STREAM_READY;
  std::string e = ok ? "" : (settled ? connection_->last_error() : "timed out starting the stream");
  // Set under the lock, so report() passes on only failures after a successful start; failures
  // during start come back as the return value.
  if (ok) running_ = true;
  pa_threaded_mainloop_unlock(loop);
  if (!ok) return fail(e);
  return ok_status();
}

Stream::~Stream() {
  if (connection_ && connection_->loop_) {
    pa_threaded_mainloop_lock(connection_->loop_);
    // on_lost_ is cleared and running_ set to false first, so nothing late reaches error_.
    connection_->on_lost_ = nullptr;
    running_ = false;
    if (stream_) {
      // The callbacks are unhooked before disconnecting, so the resulting state change calls
      // nothing.
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      // Only a stream that is connecting or connected is disconnected; failed, terminated and
      // unconnected streams are just unreferenced.
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED) {
        pa_stream_disconnect(stream_);
      }
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pa_threaded_mainloop_unlock(connection_->loop_);
  }
  connection_.reset();  // stops and joins the loop thread
}

void Stream::report(const std::string& message) {
  // Runs on the loop thread, from either on_state, and passes on at most one failure, and only
  // after start() has succeeded.
  if (!running_ || reported_) return;
  reported_ = true;  // one failure, one message
  if (error_) error_(message);
}

void Stream::on_state(pa_stream* s, void* self) {
  auto* st = static_cast<Stream*>(self);
  auto state = pa_stream_get_state(s);
  if (state == PA_STREAM_FAILED) {
    // FAILED passes on the library's text and TERMINATED a fixed one; every state signals, so the
    // wait in start() rechecks.
    st->report(st->connection_->last_error());
  } else if (state == PA_STREAM_TERMINATED) {
    st->report("stream terminated by the sound server");
  }
  pa_threaded_mainloop_signal(st->connection_->loop_, 0);
}

void Stream::on_read(pa_stream* s, std::size_t, void* self) {
  auto* st = static_cast<Stream*>(self);
  // Fragments that came together go on together: a monitor sizes what it
  // keeps at hand by the largest hand-over, and PipeWire can send a whole
  // processing block as several fragments at once.
  st->read_.clear();
  // Drains every fragment that is readable now.
  while (pa_stream_readable_size(s) > 0) {
    const void* data = nullptr;
    std::size_t n = 0;
    // A failed peek or a zero length ends the loop without dropping.
    if (pa_stream_peek(s, &data, &n) < 0 || n == 0) break;
    // A hole (data == nullptr) carries no samples: skip it.
    if (data) st->read_.insert(st->read_.end(), static_cast<const std::byte*>(data), static_cast<const std::byte*>(data) + n);
    // Holes must be dropped too, or they would stay at the read position.
    pa_stream_drop(s);
  }
  // Nothing is delivered when only holes came in.
  if (!st->read_.empty() && st->input_) st->input_(st->read_);
}

void Stream::on_underflow(pa_stream*, void* self) {
  auto* st = static_cast<Stream*>(self);
  // Forwarded only when an underflow function was given.
  if (st->underflow_) st->underflow_();
}

void Stream::on_write(pa_stream* s, std::size_t bytes, void* self) {
  auto* st = static_cast<Stream*>(self);
  // bytes is what the server asked for; the loop runs while at least one whole frame remains.
  while (bytes >= st->frame_bytes_) {
    void* data = nullptr;
    std::size_t n = bytes;
    // begin_write lends a buffer that belongs to the library, so the write below needs no free
    // callback.
    if (pa_stream_begin_write(s, &data, &n) < 0 || !data) break;
    // Clamped to the request, then rounded down to whole frames: 1003 bytes with 8-byte frames
    // becomes 1000.
    n = std::min(n, bytes);
    n -= n % st->frame_bytes_;
    if (n == 0) {
      // Less than one frame: the buffer that was begun is handed back unused.
      pa_stream_cancel_write(s);
      break;
    }
    std::span<std::byte> out(static_cast<std::byte*>(data), n);
    // Without an output function the buffer is filled with silence.
    if (st->output_) st->output_(out);
    else std::fill(out.begin(), out.end(), std::byte{0});
    if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    bytes -= n;
  }
}

}  // namespace orvi::pulse

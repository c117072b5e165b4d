#include "midi/receiver.hpp"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <thread>

#include "util/bounded_calls.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("orvi_lib::midi::receiver");
  return l;
}

// Opening a client can block for good: JACK keeps its clients in a
// database shared by every program of the user, and a client that died in
// the middle of using it leaves it locked. So every call that opens or scans
// runs bounded; a MIDI system that does not answer fails the call instead
// of freezing the start or a command.
constexpr auto MIDI_SYSTEM_LIMIT = std::chrono::seconds(5);
const std::string NO_ANSWER =
    "the MIDI system did not answer within " + std::to_string(MIDI_SYSTEM_LIMIT.count()) + " s";

BoundedCalls& midi_system() {
  static BoundedCalls calls(MIDI_SYSTEM_LIMIT);
  return calls;
}

constexpr std::uint8_t STATUS_KIND_MASK = 0xF0;
constexpr std::uint8_t CONTROL_CHANGE = 0xB0;
constexpr std::uint8_t DATA_BYTE_LIMIT = 0x80;

// The ALSA sequencer where the system has one; JACK otherwise (machines
// without sound hardware have no sequencer device, and RtMidi's own choice
// then fails instead of moving on).
// A missing sequencer is remembered: asking again only repeats the
// library's complaints on standard error.
std::unique_ptr<RtMidiIn> open_client(const std::string& client_name) {
  static std::atomic<bool> no_alsa{false};
  if (!no_alsa.load()) {
    try {
      return std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, client_name);
    } catch (const RtMidiError&) {
      no_alsa.store(true);
    }
  }
  return std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, client_name);
}

void rtmidi_callback(double, std::vector<unsigned char>* message, void* user) {
  if (!message) return;
  on_midi_message(*static_cast<const MidiCallbackContext*>(user),
                  std::span<const std::uint8_t>(message->data(), message->size()));
}

// The open port, and the context its callback reads; the port is closed
// (and its callback thread done with) before the context goes.
class RtMidiInput final : public MidiInput {
 public:
  RtMidiInput(std::unique_ptr<MidiCallbackContext> context, std::unique_ptr<RtMidiIn> in)
      : context_(std::move(context)), in_(std::move(in)) {}
  ~RtMidiInput() override { in_.reset(); }

 private:
  std::unique_ptr<MidiCallbackContext> context_;
  std::unique_ptr<RtMidiIn> in_;
};

}  // namespace

namespace {

// The name of each port the system lists now. A port that goes away while
// the list is read is skipped rather than ending the scan, so the ports that
// remain are still found.
std::vector<std::string> port_names(RtMidiIn& in) {
  std::vector<std::string> names;
  const unsigned count = in.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    try {
      if (auto name = in.getPortName(i); !name.empty()) names.push_back(std::move(name));
    } catch (const RtMidiError&) {
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> list_midi_input_ports() {
  auto names = midi_system().run<std::vector<std::string>>([]() -> std::vector<std::string> {
    try {
      auto in = open_client("orvi");
      return port_names(*in);
    } catch (const RtMidiError& e) {
      logger()->warn("Failed to list MIDI input ports: {}", e.getMessage());
    }
    return {};
  });
  if (!names) {
    logger()->warn("Failed to list MIDI input ports: {}", NO_ANSWER);
    return {};
  }
  return std::move(*names);
}

namespace {

Expected<std::unique_ptr<MidiInput>> start_now(const std::string& connection_id, const std::string& device_name,
                                               MidiData data) {
  const std::string client_name = "orvi-" + connection_id;
  std::unique_ptr<RtMidiIn> in;
  std::optional<unsigned> port;
  try {
    in = open_client(client_name);
    // A port that goes away during the scan shifts the positions after it,
    // and the one looked for can slip past; a name not found is looked for
    // once more.
    for (int attempt = 0; attempt < 2 && !port; ++attempt) {
      const unsigned count = in->getPortCount();
      for (unsigned i = 0; i < count && !port; ++i) {
        try {
          if (in->getPortName(i) == device_name) port = i;
        } catch (const RtMidiError&) {
        }
      }
    }
  } catch (const RtMidiError&) {
  }
  if (!port) return fail("MIDI device '" + device_name + "' not found");

  data->lock()->try_emplace(connection_id);  // 128 zeros unless it exists

  auto context = std::make_unique<MidiCallbackContext>(MidiCallbackContext{connection_id, std::move(data)});
  try {
    in->ignoreTypes(false, false, false);
    in->setCallback(rtmidi_callback, context.get());
    in->openPort(*port, client_name);
  } catch (const RtMidiError& e) {
    in.reset();
    return fail("Failed to connect to MIDI device: " + e.getMessage());
  }
  logger()->info("MIDI receiver started for '{}' ({})", device_name, connection_id);
  return std::unique_ptr<MidiInput>(std::make_unique<RtMidiInput>(std::move(context), std::move(in)));
}

}  // namespace

Expected<std::unique_ptr<MidiInput>> start_midi_receiver(std::string connection_id, const std::string& device_name,
                                                         MidiData data) {
  using Opened = Expected<std::unique_ptr<MidiInput>>;
  auto opened = midi_system().run<Opened>([connection_id, device_name, data = std::move(data)]() mutable {
    return start_now(connection_id, device_name, std::move(data));
  });
  if (!opened) return fail("Failed to connect to MIDI device: " + NO_ANSWER);
  return std::move(*opened);
}

void close_midi_inputs(MidiReceivers& receivers, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  midi_system().drain(limit);
  // A command holds the inputs while it opens one, for at most the system's limit.
  for (;;) {
    if (auto open = receivers.try_lock()) {
      (*open)->clear();
      return;
    }
    if (std::chrono::steady_clock::now() >= end) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void on_midi_message(const MidiCallbackContext& context, std::span<const std::uint8_t> message) {
  if (message.size() < 3) return;
  if ((message[0] & STATUS_KIND_MASK) != CONTROL_CHANGE) return;
  const std::uint8_t controller = message[1];
  // A data byte with its high bit set makes no valid message; a JACK source
  // can still deliver one, and a value above 127 would drive a patch past
  // its range.
  if (controller >= DATA_BYTE_LIMIT || message[2] >= DATA_BYTE_LIMIT) return;
  auto values = context.data->lock();
  if (auto it = values->find(context.connection_id); it != values->end()) it->second[controller] = message[2];
}

}  // namespace orvi

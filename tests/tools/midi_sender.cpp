// Test tool: a MIDI controller on JACK. Opens a virtual output port, prints
// its full port name on one line once other clients can see it, then sends a
// Control Change for every line "cc <channel> <controller> <value>" read from
// standard input and answers each with "sent". Ends at end of input.
// Usage: orvi_midi_sender <client name>
#include <rtmidi/RtMidi.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The port as an input of another client lists it, once it shows up there.
std::string find_port(const std::string& client) {
  const std::string prefix = client + ":";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    RtMidiIn probe(RtMidi::UNIX_JACK, client + "-probe");
    for (unsigned i = 0; i < probe.getPortCount(); ++i) {
      const std::string name = probe.getPortName(i);
      if (name.rfind(prefix, 0) == 0) return name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <client name>\n", argv[0]);
    return 2;
  }
  const std::string client = argv[1];
  try {
    RtMidiOut out(RtMidi::UNIX_JACK, client);
    out.openVirtualPort("out");
    const std::string port = find_port(client);
    if (port.empty()) {
      std::fprintf(stderr, "the port of %s did not appear\n", client.c_str());
      return 1;
    }
    std::cout << port << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
      std::istringstream in(line);
      std::string word;
      unsigned channel = 0, controller = 0, value = 0;
      if (!(in >> word >> channel >> controller >> value) || word != "cc" || channel > 15 || controller > 127 ||
          value > 127) {
        std::cout << "bad line" << std::endl;
        continue;
      }
      std::vector<unsigned char> message = {static_cast<unsigned char>(0xB0 | channel),
                                            static_cast<unsigned char>(controller),
                                            static_cast<unsigned char>(value)};
      out.sendMessage(&message);
      std::cout << "sent" << std::endl;
    }
  } catch (const RtMidiError& e) {
    std::fprintf(stderr, "MIDI error: %s\n", e.getMessage().c_str());
    return 1;
  }
  return 0;
}

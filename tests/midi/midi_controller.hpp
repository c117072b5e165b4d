#pragma once
// A MIDI controller for tests: a virtual JACK output port of this process.
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "midi/receiver.hpp"
#include "support/eventually.hpp"

namespace orvi::test {

// Named after this process so parallel test processes on one server do not clash.
class Controller {
 public:
  Controller() : out_(RtMidi::UNIX_JACK, "ctl-" + std::to_string(::getpid())) {
    out_.openVirtualPort("out");
    const std::string prefix = "ctl-" + std::to_string(::getpid()) + ":";
    eventually([&] {
      for (const auto& n : list_midi_input_ports()) {
        if (n.rfind(prefix, 0) == 0) name_ = n;
      }
      return !name_.empty();
    });
  }
  const std::string& port_name() const { return name_; }
  void send(std::vector<unsigned char> m) { out_.sendMessage(&m); }

 private:
  RtMidiOut out_;
  std::string name_;
};

}  // namespace orvi::test

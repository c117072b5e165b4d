// A MIDI system that never answers: JACK's shared client database left
// locked by a client that died using it blocks every later client open.
// This executable exports its own jack_client_open, which the MIDI library's
// call then reaches: it blocks until the test lets it go, then fails.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/startup_steps.hpp"
#include "midi/receiver.hpp"
#include "support/eventually.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

namespace {

std::mutex gate_mutex;
std::condition_variable gate_changed;
bool gate_open = false;
std::atomic<int> opens{0};

void release_opens() {
  std::lock_guard l(gate_mutex);
  gate_open = true;
  gate_changed.notify_all();
}

}  // namespace

extern "C" jack_client_t* jack_client_open(const char*, jack_options_t, jack_status_t* status, ...) {
  ++opens;
  std::unique_lock l(gate_mutex);
  gate_changed.wait(l, [] { return gate_open; });
  if (status) *status = JackFailure;
  return nullptr;
}

TEST(HungMidiSystem, StartAndCommandsGoOnWithoutIt) {
  // Where the ALSA sequencer exists the MIDI inputs use it, not JACK.
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "MIDI goes through the ALSA sequencer here";
  TestApp t;
  t.app().state->lock()->midi_connections = {{"midi_a", "A", "Desk", "#667eea"}, {"midi_b", "B", "Pad", "#a78bfa"}};
  LogCapture log;
  autostart_midi_receivers(t.app());
  const std::string no_answer = "Failed to connect to MIDI device: the MIDI system did not answer within 5 s";
  EXPECT_TRUE(log.contains("warning orvi_lib: Failed to auto-start MIDI receiver for A: " + no_answer)) << log.text();
  EXPECT_TRUE(log.contains("warning orvi_lib: Failed to auto-start MIDI receiver for B: " + no_answer));
  // The second was refused at once: one thread waits on the system, not one per call.
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(t.app().midi_receivers->lock()->empty());

  // Commands answer meanwhile.
  EXPECT_EQ(*t.call("list_midi_devices"), "[]");
  auto created = t.call("create_midi_connection", R"({"name":"Pad","deviceName":"Pad"})");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(t.app().state->lock()->midi_connections.size(), 3u);
  EXPECT_EQ(opens, 1);

  // Once the system answers again (here: with a failure), it is asked again.
  release_opens();
  EXPECT_TRUE(eventually([&] {
    (void)t.call("list_midi_devices");
    return opens >= 2;
  }));
}

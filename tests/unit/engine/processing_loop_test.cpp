/*
 * Tests ProcessingLoop, which in each run_cycle takes the pending samples of each audio
 * connection, runs each track's filter chain, and applies the DMX and MIDI patches to copies of
 * tracks and subs. Each cycle then emits "track-levels" and "sub-levels" events through the
 * TestApp sink, sends the values through its OscOutput, and prunes filter states and sockets that
 * are no longer used. The tests also cover the interval derived from the processing rate, the
 * spawned task with an injected Sleeper, the command API driving the output, and name lookups that
 * do not stall a cycle. State is changed under app().state->lock() before a cycle reads it.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <numbers>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "engine/processing_loop.hpp"
#include "model/show_records.hpp"
#include "support/fake_resolver.hpp"
#include "support/test_app.hpp"
#include "support/udp_receiver.hpp"

using namespace orvi;
using orvi::test::TestApp;
using orvi::test::UdpReceiver;

namespace {

// Generates a 1 kHz sine sampled at 48 kHz; i counts samples.
std::vector<float> sine_1k(std::size_t n, double amplitude = 0.5) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));
  return out;
}

// Unlike the OSC output tests, this connection sets no adapter.
OscConnection osc_to(std::uint16_t port) {
  OscConnection c;
  c.id = "osc_1";
  c.name = "Out";
  c.targetIp = "127.0.0.1";
  c.port = port;
  return c;
}

// A default track on audio_1 sending to osc_1.
AudioTrack default_track(std::string id = "track_1") {
  AudioTrack t = new_audio_track(std::move(id), "Kick");
  t.audioConnectionId = "audio_1";
  t.oscConnectionId = "osc_1";
  return t;
}

// Appends samples to the connection's pending list and records their sample rate; the samples lock
// is still held while the rate entry is written.
void put_samples(App& app, const std::string& connection, std::vector<float> samples, std::uint32_t rate = 48000) {
  auto s = app.buffers.samples->lock();
  auto& list = (*s)[connection];
  list.insert(list.end(), samples.begin(), samples.end());
  (*app.buffers.sample_rates->lock())[connection] = rate;
}

// Copies the matching events out of the sink without taking them, so they stay recorded for later
// checks.
std::vector<orvi::test::RecordingSink::Event> events_named(TestApp& t, const std::string& name) {
  std::vector<orvi::test::RecordingSink::Event> out;
  for (auto& e : t.sink().events()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

}  // namespace

TEST(ProcessingLoop, IntervalFromRateIsAtLeastOneMillisecond) {
  struct Case {
    std::uint16_t rate;
    std::uint64_t ms;
  };
  // The interval is 1000 divided by the rate in whole milliseconds, with a minimum of 1: 44 gives
  // 22 (22.7 truncated), 60 gives 16, and 1001 gives 0, which is raised to 1. Rate 0 gives 1000,
  // the same as rate 1.
  for (auto c : {Case{44, 22}, Case{30, 33}, Case{60, 16}, Case{0, 1000}, Case{1, 1000}, Case{1000, 1},
                 Case{1001, 1}, Case{2000, 1}, Case{65535, 1}}) {
    EXPECT_EQ(cycle_interval_ms(c.rate), c.ms) << c.rate;
  }
  TestApp t;
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  // next_interval reads the rate from the state each time it is called, so the changed rate is
  // seen without rebuilding the loop.
  t.app().state->lock()->settings.processingRate = 2000;
  EXPECT_EQ(loop.next_interval(), std::chrono::milliseconds(1));
  EXPECT_EQ(loop.last_interval_ms(), 1u);
}

TEST(ProcessingLoop, EndToEndOneCycleSendsTheSineLevelOnce) {
  TestApp t;
  UdpReceiver rx;
  {
    auto s = t.app().state->lock();
    s->tracks.push_back(default_track());
    s->osc_connections.push_back(osc_to(rx.port()));
  }
  put_samples(t.app(), "audio_1", sine_1k(1584));
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  loop.next_interval();
  loop.run_cycle();

  auto d = rx.receive();
  ASSERT_TRUE(d);
  std::vector<unsigned char> expected{'/', 'a', 'u', 'd', 'i', 'o', '/', 'l', 'e', 'v', 'e', 'l',
                                      0,   0,   0,   0,   ',', 'f', 0,   0,   0x3E, 0xB5, 0x04, 0xF3};
  EXPECT_EQ(d->bytes, expected);

  auto events = t.sink().take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "track-levels");
  auto j = nlohmann::json::parse(events[0].payload);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["trackId"], "track_1");
  // The rms is compared exactly with a float value. With the default range of 0..1, inputRms and
  // the sent value equal it.
  EXPECT_EQ(j[0]["rms"].get<double>(), double{0x1.6a09e6p-2f});
  EXPECT_EQ(j[0]["inputRms"], j[0]["rms"]);
  EXPECT_EQ(j[0]["value"], j[0]["rms"]);
  EXPECT_EQ(j[0]["patchedParams"], nlohmann::json::object());
  auto bands = j[0]["fftBands"].get<std::vector<double>>();
  ASSERT_EQ(bands.size(), 32u);
  // The peak sits in band 16 of 32, where a 1 kHz tone at 48 kHz lands.
  EXPECT_EQ(std::max_element(bands.begin(), bands.end()) - bands.begin(), 16);

  // The chunk is analysed again with no new samples: same levels, nothing sent.
  const auto failures = osc_failure_count();
  // With no new samples, the last chunk is analysed again. The levels repeat, and since the value
  // is unchanged, OscOutput sends nothing.
  loop.run_cycle();
  events = t.sink().take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(events[0].payload), j);
  // A third cycle with another range proves the second sent nothing: its
  // datagram is the very next one to arrive.
  t.app().state->lock()->tracks[0].oscMax = 2.0;
  loop.run_cycle();
  auto third = rx.receive();
  ASSERT_TRUE(third);
  EXPECT_EQ(orvi::test::osc_float_of(*third), static_cast<float>(2.0 * double{0x1.6a09e6p-2f}));
  EXPECT_FALSE(rx.receive_now());
  EXPECT_EQ(osc_failure_count(), failures);
}

TEST(ProcessingLoop, SubScalingAndDmxPatchOnTheCopyOnly) {
  TestApp t;
  UdpReceiver rx;
  std::string track_id, sub_id;
  {
    auto s = t.app().state->lock();
    s->osc_connections.push_back(osc_to(rx.port()));
    Sub sub = new_sub("sub_1", "Fader");
    sub.value = 0.25;
    sub.oscMin = 100;
    sub.oscMax = 0;
    sub.oscConnectionId = "osc_1";
    s->subs.push_back(sub);
    AudioTrack track = default_track();
    // The track has no OSC connection, so the only datagram is the sub's.
    track.oscConnectionId = "";
    s->tracks.push_back(track);
    PatchMapping m;
    m.id = "patch_1";
    m.trackId = "track_1";
    m.parameter = "gain";
    m.dmxConnectionId = "dmx_1";
    // Address 3 reads u[2] = 128, giving 2 × 128/255 ≈ 1.0039. The mapping sets no inputType, and
    // anything other than "midi" reads DMX.
    m.dmxAddress = 3;
    m.valueAtDmx0 = 0;
    m.valueAtDmx255 = 2;
    s->patch_mappings.push_back(m);
  }
  {
    DmxUniverse u{};
    u[2] = 128;
    (*t.app().dmx_data->lock())["dmx_1"] = u;
  }
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  loop.run_cycle();

  auto d = rx.receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, (std::vector<unsigned char>{'/', 's', 'u', 'b', '/', 'l', 'e', 'v', 'e', 'l', 0, 0, ',', 'f',
                                                  0, 0, 0x42, 0x96, 0x00, 0x00}));
  auto tracks = events_named(t, "track-levels");
  auto subs = events_named(t, "sub-levels");
  ASSERT_EQ(tracks.size(), 1u);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_NE(tracks[0].payload.find(R"("patchedParams":{"gain":1.003921568627451})"), std::string::npos)
      << tracks[0].payload;
  EXPECT_EQ(subs[0].payload, R"([{"patchedParams":{},"subId":"sub_1","value":0.25}])");
  // The stored gain is untouched.
  EXPECT_EQ(t.app().state->lock()->tracks[0].sound.gain, 1.0);
  EXPECT_NE(t.call("list_audio_tracks")->find(R"("gain":1.0,)"), std::string::npos);
}

// A cycle that finds the DMX or the MIDI store busy waits for it: read as
// empty, it would drive every patched parameter to its input-0 value for
// one cycle, a value no sender sent.
TEST(ProcessingLoop, ABusyInputStoreIsWaitedForNeverReadAsEmpty) {
  TestApp t;
  {
    auto s = t.app().state->lock();
    s->tracks.push_back(default_track());
    s->subs.push_back(new_sub("sub_1", "Fader"));
    PatchMapping dmx;
    dmx.id = "patch_1";
    dmx.trackId = "track_1";
    dmx.parameter = "gain";
    dmx.dmxConnectionId = "dmx_1";
    dmx.dmxAddress = 3;
    dmx.valueAtDmx0 = 0;
    dmx.valueAtDmx255 = 2;
    PatchMapping midi = dmx;
    midi.id = "patch_2";
    midi.trackId = "sub_1";
    midi.parameter = "value";
    midi.inputType = "midi";
    midi.midiConnectionId = "midi_1";
    midi.midiCc = 7;
    midi.valueAtDmx255 = 1;
    s->patch_mappings = {dmx, midi};
  }
  DmxUniverse u{};
  u[2] = 255;
  (*t.app().dmx_data->lock())["dmx_1"] = u;
  std::array<std::uint8_t, 128> cc{};
  cc[7] = 127;
  (*t.app().midi_data->lock())["midi_1"] = cc;
  ProcessingLoop loop(t.app().loop_inputs(), t.app());

  // The store is held while the cycle runs on another thread; after 30 ms, no event may have been
  // emitted. Once the lock is released, the cycle must report the real inputs: DMX 255 gives gain
  // 2.0 and CC 127 gives a sub value of 1.0, where an empty read would give 0 for both.
  auto cycle_while_held = [&](auto& store) {
    t.sink().take();
    std::thread cycle;
    {
      auto held = store->lock();
      // The thread uses `loop` by reference, so it is joined before the lambda returns.
      cycle = std::thread([&] { loop.run_cycle(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_TRUE(t.sink().events().empty()) << "the cycle went on without the store";
    }
    cycle.join();
    auto tracks = events_named(t, "track-levels");
    auto subs = events_named(t, "sub-levels");
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_NE(tracks[0].payload.find(R"("patchedParams":{"gain":2.0})"), std::string::npos) << tracks[0].payload;
    EXPECT_EQ(subs[0].payload, R"([{"patchedParams":{"value":1.0},"subId":"sub_1","value":1.0}])");
  };
  {
    SCOPED_TRACE("DMX store busy");
    cycle_while_held(t.app().dmx_data);
  }
  {
    SCOPED_TRACE("MIDI store busy");
    cycle_while_held(t.app().midi_data);
  }
}

TEST(ProcessingLoop, EventsOnlyForNonEmptyListsAndStatePruned) {
  TestApp t;
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  // With no tracks and no subs, no event is emitted at all, not even an empty list.
  loop.run_cycle();
  EXPECT_TRUE(t.sink().take().empty()) << "no tracks, no subs: no events at all";

  {
    auto s = t.app().state->lock();
    s->subs.push_back(new_sub("sub_1", "S"));
  }
  loop.run_cycle();
  auto e = t.sink().take();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, "sub-levels");

  UdpReceiver rx;
  {
    auto s = t.app().state->lock();
    s->subs.clear();
    // Both tracks read the same connection in the same cycle, so they see the same chunk and the
    // same bands. There is one filter state per track id, and the shared osc_1 uses one socket.
    s->tracks = {default_track("track_a"), default_track("track_b")};
    s->osc_connections.push_back(osc_to(rx.port()));
  }
  put_samples(t.app(), "audio_1", sine_1k(800, 0.2));
  loop.run_cycle();
  e = t.sink().take();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].name, "track-levels");
  auto j = nlohmann::json::parse(e[0].payload);
  EXPECT_EQ(j[0]["trackId"], "track_a");
  EXPECT_EQ(j[1]["trackId"], "track_b");
  EXPECT_EQ(j[0]["fftBands"], j[1]["fftBands"]);
  EXPECT_EQ(loop.dsp_state_count(), 2u);
  EXPECT_EQ(loop.osc().socket_count(), 1u);

  {
    auto s = t.app().state->lock();
    // Removing a track and every connection prunes their filter state and socket in the next
    // cycle.
    s->tracks.pop_back();
    s->osc_connections.clear();
  }
  loop.run_cycle();
  EXPECT_EQ(loop.dsp_state_count(), 1u);
  EXPECT_EQ(loop.osc().socket_count(), 0u);
}

TEST(ProcessingLoop, SampleRateFromItsConnectionElse48k) {
  TestApp t;
  {
    auto s = t.app().state->lock();
    AudioTrack a = default_track("track_a");
    a.sound.lowCutFreq = 100;
    AudioTrack b = default_track("track_b");
    b.audioConnectionId = "audio_2";
    s->tracks = {a, b};
  }
  // audio_1 gets an explicit rate of 44100. audio_2 has no rate entry.
  put_samples(t.app(), "audio_1", sine_1k(1000), 44100);
  {
    // Samples without a known rate: 48 kHz is assumed.
    auto list = sine_1k(1000);
    (*t.app().buffers.samples->lock())["audio_2"] = list;
  }
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  loop.run_cycle();
  auto j = nlohmann::json::parse(t.sink().take()[0].payload);
  // 1 kHz read as if at 44.1 kHz lands in bin 46.4 (band 16), at 48 kHz too;
  // the spectra differ since the window sits on other bins.
  EXPECT_NE(j[0]["fftBands"], j[1]["fftBands"]);
  // After a cycle, the sample list is emptied, but its key stays in the map.
  EXPECT_EQ(t.app().buffers.samples->lock()->at("audio_1").size(), 0u) << "drained, entry kept";
}

TEST(ProcessingLoop, LostCaptureReadsSilenceUntilNewSamples) {
  TestApp t;
  UdpReceiver rx;
  {
    auto s = t.app().state->lock();
    s->tracks = {default_track("track_a"), default_track("track_b")};
    s->tracks[1].audioConnectionId = "audio_2";
    s->osc_connections.push_back(osc_to(rx.port()));
  }
  put_samples(t.app(), "audio_1", sine_1k(1584));
  put_samples(t.app(), "audio_2", sine_1k(1584));
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  auto levels = [&](std::size_t i) {
    loop.run_cycle();
    return nlohmann::json::parse(t.sink().take().at(0).payload).at(i);
  };
  EXPECT_GT(levels(0).at("inputRms").get<double>(), 0.3);
  // Empties the queued datagrams, so the next receive sees only what the lost capture causes.
  while (rx.receive_now()) {
  }

  // Lost with samples of its last moments still pending: those go too.
  put_samples(t.app(), "audio_1", sine_1k(800));
  // The 800 pending samples are thrown away together with the lost chunk, so the level drops to 0,
  // and that change sends a 0.
  mark_capture_lost(t.app().buffers, "audio_1");
  auto after = levels(0);
  EXPECT_EQ(after.at("inputRms").get<double>(), 0.0);
  EXPECT_EQ(after.at("value").get<double>(), 0.0);
  auto zero = rx.receive();
  ASSERT_TRUE(zero);
  EXPECT_EQ(orvi::test::osc_float_of(*zero), 0.0f);
  // audio_2 was not marked, so it keeps analysing its last chunk.
  EXPECT_GT(levels(1).at("inputRms").get<double>(), 0.3) << "the other input keeps its chunk";

  // A capture started again delivers, even in the cycle that takes the mark.
  mark_capture_lost(t.app().buffers, "audio_1");
  put_samples(t.app(), "audio_1", sine_1k(1584));
  EXPECT_GT(levels(0).at("inputRms").get<double>(), 0.3);
}

TEST(ProcessingLoop, SpawnedTaskSleepsFirstAndRereadsTheRate) {
  TestApp t;
  t.app().state->lock()->tracks.push_back(new_audio_track("track_1", "T"));

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> pending;
  // The fake Sleeper records each requested delay and keeps the resume callback instead of
  // sleeping; the test then drives the loop by posting that callback itself.
  Sleeper fake = [&](std::chrono::milliseconds d, std::function<void()> resume) {
    std::lock_guard lock(m);
    sleeps.push_back(d);
    pending = std::move(resume);
    cv.notify_all();
  };
  auto wait_for_sleeps = [&](std::size_t n) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps.size() >= n; }));
  };

  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor(), fake);
  wait_for_sleeps(1);
  // The first thing the task does is sleep; the empty sink shows that no cycle ran before it.
  EXPECT_EQ(sleeps[0], std::chrono::milliseconds(22));
  EXPECT_TRUE(t.sink().events().empty()) << "the first cycle comes after one interval";

  // The rate is changed before resuming, so the sleep after the resumed cycle shows whether the
  // rate is read again: 60 gives 16 ms. The one track yields exactly one event.
  t.app().state->lock()->settings.processingRate = 60;
  std::function<void()> resume;
  {
    std::lock_guard lock(m);
    resume = std::exchange(pending, {});
  }
  asio::post(t.app().pool(), resume);
  wait_for_sleeps(2);
  EXPECT_EQ(sleeps[1], std::chrono::milliseconds(16));
  EXPECT_EQ(t.sink().events().size(), 1u);
}

TEST(ProcessingLoop, RunsOnThePoolTimer) {
  // The real timer: cycles keep coming while the rate allows 1 ms sleeps.
  TestApp t;
  // A rate of 1000 gives 1 ms sleeps; the loop waits up to 20 s for three events.
  t.app().state->lock()->settings.processingRate = 1000;
  t.app().state->lock()->tracks.push_back(new_audio_track("track_1", "T"));
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (t.sink().events().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GE(t.sink().events().size(), 3u);
}

TEST(ProcessingLoop, TracksSharingAnIdTakeTurnsOnOneState) {
  // A show file may hold two tracks with one id: they share one filter
  // state and each runs over it in list order, as if computed one by one.
  TestApp t;
  AudioTrack a = default_track("track_x");
  a.sound.lowCutFreq = 300;
  a.sound.smoothFall = 0.2;
  AudioTrack b = a;
  b.sound.gain = 0.5;
  t.app().state->lock()->tracks = {a, b};
  auto chunk = sine_1k(900);
  put_samples(t.app(), "audio_1", chunk);
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  loop.run_cycle();
  auto j = nlohmann::json::parse(t.sink().take()[0].payload);

  std::optional<TrackDspState> slot;
  std::vector<float> expected_rms;
  for (const AudioTrack& track : {a, b}) {
    // The same slot is passed for both tracks, so b's filters start from the state a left behind.
    // This mirrors the loop, which reports one state for the shared id.
    auto& dsp = build_track_filters(slot, track.sound, 48000);
    auto copy = chunk;
    expected_rms.push_back(run_signal_chain(dsp, copy).rms);
  }
  EXPECT_EQ(j[0]["rms"].get<double>(), double{expected_rms[0]});
  EXPECT_EQ(j[1]["rms"].get<double>(), double{expected_rms[1]});
  EXPECT_EQ(loop.dsp_state_count(), 1u);
}

TEST(ProcessingLoop, CommandsDriveTheOutputAndAnAdapterChangeRebinds) {
  TestApp t;
  UdpReceiver rx;
  // create_osc_connection returns JSON that carries the new id, and the later commands address the
  // connection and sub by that id.
  auto conn = nlohmann::json::parse(*t.call("create_osc_connection", R"({"name":"Desk"})"));
  const std::string conn_id = conn["id"];
  ASSERT_TRUE(t.call("update_osc_connection", R"({"connectionId":")" + conn_id +
                                                  R"(","adapter":"127.0.0.2","port":)" + std::to_string(rx.port()) + "}")
                  .ok());
  auto sub = nlohmann::json::parse(*t.call("create_sub", R"({"name":"Fader"})"));
  const std::string sub_id = sub["id"];
  ASSERT_TRUE(t.call("update_sub", R"({"subId":")" + sub_id + R"(","oscConnectionId":")" + conn_id +
                                       R"(","value":0.25,"oscMin":100,"oscMax":0})")
                  .ok());
  ProcessingLoop loop(t.app().loop_inputs(), t.app());
  loop.run_cycle();
  auto first = rx.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(orvi::test::osc_float_of(*first), 75.0f);
  EXPECT_EQ(first->from_ip, "127.0.0.2");

  // The new adapter is used from the next send on, without a restart.
  ASSERT_TRUE(t.call("update_osc_connection", R"({"connectionId":")" + conn_id + R"(","adapter":"127.0.0.3"})").ok());
  ASSERT_TRUE(t.call("update_sub", R"({"subId":")" + sub_id + R"(","value":0.5})").ok());
  loop.run_cycle();
  auto second = rx.receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(orvi::test::osc_float_of(*second), 50.0f);
  EXPECT_EQ(second->from_ip, "127.0.0.3");

  // Deleting the connection closes its socket in the next cycle.
  ASSERT_TRUE(t.call("delete_osc_connection", R"({"connectionId":")" + conn_id + "\"}").ok());
  loop.run_cycle();
  EXPECT_EQ(loop.osc().socket_count(), 0u);
}

TEST(ProcessingLoop, ANameBeingLookedUpHoldsUpNothing) {
  // The name's lookup does not answer for three cycles: levels and the other
  // connection's output go on meanwhile, and the sub's resting value reaches
  // the name once it resolves.
  TestApp t;
  UdpReceiver numeric;
  UdpReceiver named;
  OscConnection by_name = osc_to(named.port());
  by_name.id = "osc_2";
  by_name.targetIp = "desk.test";
  Sub sub = new_sub("sub_1", "Fader");
  sub.oscConnectionId = "osc_2";
  sub.value = 0.6;
  {
    auto s = t.app().state->lock();
    s->osc_connections = {osc_to(numeric.port()), by_name};
    s->tracks.push_back(default_track());
    s->subs.push_back(sub);
  }
  auto resolver = std::make_shared<orvi::test::FakeResolver>();
  // The output gets the fake resolver and the real clock, so the lookup stays unanswered until the
  // test answers it.
  ProcessingLoop loop(t.app().loop_inputs(), t.app(),
                      OscOutput(resolver, [] { return std::chrono::steady_clock::now(); }));
  // Three amplitudes give three different levels, so each cycle sends a change to the numeric
  // connection.
  for (double amplitude : {0.2, 0.5, 0.8}) {
    put_samples(t.app(), "audio_1", sine_1k(960, amplitude));
    loop.run_cycle();
  }
  EXPECT_EQ(events_named(t, "track-levels").size(), 3u);
  EXPECT_EQ(events_named(t, "sub-levels").size(), 3u);
  std::set<float> sent;
  while (auto d = numeric.receive(std::chrono::milliseconds(200))) sent.insert(orvi::test::osc_float_of(*d));
  EXPECT_EQ(sent.size(), 3u) << "the other connection got every changed level";
  EXPECT_FALSE(named.receive_now());

  // Three cycles asked for the name only once.
  ASSERT_EQ(resolver->asked.size(), 1u);
  // The answer is given for the exact target string that was asked for.
  resolver->answer(resolver->asked[0].first, orvi::test::loopback_at(named.port()));
  loop.run_cycle();
  auto d = named.receive();
  ASSERT_TRUE(d);
  // The sub's resting 0.6, held during the lookup, is sent once the name resolves.
  EXPECT_EQ(orvi::test::osc_float_of(*d), 0.6f);
}

/*
 * Tests the record readers and writers for show data, connections, settings and presets. read_text
 * accepts either an object keyed by field name or an array in field order. Required fields must be
 * present, other fields take defaults, unknown keys are skipped, and duplicate known keys are
 * refused. The writers emit every field, and each record must read back equal from both its
 * compact and its pretty text. Each error message contains " at line " followed by the position.
 */
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "model/track_preset.hpp"

using namespace orvi;
using orvi::json::read_text;
using orvi::json::to_compact;
using orvi::json::to_pretty;

namespace {
// The seven fields an AudioTrack object cannot do without; the other eleven take defaults.
const char* kTrackRequired =
    R"({"id":"t","name":"Kick","audioConnectionId":"","oscConnectionId":"","oscAddress":"/a","enabled":true,"gain":1})";

// Checks that reading fails, that the message contains the given piece, and that it carries a
// position.
template <class R>
void expect_error(const std::string& text, const std::string& part) {
  auto r = read_text<R>(text);
  ASSERT_FALSE(r.ok()) << text;
  EXPECT_NE(r.error().find(part), std::string::npos) << text << " -> " << r.error();
  EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
}
}  // namespace

// Missing fields get defaults: limiterThreshold 1, oscMax 1, a linear curve, not collapsed. The
// writer still emits all 18 keys, and gain 1 is written as 1.0.
TEST(AudioTrackForm, RequiredKeysOnlyTakeDefaultsAndWriteAllKeys) {
  auto t = read_text<AudioTrack>(kTrackRequired);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->sound.limiterThreshold, 1.0);
  EXPECT_EQ(t->oscMax, 1.0);
  EXPECT_EQ(t->sound.responseCurve, "linear");
  EXPECT_FALSE(t->collapsed);
  EXPECT_EQ(to_compact(*t),
            R"({"id":"t","name":"Kick","audioConnectionId":"","oscConnectionId":"","oscAddress":"/a",)"
            R"("enabled":true,"gain":1.0,"lowCutFreq":0.0,"highCutFreq":0.0,"gateThreshold":0.0,)"
            R"("limiterThreshold":1.0,"smoothRise":0.0,"smoothFall":0.0,"color":"",)"
            R"("responseCurve":"linear","oscMin":0.0,"oscMax":1.0,"collapsed":false})");
}

// The array form may stop after the seven required elements, and the rest then take defaults. Six
// elements are too few and nineteen too many; both messages give 18 as the full length.
TEST(AudioTrackForm, ArrayFormLengths) {
  auto t = read_text<AudioTrack>(R"(["t","Kick","","","/a",true,1])");
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(*t, read_text<AudioTrack>(kTrackRequired).value());
  expect_error<AudioTrack>(R"(["t","n","","","/a",true])",
                           "invalid length 6, expected struct AudioTrack with 18 elements");
  std::string nineteen = R"(["t","n","","","/a",true,1,0,0,0,1,0,0,"","linear",0,1,false,0])";
  expect_error<AudioTrack>(nineteen, "struct AudioTrack with 18 elements");
  // A Sub needs six of its ten elements: five fail and six read.
  expect_error<Sub>(R"(["s","n",0.5,true,""])", "struct Sub with 10 elements");
  EXPECT_TRUE(read_text<Sub>(R"(["s","n",0.5,true,"",""])").ok());
  expect_error<OrderEntry>(R"(["x"])", "struct OrderEntry with 2 elements");
}

TEST(RecordReader, Refusals) {
  // Each case: a text and a piece of the message it must fail with.
  struct Case {
    std::string text;
    std::string part;
  } track_cases[] = {
      {R"({"id":"t","name":"n","audioConnectionId":"","oscConnectionId":"","oscAddress":"","enabled":true})",
       "missing field `gain`"},
      {std::string(kTrackRequired).insert(1, R"("gain":2,)"), "duplicate field `gain`"},
      {std::string(kTrackRequired).insert(1, R"("color":null,)"), "invalid type: null"},
      {std::string(kTrackRequired).insert(1, R"("gain":null,)"), "invalid type: null"},
      {std::string(kTrackRequired).insert(1, R"("enabled":1,)"), "expected a boolean"},
      {std::string(kTrackRequired).insert(1, R"("oscMax":"1",)"), "expected f64"},
      {std::string(kTrackRequired).insert(1, R"("lowCutFreq":1e999,)"), "line 1"},
      {"42", "expected struct AudioTrack"},
      {"null", "expected struct AudioTrack"},
  };
  for (const auto& c : track_cases) expect_error<AudioTrack>(c.text, c.part);

  // The prefix is left open so that each case can append its own dmxAddress and close the object.
  const std::string mapping =
      R"({"id":"p","trackId":"t","parameter":"gain","dmxConnectionId":"","valueAtDmx0":0,"valueAtDmx255":1,)";
  struct IntCase {
    std::string value;
    bool ok;
  } addresses[] = {{"600", true}, {"0", true}, {"65535", true}, {"70000", false}, {"-1", false},
                   {"1.0", false}, {"1e2", false}, {"\"5\"", false}, {"18446744073709551616", false}};
  for (const auto& c : addresses) {
    auto r = read_text<PatchMapping>(mapping + R"("dmxAddress":)" + c.value + "}");
    EXPECT_EQ(r.ok(), c.ok) << c.value;
  }
  // midiCc accepts 200 and refuses 256, so its range runs past 127.
  EXPECT_TRUE(read_text<PatchMapping>(mapping + R"("dmxAddress":1,"midiCc":200})").ok());
  EXPECT_FALSE(read_text<PatchMapping>(mapping + R"("dmxAddress":1,"midiCc":256})").ok());
}

TEST(RecordReader, UnknownKeysIgnoredAndDefaultsFilled) {
  // An unknown key is skipped whatever its value holds, and repeating it is not an error; only
  // known keys are checked for duplicates.
  auto t = read_text<AudioTrack>(std::string(kTrackRequired).insert(1, R"("extra":{"a":[1,{"b":null}]},"extra":2,)"));
  ASSERT_TRUE(t.ok()) << t.error();
  // An integer in the text reads into the double field as 5.0, and enabled defaults to true.
  auto s = read_text<Sub>(R"({"id":"s","name":"n","value":5,"oscConnectionId":"","oscAddress":""})");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->enabled);
  EXPECT_EQ(s->value, 5.0);
  // Without input fields the mapping defaults to DMX input, no MIDI connection and controller 0.
  auto p = read_text<PatchMapping>(
      R"({"id":"p","trackId":"t","parameter":"x","dmxConnectionId":"","dmxAddress":1,"valueAtDmx0":0,"valueAtDmx255":1})");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->inputType, "dmx");
  EXPECT_EQ(p->midiConnectionId, "");
  EXPECT_EQ(p->midiCc, 0);
}

TEST(ConnectionForms, DefaultsOfAnEmptyObject) {
  auto osc = read_text<OscConnection>("{}");
  ASSERT_TRUE(osc.ok());
  EXPECT_EQ(to_compact(*osc), R"({"id":"","name":"","adapter":"0.0.0.0","targetIp":"127.0.0.1","port":8000,"color":""})");
  auto dmx = read_text<DmxConnection>("{}");
  ASSERT_TRUE(dmx.ok());
  EXPECT_EQ(to_compact(*dmx),
            R"({"id":"","name":"","protocol":"sacn","adapter":"0.0.0.0","net":0,"subnet":0,"universe":1,"color":""})");
  EXPECT_EQ(to_compact(read_text<MidiConnection>("{}").value()), R"({"id":"","name":"","deviceName":"","color":""})");
  auto audio = read_text<AudioConnection>(R"({"id":"a","name":"n","color":"#fff","channels":[0,1]})");
  ASSERT_TRUE(audio.ok());
  // A missing deviceId is written as null, but channels has no default.
  EXPECT_EQ(to_compact(*audio), R"({"id":"a","name":"n","deviceId":null,"color":"#fff","channels":[0,1]})");
  expect_error<AudioConnection>(R"({"id":"a","name":"n","color":""})", "missing field `channels`");
  // In array form, AudioConnection needs all 5 elements and AudioOutputConnection all 6, even
  // where the object form has defaults.
  expect_error<AudioConnection>(R"(["a","n",null,""])", "struct AudioConnection with 5 elements");
  expect_error<AudioOutputConnection>(R"(["a","n",null,"",[]])", "struct AudioOutputConnection with 6 elements");
}

// port must be an integer from 0 to 65535; a fraction, a string or null fails. DMX net accepts 255
// and refuses 256.
TEST(ConnectionForms, IntegerAndSettingsRules) {
  struct Case {
    std::string text;
    bool ok;
  } osc[] = {{R"({"port":65535})", true}, {R"({"port":65536})", false}, {R"({"port":-1})", false},
             {R"({"port":8000.5})", false}, {R"({"port":"8000"})", false}, {R"({"port":null})", false}};
  for (const auto& c : osc) EXPECT_EQ(read_text<OscConnection>(c.text).ok(), c.ok) << c.text;
  EXPECT_TRUE(read_text<DmxConnection>(R"({"net":255})").ok());
  EXPECT_FALSE(read_text<DmxConnection>(R"({"net":256})").ok());

  // theme is the only required setting. processingRate defaults to 44, and presetPath is empty
  // whether it is missing or null, but it is written as null.
  expect_error<Settings>("{}", "missing field `theme`");
  auto s = read_text<Settings>(R"({"theme":"purple"})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->theme, "purple");
  EXPECT_EQ(s->processingRate, 44);
  EXPECT_FALSE(s->presetPath.has_value());
  EXPECT_EQ(to_compact(*s), R"({"theme":"purple","processingRate":44,"presetPath":null})");
  EXPECT_FALSE(read_text<Settings>(R"({"theme":"dark","presetPath":null})").value().presetPath);
  EXPECT_TRUE(read_text<Settings>(R"(["dark"])").ok());
  EXPECT_FALSE(read_text<Settings>(R"([])").ok());
}

// Text fields hold a tab, quotes, a backslash and non-ASCII letters, and the floats include values
// that switch the writer into exponent form, so each record tests escaping and float text on the
// way back.
TEST(RecordForms, RoundTripEveryRecordCompactAndPretty) {
  AudioTrack t = new_audio_track("track_1000", "Tab\t\"Ünïcode\" \\");
  t.sound.gain = 0.1;
  t.sound.lowCutFreq = 1e-7;
  t.sound.highCutFreq = 1e16;
  t.collapsed = true;
  Sub s = new_sub("sub_1001", "fader");
  s.value = 0.25;
  PatchMapping p{"patch_1", "track_1000", "gain", "dmx_1", 512, -0.5, 2.0, "midi", "midi_1", 200};
  OrderEntry o{"track_1000", "track"};
  AudioConnection a{"audio_1", "in", std::string("input_0"), "#667eea", {0, 3}};
  AudioOutputConnection ao{"audio_out_1", "out", std::nullopt, "#a78bfa", {}, std::string("audio_1")};
  OscConnection osc{"osc_1", "o", "192.168.1.2", "10.0.0.1", 9000, "#f472b6"};
  DmxConnection d{"dmx_1", "d", "artnet", "0.0.0.0", 1, 2, 3, "#fb923c"};
  MidiConnection m{"midi_1", "m", "port:0", "#34d399"};
  Settings st{"black", 60, std::string("/tmp/p")};
  TrackPreset pr{"preset_1", "p", 1.5, 20, 20000, 0.1, 0.9, 0.05, 0.5, "s_curve"};

  // Generic over the record: R is the argument's own type, so each record is read back as its own
  // kind.
  auto check = [](const auto& rec) {
    using R = std::decay_t<decltype(rec)>;
    for (const auto& text : {to_compact(rec), to_pretty(rec)}) {
      auto back = read_text<R>(text);
      ASSERT_TRUE(back.ok()) << back.error();
      EXPECT_EQ(*back, rec) << text;
    }
  };
  check(t);
  check(s);
  check(p);
  check(o);
  check(a);
  check(ao);
  check(osc);
  check(d);
  check(m);
  check(st);
  check(pr);
  // A vector of records must round-trip as well.
  check(std::vector<AudioTrack>{t, t});
  EXPECT_EQ(to_pretty(a), "{\n  \"id\": \"audio_1\",\n  \"name\": \"in\",\n  \"deviceId\": \"input_0\",\n"
                          "  \"color\": \"#667eea\",\n  \"channels\": [\n    0,\n    3\n  ]\n}");
}

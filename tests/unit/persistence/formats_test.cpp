// The text forms of the settings file, show files and preset files.
#include <gtest/gtest.h>

#include "persistence/preset_format.hpp"
#include "persistence/settings_format.hpp"
#include "persistence/show_format.hpp"
#include "persistence/utf8_format.hpp"

using namespace orvi;

TEST(SettingsFormat, ReadCases) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;  // for failures
  } cases[] = {
      {"{}", true, ""},
      {"[]", true, ""},
      {" \r\n\t{}\n\n", true, ""},
      {"\xEF\xBB\xBF{}", false, "line 1 column 1"},
      {"", false, ""},
      {"{} x", false, ""},
      {"{}{}", false, ""},
      {R"({"settings":{"processingRate":30}})", false, "missing field `theme`"},
      {R"({"oscConnections":[{"port":70000}]})", false, "expected u16"},
      {R"({"audioConnections":{}})", false, "expected a sequence"},
      {R"({"lastShowPath":1})", false, "expected a string or null"},
      {R"({"settings":{"theme":"dark"},"settings":{"theme":"dark"}})", false, "duplicate field `settings`"},
      {"5", false, "struct PersistentSettings"},
      {"[[],[],[],[],[],{},null,[],[]]", false, "struct PersistentSettings with 8 elements"},
  };
  // The message is checked only when both the expected and the actual outcome are failures, so
  // error() is never called on a success. An empty fragment is found at position 0, so it asks
  // only for the failure.
  for (const auto& c : cases) {
    auto r = read_persistent_settings(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // No accepted case holds a member, so each must read as the default record.
    if (c.ok) {
      EXPECT_EQ(*r, PersistentSettings{}) << c.text;
    } else if (!r.ok()) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
    }
  }
}

// Unknown keys are skipped. Settings may come as a positional array (theme, then rate), which
// leaves presetPath empty. A preset with only id and name gets a gain of 1.0.
TEST(SettingsFormat, ReadsMembersInBothForms) {
  auto r = read_persistent_settings(R"({"unknown":[1,{"x":2}],"lastShowPath":"/shows/a.orvi",
    "midiConnections":[{"id":"midi_1","name":"M","deviceName":"Port","color":"#fff"}],
    "settings":["light",60],"presets":[{"id":"p","name":"P"}]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->lastShowPath, "/shows/a.orvi");
  ASSERT_EQ(r->midiConnections.size(), 1u);
  EXPECT_EQ(r->midiConnections[0].deviceName, "Port");
  EXPECT_EQ(r->settings, (Settings{"light", 60, std::nullopt}));
  ASSERT_EQ(r->presets.size(), 1u);
  EXPECT_EQ(r->presets[0].sound.gain, 1.0);

  // This seven-element top-level array stops after lastShowPath, so presets may be left off the
  // end. A settings object holding only a theme is accepted.
  auto a = read_persistent_settings(R"([[],[],[{"id":"osc_1"}],[],[],{"theme":"black"},null])");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->oscConnections.size(), 1u);
  EXPECT_EQ(a->settings.theme, "black");
  EXPECT_FALSE(a->lastShowPath);
}

// The file form (false) writes every list, even empty ones, and no presets key. For a default
// record it writes theme dark, rate 44 and a null presetPath.
TEST(SettingsFormat, WritesFileAndExportForms) {
  PersistentSettings record;
  record.presets.push_back({"preset_1", "Kick"});
  const std::string file_form =
      "{\n"
      "  \"audioConnections\": [],\n"
      "  \"audioOutputConnections\": [],\n"
      "  \"oscConnections\": [],\n"
      "  \"dmxConnections\": [],\n"
      "  \"midiConnections\": [],\n"
      "  \"settings\": {\n"
      "    \"theme\": \"dark\",\n"
      "    \"processingRate\": 44,\n"
      "    \"presetPath\": null\n"
      "  },\n"
      "  \"lastShowPath\": null\n"
      "}";
  EXPECT_EQ(write_persistent_settings(record, false), file_form);

  // The export form (true) adds presets after lastShowPath. Each preset is written with every
  // sound key, defaults included: gain 1.0, limiterThreshold 1.0 and responseCurve linear.
  const std::string export_form = write_persistent_settings(record, true);
  EXPECT_EQ(export_form.substr(export_form.find("  \"lastShowPath\"")),
            "  \"lastShowPath\": null,\n"
            "  \"presets\": [\n"
            "    {\n"
            "      \"id\": \"preset_1\",\n"
            "      \"name\": \"Kick\",\n"
            "      \"gain\": 1.0,\n"
            "      \"lowCutFreq\": 0.0,\n"
            "      \"highCutFreq\": 0.0,\n"
            "      \"gateThreshold\": 0.0,\n"
            "      \"limiterThreshold\": 1.0,\n"
            "      \"smoothRise\": 0.0,\n"
            "      \"smoothFall\": 0.0,\n"
            "      \"responseCurve\": \"linear\"\n"
            "    }\n"
            "  ]\n"
            "}");
  record.presets.clear();
  // With no presets the export still ends with an empty presets list, and the one-preset export
  // text reads back with its preset.
  EXPECT_NE(write_persistent_settings(record, true).find("\"presets\": []\n}"), std::string::npos);
  auto back = read_persistent_settings(export_form);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->presets.size(), 1u);
}

// The minimal show has no subs or itemOrder keys, and both read as empty lists. A subs key that is
// present must be a list, and null is refused. In the positional form the fifth element is
// patchMappings, so four elements fail and five read; both messages name the six-element form.
TEST(ShowFormat, ReadCases) {
  const std::string minimal = R"({"version":"7.3","name":"N","tracks":[],"patchMappings":[]})";
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  } cases[] = {
      {minimal, true, ""},
      {minimal + "\n\r\n", true, ""},
      {minimal + "x", false, ""},
      {"\xEF\xBB\xBF" + minimal, false, "line 1 column 1"},
      {R"({"version":"1.0","name":"N","tracks":[]})", false, "missing field `patchMappings`"},
      {R"({"version":"1.0","tracks":[],"patchMappings":[]})", false, "missing field `name`"},
      {R"({"version":"1.0","name":"N","tracks":[],"patchMappings":[],"subs":null})", false, "expected a sequence"},
      {R"(["1.0","N",[],[]])", false, "struct ShowFile with 6 elements"},
      {R"(["1.0","N",[],[],[]])", true, ""},
      {"[]", false, "struct ShowFile with 6 elements"},
      {"\"show\"", false, "expected struct ShowFile"},
  };
  for (const auto& c : cases) {
    auto r = read_show_file(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok && !r.ok()) {
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
    }
  }
  // The version is kept as read (7.3) and is not replaced by the writer's own version.
  auto r = read_show_file(minimal);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->version, "7.3");
  EXPECT_TRUE(r->subs.empty());
  EXPECT_TRUE(r->itemOrder.empty());
}

// Every key is written in a fixed order, empty lists included, and kShowFileVersion comes out as
// 1.0.
TEST(ShowFormat, WritesEveryKeyEmptyListsIncluded) {
  ShowFile show{kShowFileVersion, "Gig", {}, {}, {}, {}};
  EXPECT_EQ(write_show_text(show),
            "{\n"
            "  \"version\": \"1.0\",\n"
            "  \"name\": \"Gig\",\n"
            "  \"tracks\": [],\n"
            "  \"subs\": [],\n"
            "  \"patchMappings\": [],\n"
            "  \"itemOrder\": []\n"
            "}");
}

TEST(ShowFormat, NameIsTheStemOfTheFileName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Gig.show", "Gig"},
      {"/shows/a.b.show", "a.b"},
      {"/shows/.hidden", ".hidden"},
      {"/shows/noext", "noext"},
      {"/shows/trailing.", "trailing"},
      {"C:\\Shows\\Gig.orvi", "Gig"},
      {"/shows\\mixed/Gig.orvi", "Gig"},
      {"/shows/Gig.orvi//", "Gig"},
      {"/", "Untitled"},
      {"", "Untitled"},
      {"\\\\", "Untitled"},
      {"/shows/..", "Untitled"},
      {"/shows/.", "Untitled"},
      {"Zürich live.orvi", "Zürich live"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(show_name_for_path(path), name) << path;
}

TEST(PresetFormat, FileNames) {
  EXPECT_EQ(sanitize_preset_name("a/b\\c:d*e?f\"g<h>i|j k.é"), "a_b_c_d_e_f_g_h_i_j k.é");
  EXPECT_EQ(preset_file_name("a/b"), "a_b.json");
  EXPECT_EQ(preset_file_name("a:b"), "a_b.json");
  EXPECT_EQ(preset_file_name(" CON "), " CON .json");

  // Listing takes only names that end in lowercase .json with at least one byte before it. So
  // "..json" counts, while ".json", other letter cases and further suffixes do not.
  const std::pair<std::string, bool> listed[] = {
      {"a.json", true},   {"..json", true},     {"a b.c.json", true}, {".json", false},
      {"a.JSON", false},  {"a.Json", false},    {"a.json.bak", false}, {"json", false},
      {"a.jsonx", false}, {"a.json~", false},
  };
  for (const auto& [name, ok] : listed) EXPECT_EQ(is_preset_file_name(name), ok) << name;

  // A name holding a NUL byte is refused with the empty-name message, while a lone space passes.
  EXPECT_EQ(preset_name_problem(""), "Preset name must not be empty");
  EXPECT_EQ(preset_name_problem(std::string("a\0b", 3)), "Preset name must not be empty");
  EXPECT_EQ(preset_name_problem(" "), std::nullopt);
}

// Whole numbers get a ".0" (2 becomes 2.0, 120 becomes 120.0), and the non-ASCII name is written
// unescaped. The text must read back equal to the record.
TEST(PresetFormat, FileTextAndReading) {
  TrackPreset p{"preset_1", "Snäre", 2, 120, 8000.5, 0.1, 0.9, 0.05, 0.3, "s_curve"};
  const std::string text = write_preset_file_text(p);
  EXPECT_EQ(text,
            "{\n"
            "  \"id\": \"preset_1\",\n"
            "  \"name\": \"Snäre\",\n"
            "  \"gain\": 2.0,\n"
            "  \"lowCutFreq\": 120.0,\n"
            "  \"highCutFreq\": 8000.5,\n"
            "  \"gateThreshold\": 0.1,\n"
            "  \"limiterThreshold\": 0.9,\n"
            "  \"smoothRise\": 0.05,\n"
            "  \"smoothFall\": 0.3,\n"
            "  \"responseCurve\": \"s_curve\"\n"
            "}");
  EXPECT_EQ(read_track_preset(text).value(), p);
  // Unknown keys are skipped and a missing gain reads as 1.0. A missing name, a null gain or text
  // after the object each make the read fail.
  EXPECT_EQ(read_track_preset(R"({"id":"a","name":"b","extra":1})")->sound.gain, 1.0);
  EXPECT_FALSE(read_track_preset(R"({"id":"a"})").ok());
  EXPECT_FALSE(read_track_preset(R"({"id":"a","name":"b","gain":null})").ok());
  EXPECT_FALSE(read_track_preset(R"({"id":"a","name":"b"} x)").ok());
}

// Plain and multi-byte text passes, including four-byte characters. Each refused byte sequence is
// checked on its own, so a failure names its input.
TEST(Utf8, Validation) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"é € 𝄞", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC0\x80", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false},
      {"\x80", false},
      {"\xFF", false},
      {"ok\xC3", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_valid_utf8(text), ok) << text;
}

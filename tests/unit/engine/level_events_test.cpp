/*
 * Checks that track_levels_json and sub_levels_json produce exact, compact JSON text. Keys appear
 * in ascending byte order, float levels are widened to double before printing, and non-finite
 * numbers become null. Strings are escaped, and a default track prints as all zeros with an empty
 * patchedParams object.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "engine/level_events.hpp"

using namespace orvi;

TEST(LevelPayloads, UnpatchedSilentTrackInByteOrder) {
  TrackLevels t;
  t.trackId = "track_1";
  std::string zeros;
  // Builds 32 "0.0" entries joined by commas, one for each default fftBands value.
  for (int i = 0; i < 32; ++i) zeros += i ? ",0.0" : "0.0";
  EXPECT_EQ(track_levels_json({t}), "[{\"fftBands\":[" + zeros +
                                        "],\"inputRms\":0.0,\"patchedParams\":{},\"rawValue\":0.0,\"rms\":0.0,"
                                        "\"smoothedX\":0.0,\"trackId\":\"track_1\",\"value\":0.0}]");
}

TEST(LevelPayloads, WidenedLevelsNullsAndParamOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TrackLevels t;
  t.trackId = "a\"b";
  t.rms = 0.1f;
  t.value = nan;
  t.rawValue = std::numeric_limits<float>::infinity();
  t.smoothedX = 0.5f;
  t.inputRms = 0.35355338f;
  t.fftBands[0] = 0.1f;
  t.fftBands[31] = nan;
  // The keys are given in this order but must come out as Zeta, _x, gain, lowCutFreq, smoothRise,
  // because uppercase letters sort before the underscore and the underscore sorts before
  // lowercase.
  t.patchedParams = {{"smoothRise", 0.1}, {"gain", std::numeric_limits<double>::quiet_NaN()}, {"Zeta", 2.0},
                     {"_x", 1.5}, {"lowCutFreq", 641.0801776521187}};
  auto text = track_levels_json({t, t});
  auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j.size(), 2u);
  // 0.1f is printed as its exact double value, 0.10000000149011612, not rounded back to 0.1.
  EXPECT_NE(text.find("\"rms\":0.10000000149011612,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"inputRms\":0.3535533845424652,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"value\":null}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"rawValue\":null,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"fftBands\":[0.10000000149011612,0.0,"), std::string::npos) << text;
  EXPECT_NE(text.find(",0.0,null],"), std::string::npos) << text;
  // 64-bit patch values are written as they are, keys in ascending byte order.
  EXPECT_NE(text.find("\"patchedParams\":{\"Zeta\":2.0,\"_x\":1.5,\"gain\":null,\"lowCutFreq\":641.0801776521187,"
                      "\"smoothRise\":0.1},"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"trackId\":\"a\\\"b\""), std::string::npos) << text;
  // The whole text, including both array entries, contains no space.
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(LevelPayloads, SubObjects) {
  SubLevels s;
  s.subId = "sub_1";
  s.value = 0.1;
  s.patchedParams = {{"value", -0.5}};
  SubLevels n;
  n.subId = "sub_2";
  // An infinite sub value is written as null; an empty list gives "[]".
  n.value = std::numeric_limits<double>::infinity();
  EXPECT_EQ(sub_levels_json({s, n}),
            R"([{"patchedParams":{"value":-0.5},"subId":"sub_1","value":0.1},)"
            R"({"patchedParams":{},"subId":"sub_2","value":null}])");
  EXPECT_EQ(sub_levels_json({}), "[]");
}

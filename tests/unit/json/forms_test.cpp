/*
 * Tests the JSON text forms: how doubles and strings are written, how the pretty writer lays out
 * its output, and how the parser fails. The float table fixes when plain decimal gives way to
 * exponent form, and it shows that NaN and both infinities are written as null. The round-trip
 * cases check that the reader gets back the exact double. The parser cases check that errors give
 * a line and a column, that long tokens are quoted only at their start, and that nesting deeper
 * than 128 levels is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/document.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/track_preset.hpp"

using orvi::json::format_float;
using orvi::json::quote;

// Plain decimals always keep a fractional digit (1 becomes 1.0). Exponent form starts below 1e-5
// (0.00001 stays plain, 0.000001 becomes 1e-6) and at 1e16 (1e15 stays plain). Digits are the
// shortest that round trip, so 0.1f widened to double needs 17 of them.
TEST(FloatForm, Table) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1, "1.0"},
      {0.25, "0.25"},
      {20000, "20000.0"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.00000015, "1.5e-7"},
      {1e16, "1e+16"},
      {-3.5, "-3.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1e15, "1000000000000000.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {1.0 / 3.0, "0.3333333333333333"},
      {12.5, "12.5"},
      {-0.00012, "-0.00012"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(FloatForm, RoundTripsThroughTheReader) {
  for (double v : {0.1, 1e-7, 3.141592653589793, 1e22, 2.5e-300, 641.0801776521187}) {
    auto doc = orvi::json::parse(format_float(v));
    ASSERT_TRUE(doc.ok());
    // Exact equality, not nearness: the written text must read back to the same double.
    EXPECT_EQ(doc->real, v);
  }
}

TEST(TextForm, Escaping) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\tb\"c\\d", "\"a\\tb\\\"c\\\\d\""},
      {"\b\f\n\r", "\"\\b\\f\\n\\r\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"/\x7f", "\"/\x7f\""},
      {"Zürich ♫", "\"Zürich ♫\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out);
}

// true selects pretty output: two spaces of indent per level, ": " after each key, and empty
// arrays and objects kept as [] and {} on one line.
TEST(Writer, PrettyLayout) {
  orvi::json::Writer w(true);
  w.begin_object().key("a").integer(1).key("list").begin_array().integer(2).integer(3).end_array();
  w.key("empty").begin_array().end_array().key("obj").begin_object().end_object().end_object();
  EXPECT_EQ(w.text(), "{\n  \"a\": 1,\n  \"list\": [\n    2,\n    3\n  ],\n  \"empty\": [],\n  \"obj\": {}\n}");
}

// Every failure here, the empty text and an exponent too large for a double among them, must still
// name a line and a column.
TEST(Parse, ErrorsCarryPositions) {
  struct Case {
    std::string text;
    std::string where;
  } cases[] = {
      {"{\"a\": nul}", "line 1 column"},
      {"\n\n  [1,", "line 3 column"},
      {"{} x", "line 1 column"},
      {"\xEF\xBB\xBF{}", "line 1 column 1"},
      {"", "line 1 column"},
      {"1e400", "line 1 column"},
  };
  for (const auto& c : cases) {
    auto r = orvi::json::parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.where), std::string::npos) << r.error();
  }
}

// Repeated keys are all kept, in text order, so the third member is the second "b" with value 3.
TEST(Parse, KeepsRepeatedKeysAndOrder) {
  auto r = orvi::json::parse("{\"b\":1,\"a\":2,\"b\":3}");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->members.size(), 3u);
  EXPECT_EQ(r->members[2].key, "b");
  EXPECT_EQ(r->members[2].value.uint, 3u);
}

// What the reader quotes of its input stays short however much it read, and
// the position still says where it stopped.
TEST(Parse, ErrorsQuoteOnlyTheStartOfALongToken) {
  const std::size_t n = 1'000'000;
  struct Case {
    std::string text;
    std::string starts;
    std::string where;
  } cases[] = {
      {"\"" + std::string(n, 'a'), "syntax error while parsing value - invalid string: missing closing quote; last read: '\"aaa",
       " at line 1 column 1000001"},
      {"\n" + std::string(n, '7'), "number overflow parsing '777", " at line 2 column 1000000"},
      {"1." + std::string(n, '5') + "e", "syntax error while parsing value - invalid number", " at line 1 column 1000003"},
  };
  for (const auto& c : cases) {
    auto r = orvi::json::parse(c.text);
    ASSERT_FALSE(r.ok());
    // The message stays under 300 bytes however long the token was.
    EXPECT_LT(r.error().size(), 300u) << r.error();
    EXPECT_TRUE(r.error().starts_with(c.starts)) << r.error();
    // The quoted piece ends with a fixed mark and a closing quote, followed by the position.
    EXPECT_TRUE(r.error().ends_with("\xE2\x80\xA6'" + c.where)) << r.error();
  }
}

// The key text before the value is 29 characters long; the million x's and the closing quote bring
// the column to 1000030. The message quotes only the first 64 characters of the value.
TEST(Parse, RecordErrorsQuoteOnlyTheStartOfAValue) {
  const std::string long_text(1'000'000, 'x');
  auto wrong_kind = orvi::json::read_text<orvi::TrackPreset>(R"({"id":"p","name":"n","gain":")" + long_text + "\"}");
  ASSERT_FALSE(wrong_kind.ok());
  EXPECT_EQ(wrong_kind.error(), "invalid type: string \"" + std::string(64, 'x') +
                                    "\xE2\x80\xA6\", expected f64 at line 1 column 1000030");
  // A number where the string id belongs, with a million zeros in it, still gives a short message.
  auto long_float = orvi::json::read_text<orvi::TrackPreset>(R"({"id":1.)" + std::string(1'000'000, '0') + "}");
  ASSERT_FALSE(long_float.ok());
  EXPECT_LT(long_float.error().size(), 200u) << long_float.error();
}

// A text of nothing but brackets would build a tree as deep as the text is
// long; its teardown used to overflow the stack.
TEST(Parse, RefusesNestingDeeperThanAnyRecord) {
  // The 129th opening bracket is one level past the limit, so the error points at column 129, and
  // the parser never builds the five-million-deep tree.
  auto deep = orvi::json::parse(std::string(5'000'000, '['));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "nesting deeper than 128 levels at line 1 column 129");
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"a\":";
  // Each "{"a":" is 5 characters long, so the 129th object opens at column 128 × 5 + 1 = 641.
  EXPECT_EQ(orvi::json::parse(objects).error(), "nesting deeper than 128 levels at line 1 column 641");
  // Exactly 128 levels are accepted.
  EXPECT_TRUE(orvi::json::parse(std::string(128, '[') + std::string(128, ']')).ok());
}

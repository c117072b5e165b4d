#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/document.hpp"
#include "json/writer.hpp"

using orvi::json::format_float;
using orvi::json::quote;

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

TEST(Writer, PrettyLayout) {
  orvi::json::Writer w(true);
  w.begin_object().key("a").integer(1).key("list").begin_array().integer(2).integer(3).end_array();
  w.key("empty").begin_array().end_array().key("obj").begin_object().end_object().end_object();
  EXPECT_EQ(w.text(), "{\n  \"a\": 1,\n  \"list\": [\n    2,\n    3\n  ],\n  \"empty\": [],\n  \"obj\": {}\n}");
}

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

TEST(Parse, KeepsRepeatedKeysAndOrder) {
  auto r = orvi::json::parse("{\"b\":1,\"a\":2,\"b\":3}");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->members.size(), 3u);
  EXPECT_EQ(r->members[2].key, "b");
  EXPECT_EQ(r->members[2].value.uint, 3u);
}

/*
 * Checks three ways of shortening text. excerpt keeps a text's start up to a count of UTF-8
 * characters and appends an ellipsis. excerpt_path keeps a path's start and end around an
 * ellipsis. bounded_message caps a message in bytes while keeping its start and end.
 */
#include <gtest/gtest.h>

#include <string>

#include "persistence/utf8_format.hpp"
#include "util/excerpt.hpp"

using namespace orvi;

namespace {
const std::string kDots = "\xE2\x80\xA6";  // …
}

// The limit counts characters: four stay whole, five become four plus the ellipsis, a NUL counts
// as one, and a four-byte character counts as a single one.
TEST(Excerpt, ShortTextsStayWholeLongOnesKeepTheirStart) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"", 4, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "abcd" + kDots},
      {std::string("a\0b", 3), 4, std::string("a\0b", 3)},
      // Characters, not bytes: "é" is two bytes and never split.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9" + kDots},
      {"a\xF0\x9F\x8E\xB5" "b", 2, "a\xF0\x9F\x8E\xB5" + kDots},
  };
  for (const auto& c : cases) EXPECT_EQ(excerpt(c.text, c.limit), c.expected) << c.text;

  const std::string huge(10'000'000, 'x');
  EXPECT_EQ(excerpt(huge), std::string(kExcerptChars, 'x') + kDots);
  // Bytes that are no UTF-8 at all are still cut short.
  EXPECT_LE(excerpt(std::string(100'000, '\x80')).size(), 4 * kExcerptChars + kDots.size());
}

TEST(Excerpt, PathsKeepTheirEnd) {
  EXPECT_EQ(excerpt_path("/home/me/Gig.orvi"), "/home/me/Gig.orvi");
  const std::string deep = "/home/me/" + std::string(500, 'd') + "/Friday Gig.orvi";
  const std::string cut = excerpt_path(deep);
  EXPECT_TRUE(cut.starts_with("/home/me/")) << cut;
  EXPECT_TRUE(cut.ends_with("/Friday Gig.orvi")) << cut;
  EXPECT_NE(cut.find(kDots), std::string::npos);
  // The ellipsis uses one character of the path budget but adds three bytes.
  EXPECT_EQ(cut.size(), kPathExcerptChars - 1 + kDots.size());
}

TEST(Excerpt, BoundedMessagesKeepWhatFailedAndWhere) {
  EXPECT_EQ(bounded_message("short"), "short");
  const std::string message = "Failed to parse show file: " + std::string(1'000'000, '\xC3') +
                              std::string(1'000'000, '\xA9') + " at line 1 column 2000001";
  const std::string cut = bounded_message(message);
  EXPECT_LE(cut.size(), kMessageBytes);
  EXPECT_TRUE(cut.starts_with("Failed to parse show file: ")) << cut;
  EXPECT_TRUE(cut.ends_with(" at line 1 column 2000001")) << cut;

  std::string text;
  for (int i = 0; i < 1000; ++i) text += "\xC3\xA9";  // é
  // An odd byte limit over two-byte characters must still cut between characters so that the
  // result stays valid UTF-8.
  const std::string utf8 = bounded_message(text, 101);
  EXPECT_LE(utf8.size(), 101u);
  EXPECT_TRUE(is_valid_utf8(utf8)) << utf8;
}

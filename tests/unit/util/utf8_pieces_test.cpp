/*
 * Checks that utf8_piece_end cuts text into pieces of at most max bytes without splitting a UTF-8
 * character, and that the pieces join back into the text. Both tests use the pieces helper, which
 * keeps asking where the next piece ends.
 */
#include "util/utf8_pieces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvi {
namespace {

std::vector<std::string> pieces(std::string_view text, std::size_t max) {
  std::vector<std::string> out;
  // Each new piece starts where the last one ended; if utf8_piece_end returned from itself, this
  // loop would never end.
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = utf8_piece_end(text, from, max);
    out.emplace_back(text.substr(from, end - from));
    from = end;
  }
  return out;
}

TEST(Utf8Pieces, PiecesNeverSplitACharacterAndJoinToTheText) {
  struct Case {
    std::string text;
    std::size_t max;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"abcdefg", 3, {"abc", "def", "g"}},
      {"ab\xC3\xA9" "cd", 3, {"ab", "\xC3\xA9" "c", "d"}},                    // é would straddle the cut
      {"a\xE2\x82\xAC" "b", 3, {"a", "\xE2\x82\xAC", "b"}},                   // € needs a piece of its own
      {"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", 5, {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"}},
      {"", 4, {}},
  };
  for (const auto& c : cases) {
    const auto got = pieces(c.text, c.max);
    EXPECT_EQ(got, c.want) << c.text;
    std::string joined;
    for (const auto& p : got) joined += p;
    EXPECT_EQ(joined, c.text);
  }
}

TEST(Utf8Pieces, ACharacterLongerThanAPieceStillMakesProgress) {
  // With max 1, the three-byte € cannot fit whole, so each byte becomes its own piece instead of
  // the loop stalling.
  EXPECT_EQ(pieces("\xE2\x82\xAC", 1), (std::vector<std::string>{"\xE2", "\x82", "\xAC"}));
}

}  // namespace
}  // namespace orvi

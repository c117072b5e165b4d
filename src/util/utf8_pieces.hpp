#pragma once
// Cutting a UTF-8 text into pieces of at most a given number of bytes, each
// piece itself valid UTF-8.
#include <cstddef>
#include <string_view>

namespace orvi {

// The end of the piece of `text` that starts at `from`: at most `max` bytes
// on and never inside a character, except that a piece always holds at least
// one byte (a character longer than `max` is cut).
inline std::size_t utf8_piece_end(std::string_view text, std::size_t from, std::size_t max) {
  std::size_t end = from + max < text.size() ? from + max : text.size();
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  while (end < text.size() && end > from + 1 && continuation(end)) --end;
  return end;
}

}  // namespace orvi

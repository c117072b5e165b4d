#include "util/excerpt.hpp"

namespace orvi {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …
// A UTF-8 character has at most four bytes; bytes that are no UTF-8 count
// one each, so a character is never longer than this either.
constexpr std::size_t kMaxCharBytes = 4;

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Bytes in the first `chars` characters of `text`.
std::size_t head_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < text.size(); ++n) {
    const std::size_t start = i++;
    while (i < text.size() && continues(text[i]) && i - start < kMaxCharBytes) ++i;
  }
  return i;
}

// Bytes in the last `chars` characters of `text`.
std::size_t tail_bytes(std::string_view text, std::size_t chars) {
  std::size_t i = text.size();
  for (std::size_t n = 0; n < chars && i > 0; ++n) {
    const std::size_t end = i--;
    while (i > 0 && continues(text[i]) && end - i < kMaxCharBytes) --i;
  }
  return text.size() - i;
}

}  // namespace

std::string excerpt(std::string_view text, std::size_t limit) {
  const std::size_t head = head_bytes(text, limit);
  if (head == text.size()) return std::string(text);
  std::string out(text.substr(0, head));
  out += kEllipsis;
  return out;
}

std::string excerpt_path(std::string_view path, std::size_t limit) {
  if (head_bytes(path, limit) == path.size()) return std::string(path);
  const std::size_t keep = limit > 1 ? limit - 1 : 1;
  const std::size_t front = keep / 4;
  std::string out(path.substr(0, head_bytes(path, front)));
  out += kEllipsis;
  out += path.substr(path.size() - tail_bytes(path, keep - front));
  return out;
}

std::string bounded_message(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const std::size_t room = limit > kEllipsis.size() ? limit - kEllipsis.size() : 0;
  // Whole characters only: step back to where one starts.
  std::size_t head = room / 2;
  while (head > 0 && continues(text[head])) --head;
  std::size_t tail_start = text.size() - (room - room / 2);
  while (tail_start < text.size() && continues(text[tail_start])) ++tail_start;
  std::string out(text.substr(0, head));
  out += kEllipsis;
  out += text.substr(tail_start);
  return out;
}

}  // namespace orvi

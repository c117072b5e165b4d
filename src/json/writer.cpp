/*
 * Produces JSON text. append_float and append_quoted format single numbers and strings, and Writer
 * streams tokens into one string while a stack of open containers decides where commas, newlines
 * and indentation go. The order of calls is the caller's to keep: every begin needs its end, and
 * inside an object each value must follow a key call. Pretty mode indents two spaces per open
 * level.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orvi::json {

void append_float(std::string& out, double value) {
  // JSON has no spelling for NaN or the infinities, so they are written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Zero keeps its sign and a ".0" so it reads back as a float.
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, read off the scientific form: "d.ddde±x".
  // Level events write thousands of numbers per second: no heap, no locale.
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that round-trip, e.g. 1234.5 becomes
  // "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const char* const end = res.ptr;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* e = std::find(p, end, 'e');
  char digits[32];
  int n = 0;
  for (const char* q = p; q < e; ++q) {
    // For 1234.5 this gives the digits "12345", so n is 5, and exp10 below becomes 3.
    if (*q != '.') digits[n++] = *q;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  const char* exp_text = e + 1;
  if (exp_text < end && *exp_text == '+') ++exp_text;
  int exp10 = 0;  // exponent of the first digit
  std::from_chars(exp_text, end, exp10);

  if (negative) out += '-';
  // Exponents from -5 to 15 are written positionally, all others in scientific form.
  if (exp10 >= -5 && exp10 <= 15) {
    // 0.00123: digits "123", exp10 -3, giving "0." plus two zeros plus "123".
    if (exp10 < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp10 - 1), '0');
      out.append(digits, static_cast<size_t>(n));
    } else if (exp10 + 1 >= n) {
      out.append(digits, static_cast<size_t>(n));
      out.append(static_cast<size_t>(exp10 + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<size_t>(exp10 + 1));
      out += '.';
      out.append(digits + exp10 + 1, static_cast<size_t>(n - exp10 - 1));
    }
  } else {
    // 1.5e20 becomes "1.5e+20" and 1e-7 becomes "1e-7": the exponent is signed and carries no
    // leading zeros.
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    char exp_buf[8];
    auto r = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, exp10 < 0 ? -exp10 : exp10);
    out.append(exp_buf, r.ptr);
  }
}

std::string format_float(double value) {
  std::string s;
  append_float(s, value);
  return s;
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string s;
  append_quoted(s, text);
  return s;
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  // A value after a key stays on the key's line with no comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  auto& level = stack_.back();
  // Every item after the first in a container is preceded by a comma.
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (pretty_) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  // Pushed after before_value, so the new container starts with no items of its own.
  stack_.push_back({});
  return *this;
}

void Writer::close(char bracket) {
  bool had = stack_.back().has_items;
  stack_.pop_back();
  // An empty container closes at once as "{}" or "[]"; otherwise the bracket goes on its own line,
  // indented for the parent level since the stack was already popped.
  if (pretty_ && had) newline_indent();
  out_ += bracket;
}

Writer& Writer::end_object() {
  close('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back({});
  return *this;
}

Writer& Writer::end_array() {
  close(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += pretty_ ? ": " : ":";
  // The key has already counted as the item, so the next value call skips the separator.
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
  return *this;
}

Writer& Writer::number(double value) {
  before_value();
  append_float(out_, value);
  return *this;
}

Writer& Writer::integer(std::uint64_t value) {
  before_value();
  // Written without a fractional part, unlike number, so integers and floats stay apart in the
  // text.
  out_ += std::to_string(value);
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  // The text is inserted as given; pretty mode does not re-indent it.
  out_ += json;
  return *this;
}

}  // namespace orvi::json

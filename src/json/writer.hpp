#pragma once
// The JSON text forms this program writes: compact (no white space) and
// pretty (two-space indent), with one exact form for floats and strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvi::json {

// Shortest round-trip digits; plain notation for decimal exponents -5..15
// (always with a fractional part), scientific otherwise ("1e-6", "1e+16");
// "-0.0" for negative zero; "null" for NaN and infinities.
std::string format_float(double value);
void append_float(std::string& out, double value);

// Double-quoted, with \" \\ \b \t \n \f \r and \u00xx for other controls.
void append_quoted(std::string& out, std::string_view text);
std::string quote(std::string_view text);

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);

  Writer& string(std::string_view text);
  Writer& number(double value);  // float form
  Writer& integer(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& null();
  // A value that is already JSON text in the right form.
  Writer& raw(std::string_view json);

  // Room for `bytes` of output, for large texts written often.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void close(char bracket);
  void newline_indent();

  struct Level {
    bool has_items = false;
  };
  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  std::vector<Level> stack_;
};

}  // namespace orvi::json

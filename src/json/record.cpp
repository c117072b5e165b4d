/*
 * Implements the leaf readers and writers the record templates are built on. Each read_into checks
 * the parsed Value's type, fills the output and returns no error, or returns a message naming what
 * was found, what was expected and where, leaving the output untouched. The three unsigned widths
 * share one range-checking template. Each write_value forwards one kind to the matching Writer
 * call, so that text written here reads back with these readers.
 */
#include "json/record.hpp"

#include <limits>

namespace orvi::json {

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected) + at(v);
}

ReadError read_into(const Value& v, std::string& out) {
  if (v.type != Value::Type::String) return invalid_type(v, "a string");
  out = v.text;
  return std::nullopt;
}

// Null empties the optional; this is the only reader here that accepts null.
ReadError read_into(const Value& v, std::optional<std::string>& out) {
  if (v.type == Value::Type::Null) {
    out.reset();
    return std::nullopt;
  }
  if (v.type != Value::Type::String) return invalid_type(v, "a string or null");
  out = v.text;
  return std::nullopt;
}

// Integers are accepted as floats, e.g. 3 reads as 3.0.
ReadError read_into(const Value& v, double& out) {
  switch (v.type) {
    case Value::Type::Float: out = v.real; return std::nullopt;
    case Value::Type::UInt: out = static_cast<double>(v.uint); return std::nullopt;
    case Value::Type::NegInt: out = static_cast<double>(v.neg_int); return std::nullopt;
    default: return invalid_type(v, "f64");
  }
}

ReadError read_into(const Value& v, bool& out) {
  if (v.type != Value::Type::Bool) return invalid_type(v, "a boolean");
  out = v.boolean;
  return std::nullopt;
}

namespace {
// Example for u8: 300 gives "invalid value: integer `300`, expected u8 at ...", -1 gives the same
// form with `-1`, and the string "7" gives an invalid-type message.
template <class U>
ReadError read_unsigned(const Value& v, U& out, std::string_view name) {
  if (v.type == Value::Type::UInt) {
    if (v.uint <= std::numeric_limits<U>::max()) {
      out = static_cast<U>(v.uint);
      return std::nullopt;
    }
    return "invalid value: integer `" + std::to_string(v.uint) + "`, expected " + std::string(name) + at(v);
  }
  if (v.type == Value::Type::NegInt) {
    return "invalid value: integer `" + std::to_string(v.neg_int) + "`, expected " + std::string(name) + at(v);
  }
  return invalid_type(v, name);
}
}  // namespace

ReadError read_into(const Value& v, std::uint8_t& out) { return read_unsigned(v, out, "u8"); }
ReadError read_into(const Value& v, std::uint16_t& out) { return read_unsigned(v, out, "u16"); }
ReadError read_into(const Value& v, std::uint32_t& out) { return read_unsigned(v, out, "u32"); }

void write_value(Writer& w, const std::string& v) { w.string(v); }
void write_value(Writer& w, const std::optional<std::string>& v) {
  // An empty optional is written as null, which the optional reader turns back into an empty one.
  if (v) w.string(*v);
  else w.null();
}
void write_value(Writer& w, double v) { w.number(v); }
void write_value(Writer& w, bool v) { w.boolean(v); }
// The narrow widths are widened to the Writer's 64-bit integer.
void write_value(Writer& w, std::uint8_t v) { w.integer(v); }
void write_value(Writer& w, std::uint16_t v) { w.integer(v); }
void write_value(Writer& w, std::uint32_t v) { w.integer(v); }

}  // namespace orvi::json

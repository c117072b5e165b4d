#pragma once
// A parsed JSON text that keeps member order, repeated keys and the text
// position of every value, so record readers can report exact errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.hpp"

namespace orvi::json {

struct Member;

struct Value {
  enum class Type { Null, Bool, NegInt, UInt, Float, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::int64_t neg_int = 0;   // NegInt
  std::uint64_t uint = 0;     // UInt
  double real = 0;            // Float
  std::string text;           // String content; Float as written
  std::vector<Value> items;   // Array
  std::vector<Member> members;  // Object, in text order, repeats kept
  // Where the value ends in the text (containers: their closing bracket).
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Member {
  std::string key;
  std::size_t key_line = 1;
  std::size_t key_column = 0;
  Value value;
};

// " at line L column C"
std::string at(std::size_t line, std::size_t column);
inline std::string at(const Value& v) { return at(v.line, v.column); }

// Parses exactly one JSON value surrounded by optional JSON white space,
// nested at most 128 levels deep. Errors end with the position, e.g.
// "... at line 2 column 7", and quote at most the start of a long token.
Expected<Value> parse(std::string_view text);

// "string \"abc\"", "integer `-1`", "floating point `1.5`", "null", ...
std::string describe(const Value& v);

}  // namespace orvi::json

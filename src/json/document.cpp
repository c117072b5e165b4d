/*
 * Parses JSON text into the Value tree through nlohmann's SAX interface, feeding the parser
 * through an iterator that counts lines and columns as bytes are consumed. The Builder receives
 * the parser's events and attaches each new value to the innermost open container on its stack,
 * stamping the cursor position current at that event. A key event appends a Member whose value the
 * next event fills. The library's error messages are shortened and given the tracked position, and
 * nesting depth is capped. describe names a value for the record readers' messages.
 */
#include "json/document.hpp"

#include "json/writer.hpp"
#include "util/excerpt.hpp"

#include <iterator>
#include <nlohmann/json.hpp>

namespace orvi::json {
namespace {

struct Cursor {
  // Line starts at 1; column counts the bytes consumed since the last newline, so after reading
  // "ab" on the first line it is 2.
  std::size_t line = 1;
  std::size_t column = 0;
};

// Feeds the parser and counts what it has consumed, so each event knows
// where in the text it happened.
class TrackingIter {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIter(const char* p, Cursor* c) : p_(p), c_(c) {}
  reference operator*() const { return *p_; }
  TrackingIter& operator++() {
    // The byte being stepped past is counted: a newline moves to the next line at column 0.
    if (*p_ == '\n') {
      ++c_->line;
      c_->column = 0;
    } else {
      ++c_->column;
    }
    ++p_;
    return *this;
  }
  TrackingIter operator++(int) {
    // The copy shares the same Cursor, so each byte is still counted once.
    auto copy = *this;
    ++*this;
    return copy;
  }
  // Only the position is compared; first and last share one Cursor, and only first is ever
  // advanced.
  bool operator==(const TrackingIter& o) const { return p_ == o.p_; }
  bool operator!=(const TrackingIter& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  Cursor* c_;
};

using nl = nlohmann::json;

// Checked against the number of open containers, so 128 nested levels parse and a 129th fails.
constexpr std::size_t kMaxDepth = 128;

class Builder : public nlohmann::json_sax<nl> {
 public:
  explicit Builder(const Cursor* cursor) : cursor_(cursor) {}

  Value root;
  std::string error;

  bool null() override { return leaf(Value::Type::Null); }
  bool boolean(bool v) override {
    Value& x = add(Value::Type::Bool);
    x.boolean = v;
    return true;
  }
  bool number_integer(number_integer_t v) override {
    // Non-negative integers always become UInt, so 5 is stored the same way whichever event
    // reports it, and NegInt only ever holds values below zero.
    if (v >= 0) return number_unsigned(static_cast<std::uint64_t>(v));
    Value& x = add(Value::Type::NegInt);
    x.neg_int = v;
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    Value& x = add(Value::Type::UInt);
    x.uint = v;
    return true;
  }
  bool number_float(number_float_t v, const string_t& s) override {
    Value& x = add(Value::Type::Float);
    x.real = v;
    // The text as written, e.g. "1.50", is kept so messages can quote it unchanged.
    x.text = s;
    return true;
  }
  bool string(string_t& v) override {
    Value& x = add(Value::Type::String);
    x.text = std::move(v);
    return true;
  }
  // Binary values are stored as null.
  bool binary(binary_t&) override { return leaf(Value::Type::Null); }
  bool start_object(std::size_t) override {
    if (too_deep()) return false;
    // Each pointer on the stack points into the vector of the entry beneath it, and only the top
    // entry's vectors grow, so no stored pointer is moved by a reallocation.
    stack_.push_back(&add(Value::Type::Object));
    return true;
  }
  bool key(string_t& k) override {
    Member m;
    m.key = std::move(k);
    // The key's position is kept for the duplicate-field message.
    m.key_line = cursor_->line;
    m.key_column = cursor_->column;
    // The member's value is left empty; add fills it at the next value event.
    stack_.back()->members.push_back(std::move(m));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (too_deep()) return false;
    stack_.push_back(&add(Value::Type::Array));
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's own "[json.exception...] " and "parse error at
    // line x, column y: " prefixes.
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    if (what.starts_with("parse error")) {
      if (auto colon = what.find(": "); colon != std::string::npos) what.erase(0, colon + 2);
    }
    // The library quotes the whole token it was reading, which may be the
    // rest of a huge file: only its start is shown.
    if (!last_token.empty()) {
      if (auto token = what.find("'" + last_token + "'"); token != std::string::npos) {
        // The replacement starts after the opening quote and keeps both quotes.
        what.replace(token + 1, last_token.size(), excerpt(last_token));
      }
    }
    error = what + at(cursor_->line, cursor_->column);
    // Returning false stops the parse, and parse reports this error.
    return false;
  }

 private:
  // No record nests more than a few levels. A text of nothing but brackets
  // would otherwise build a tree as deep as the text is long, whose
  // teardown overflows the stack.
  bool too_deep() {
    if (stack_.size() < kMaxDepth) return false;
    error = "nesting deeper than " + std::to_string(kMaxDepth) + " levels" + at(cursor_->line, cursor_->column);
    return true;
  }
  bool leaf(Value::Type t) {
    add(t);
    return true;
  }
  // Three cases: with nothing open the value is the root, inside an array it is appended as a new
  // item, and inside an object it fills the member that the preceding key appended.
  Value& add(Value::Type t) {
    Value* slot;
    if (stack_.empty()) {
      slot = &root;
    } else if (stack_.back()->type == Value::Type::Array) {
      slot = &stack_.back()->items.emplace_back();
    } else {
      slot = &stack_.back()->members.back().value;
    }
    slot->type = t;
    slot->line = cursor_->line;
    slot->column = cursor_->column;
    return *slot;
  }
  bool close() {
    // The position stamped when the container opened is replaced by that of its closing bracket.
    stack_.back()->line = cursor_->line;
    stack_.back()->column = cursor_->column;
    stack_.pop_back();
    return true;
  }

  const Cursor* cursor_;
  std::vector<Value*> stack_;
};

}  // namespace

std::string at(std::size_t line, std::size_t column) {
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Expected<Value> parse(std::string_view text) {
  // The library would skip a byte-order mark silently; our files must not have one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("expected value" + at(1, 1));
  }
  Cursor cursor;
  Builder builder(&cursor);
  TrackingIter first(text.data(), &cursor), last(text.data() + text.size(), &cursor);
  // The final true makes anything but white space after the value an error.
  bool ok = nl::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true);
  // Builder sets an error at every rejection it makes; the generic message covers a failure that
  // leaves it empty.
  if (!ok) return fail(builder.error.empty() ? "invalid JSON" + at(cursor.line, cursor.column)
                                             : builder.error);
  return std::move(builder.root);
}

std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Type::NegInt: return "integer `" + std::to_string(v.neg_int) + "`";
    case Value::Type::UInt: return "integer `" + std::to_string(v.uint) + "`";
    case Value::Type::Float: return "floating point `" + excerpt(v.text) + "`";
    case Value::Type::String: return "string " + quote(excerpt(v.text));
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  // Reached only for a type value outside the enumeration.
  return "value";
}

}  // namespace orvi::json

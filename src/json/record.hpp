#pragma once
// Declarative JSON forms for plain records: one field table per record type
// gives the key order for writing and the rules for reading (object or array
// form, unknown keys skipped, repeated keys refused, defaults for absent
// optional members, null accepted only where a member is optional text).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/writer.hpp"
#include "util/excerpt.hpp"
#include "util/expected.hpp"

namespace orvi::json {

// A failure while reading one value: the message already carries its position.
using ReadError = std::optional<std::string>;

template <class R>
struct Field {
  const char* key;
  bool required;
  std::function<ReadError(const Value&, R&)> read;
  std::function<void(Writer&, const R&)> write;
};

template <class R>
struct Schema {
  const char* name;  // "AudioTrack": messages say "struct AudioTrack"
  std::vector<Field<R>> fields;
  // Fewest values the array form takes; 0 means "up to the last required".
  std::size_t min_array_length = 0;
};

// Specialised for every record type: static const Schema<R>& schema();
template <class R>
struct RecordTraits;

template <class R>
concept Record = requires { RecordTraits<R>::schema(); };

// ---- value kinds ----------------------------------------------------------

std::string invalid_type(const Value& v, std::string_view expected);

ReadError read_into(const Value& v, std::string& out);
ReadError read_into(const Value& v, std::optional<std::string>& out);
ReadError read_into(const Value& v, double& out);
ReadError read_into(const Value& v, bool& out);
ReadError read_into(const Value& v, std::uint8_t& out);
ReadError read_into(const Value& v, std::uint16_t& out);
ReadError read_into(const Value& v, std::uint32_t& out);

void write_value(Writer& w, const std::string& v);
void write_value(Writer& w, const std::optional<std::string>& v);
void write_value(Writer& w, double v);
void write_value(Writer& w, bool v);
void write_value(Writer& w, std::uint8_t v);
void write_value(Writer& w, std::uint16_t v);
void write_value(Writer& w, std::uint32_t v);

template <Record R>
ReadError read_into(const Value& v, R& out);
template <Record R>
void write_value(Writer& w, const R& r);

template <class T>
ReadError read_into(const Value& v, std::vector<T>& out) {
  if (v.type != Value::Type::Array) return invalid_type(v, "a sequence");
  std::vector<T> items;
  items.reserve(v.items.size());
  for (const auto& item : v.items) {
    T t{};
    if (auto e = read_into(item, t)) return e;
    items.push_back(std::move(t));
  }
  out = std::move(items);
  return std::nullopt;
}

template <class T>
void write_value(Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& item : list) write_value(w, item);
  w.end_array();
}

// ---- fields ---------------------------------------------------------------

template <class R, class T>
Field<R> required(const char* key, T R::*member) {
  return {key, true, [member](const Value& v, R& r) { return read_into(v, r.*member); },
          [member](Writer& w, const R& r) { write_value(w, r.*member); }};
}

// Absent on reading: the member keeps the default of a value-initialised R.
template <class R, class T>
Field<R> optional(const char* key, T R::*member) {
  auto f = required(key, member);
  f.required = false;
  return f;
}

// A member of a struct the record embeds, written as a key of the record itself.
template <class R, class M, class T>
Field<R> required(const char* key, M R::*outer, T M::*inner) {
  return {key, true, [outer, inner](const Value& v, R& r) { return read_into(v, r.*outer.*inner); },
          [outer, inner](Writer& w, const R& r) { write_value(w, r.*outer.*inner); }};
}

template <class R, class M, class T>
Field<R> optional(const char* key, M R::*outer, T M::*inner) {
  auto f = required(key, outer, inner);
  f.required = false;
  return f;
}

// ---- records --------------------------------------------------------------

template <Record R>
Expected<R> read_record(const Value& v) {
  const Schema<R>& s = RecordTraits<R>::schema();
  const std::string expected = std::string("struct ") + s.name;
  R r{};
  if (v.type == Value::Type::Object) {
    std::vector<bool> seen(s.fields.size(), false);
    for (const auto& m : v.members) {
      for (std::size_t i = 0; i < s.fields.size(); ++i) {
        if (m.key != s.fields[i].key) continue;
        if (seen[i]) {
          return fail("duplicate field `" + excerpt(m.key) + "`" + at(m.key_line, m.key_column));
        }
        seen[i] = true;
        if (auto e = s.fields[i].read(m.value, r)) return fail(*e);
        break;
      }
    }
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
      if (s.fields[i].required && !seen[i]) {
        return fail(std::string("missing field `") + s.fields[i].key + "`" + at(v));
      }
    }
    return r;
  }
  if (v.type == Value::Type::Array) {
    std::size_t min = s.min_array_length;
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
      if (s.fields[i].required) min = std::max(min, i + 1);
    }
    const std::size_t n = v.items.size();
    if (n < min || n > s.fields.size()) {
      return fail("invalid length " + std::to_string(n) + ", expected " + expected + " with " +
                  std::to_string(s.fields.size()) + " elements" + at(v));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (auto e = s.fields[i].read(v.items[i], r)) return fail(*e);
    }
    return r;
  }
  return fail(invalid_type(v, expected));
}

template <Record R>
ReadError read_into(const Value& v, R& out) {
  auto r = read_record<R>(v);
  if (!r) return r.error();
  out = std::move(*r);
  return std::nullopt;
}

template <Record R>
void write_value(Writer& w, const R& r) {
  w.begin_object();
  for (const auto& f : RecordTraits<R>::schema().fields) {
    w.key(f.key);
    f.write(w, r);
  }
  w.end_object();
}

// A whole text holding one value of type T (a record or a list of them).
template <class T>
Expected<T> read_text(std::string_view text) {
  auto doc = parse(text);
  if (!doc) return fail(doc.error());
  T out{};
  if (auto e = read_into(*doc, out)) return fail(*e);
  return out;
}

template <class T>
std::string to_compact(const T& value) {
  Writer w(false);
  write_value(w, value);
  return w.take();
}

template <class T>
std::string to_pretty(const T& value) {
  Writer w(true);
  write_value(w, value);
  return w.take();
}

}  // namespace orvi::json

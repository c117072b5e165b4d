#pragma once
// The arguments a page sends with a command: checked against the command's
// declared keys before its handler runs, then read by key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.hpp"
#include "json/record.hpp"
#include "util/expected.hpp"

namespace orvi {

enum class ArgType {
  String,
  Bool,
  Number,     // any JSON number, kept as a 64-bit float
  U8,         // integer 0..255
  U16,        // integer 0..65535
  U16List,    // array of U16
  OrderList,  // array of OrderEntry records
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool required;
};

constexpr ArgSpec required(std::string_view key, ArgType type) { return {key, type, true}; }
constexpr ArgSpec optional(std::string_view key, ArgType type) { return {key, type, false}; }

class Args {
 public:
  Args() = default;

  // A missing required key or a value of the wrong type fails, naming the
  // key and the command. Null counts as absent; unknown keys are ignored.
  static Expected<Args> parse(std::string_view command, std::string_view json_text,
                              const std::vector<ArgSpec>& specs);

  // Present and not null.
  bool has(std::string_view key) const { return find(key) != nullptr; }

  // Absent or null: nullopt. The type was checked by parse().
  template <class T>
  std::optional<T> get(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::nullopt;
    T out{};
    if (json::read_into(*v, out)) return std::nullopt;
    return out;
  }

  template <class T>
  T need(std::string_view key) const {
    return get<T>(key).value();
  }

 private:
  const json::Value* find(std::string_view key) const;
  json::Value object_;
};

}  // namespace orvi

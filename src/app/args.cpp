/*
 * Checks a command's JSON arguments against its declared specs, then looks values up by key. parse
 * takes blank text or null as an empty object and refuses any other non-object. It checks each
 * present key by reading it into the C++ type its ArgType names. find serves both that check and
 * later reads.
 */
#include "app/args.hpp"

#include <cstdint>

#include "model/show_records.hpp"

namespace orvi {
namespace {

// The reader's messages end with a text position, meaningless to the page.
std::string without_position(std::string message) {
  // rfind cuts at the last " at line ", dropping everything from there on.
  auto at = message.rfind(" at line ");
  if (at != std::string::npos) message.erase(at);
  return message;
}

template <class T>
json::ReadError check_as(const json::Value& v) {
  // The value read is thrown away; only the error, or nullopt on success, matters.
  T out{};
  return json::read_into(v, out);
}

json::ReadError check(const json::Value& v, ArgType type) {
  switch (type) {
    case ArgType::String: return check_as<std::string>(v);
    case ArgType::Bool: return check_as<bool>(v);
    case ArgType::Number: return check_as<double>(v);
    case ArgType::U8: return check_as<std::uint8_t>(v);
    case ArgType::U16: return check_as<std::uint16_t>(v);
    case ArgType::U16List: return check_as<std::vector<std::uint16_t>>(v);
    case ArgType::OrderList: return check_as<std::vector<OrderEntry>>(v);
  }
  // Reached only for a value outside the enum, which then passes unchecked.
  return std::nullopt;
}

std::string invalid(std::string_view command, std::string_view key, const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + why;
}

}  // namespace

Expected<Args> Args::parse(std::string_view command, std::string_view json_text,
                           const std::vector<ArgSpec>& specs) {
  Args args;
  bool blank = json_text.find_first_not_of(" \t\r\n") == std::string_view::npos;
  if (!blank) {
    auto doc = json::parse(json_text);
    if (!doc) return fail("invalid args for command `" + std::string(command) + "`: " + doc.error());
    if (doc->type == json::Value::Type::Object) {
      args.object_ = std::move(*doc);
    } else if (doc->type != json::Value::Type::Null) {
      return fail("invalid args for command `" + std::string(command) + "`: expected an object");
    }
  }
  // Set after parsing so blank or null input becomes an empty object, and every lookup below
  // simply misses.
  args.object_.type = json::Value::Type::Object;
  for (const auto& spec : specs) {
    const json::Value* v = args.find(spec.key);
    if (!v) {
      if (spec.required) return fail(invalid(command, spec.key, "command " + std::string(command) +
                                                                    " missing required key " + std::string(spec.key)));
      continue;
    }
    if (auto e = check(*v, spec.type)) return fail(invalid(command, spec.key, without_position(*e)));
  }
  return args;
}

const json::Value* Args::find(std::string_view key) const {
  const json::Value* found = nullptr;
  for (const auto& m : object_.members) {
    if (m.key == key) found = &m.value;  // the last one wins, as in the page's own JSON
  }
  // With duplicates, a last value of null makes the key absent even if an earlier one was not.
  if (found && found->type == json::Value::Type::Null) return nullptr;
  return found;
}

}  // namespace orvi

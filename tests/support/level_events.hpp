#pragma once
// Reading the level events a test app has received.
#include <optional>
#include <string>

#include "json/document.hpp"
#include "json/record.hpp"
#include "support/test_app.hpp"

namespace orvi::test {

// patchedParams[param] of the item whose `id_key` is `id` in the newest
// `event` ("track-levels" with "trackId", "sub-levels" with "subId").
inline std::optional<double> patched(TestApp& t, const std::string& event, const char* id_key,
                                     const std::string& id, const std::string& param) {
  auto events = t.sink().events();
  for (auto e = events.rbegin(); e != events.rend(); ++e) {
    if (e->name != event) continue;
    auto doc = json::parse(e->payload).value();
    for (const auto& item : doc.items) {
      bool match = false;
      for (const auto& m : item.members) match |= m.key == id_key && m.value.text == id;
      if (!match) continue;
      for (const auto& m : item.members) {
        if (m.key != "patchedParams") continue;
        for (const auto& p : m.value.members) {
          double v = 0;
          if (p.key == param && !json::read_into(p.value, v)) return v;
        }
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The text of `key` in a command's answer (an object), "" when absent.
inline std::string answer_field(const Expected<std::string>& answer, const char* key) {
  EXPECT_TRUE(answer.ok()) << answer.error();
  if (!answer.ok()) return {};
  const auto doc = json::parse(*answer).value();
  for (const auto& m : doc.members) {
    if (m.key == key) return m.value.text;
  }
  return {};
}

}  // namespace orvi::test

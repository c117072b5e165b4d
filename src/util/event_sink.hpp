#pragma once
#include <string>
#include <string_view>

namespace orvi {

// Delivers a named event with a JSON payload to every page. Callable from
// any thread; delivery is asynchronous and a failure is dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace orvi

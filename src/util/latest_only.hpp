#pragma once
// One consumer of a state that changes faster than it may take it: a level
// event to one page, say. The consumer says when it has taken a delivery;
// until then newer payloads replace each other, so one that falls behind
// gets the newest state next instead of a growing backlog of old ones. One
// that keeps up gets every payload. Not thread-safe: one owner at a time.
#include <optional>
#include <string>

namespace orvi {

class LatestOnly {
 public:
  // The payload to deliver now, or nothing while a delivery is out (the
  // payload is kept instead, replacing any kept before).
  std::optional<std::string> offer(std::string payload) {
    if (out_) {
      kept_ = std::move(payload);
      return std::nullopt;
    }
    out_ = true;
    return payload;
  }

  // The delivery that was out has been taken (or lost): the kept payload to
  // deliver now, if any.
  std::optional<std::string> taken() {
    if (!kept_) {
      out_ = false;
      return std::nullopt;
    }
    std::optional<std::string> next = std::move(kept_);
    kept_.reset();
    return next;
  }

 private:
  bool out_ = false;
  std::optional<std::string> kept_;
};

}  // namespace orvi

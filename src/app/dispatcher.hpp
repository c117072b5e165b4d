#pragma once
// Routes each named command of the page to its handler on the async runtime.
#include <functional>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace orvi {

class App;

// ok: `text` is the JSON answer; otherwise the error message, unchanged.
using Reply = std::function<void(bool ok, std::string text)>;

class Dispatcher {
 public:
  explicit Dispatcher(App& app);

  // False for a name that is no command (the reply is not called). The
  // version query is answered at once; every other command runs as a task
  // and replies from a worker thread.
  bool dispatch(std::string_view name, std::string args_json, Reply reply);

  // As dispatch(), but an unknown name is answered with an error naming it.
  void invoke(std::string_view name, std::string args_json, Reply reply);

  const CommandTable& table() const { return table_; }

 private:
  App& app_;
  CommandTable table_;
};

}  // namespace orvi

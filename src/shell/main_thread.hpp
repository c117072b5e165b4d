#pragma once
#include <functional>

namespace orvi::shell {

// Queues `fn` on the GTK main loop. Callable from any thread; `fn` runs later,
// never inside this call.
void run_on_main(std::function<void()> fn);

}  // namespace orvi::shell

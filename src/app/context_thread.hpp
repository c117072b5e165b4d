#pragma once
// Builds the application context on a thread of its own with an 8 MiB stack.
#include <cstddef>
#include <functional>

#include "app/app_context.hpp"
#include "util/expected.hpp"

namespace orvi {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Runs `build` on the new thread and waits for it. Fails when the thread
// cannot be created or `build` throws; the message says which.
Expected<AppContext> build_context_on_thread(std::function<AppContext()> build = build_app_context);

}  // namespace orvi

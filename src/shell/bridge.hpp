#pragma once
// The native end of the page bridge: each call of `window.__SHELL__` arrives
// here as one JSON message and gets exactly one answer.
#include <webkit2/webkit2.h>

namespace orvi::shell {

struct ShellWindow;

// Connects the bridge channel of `manager` to `window`.
void connect_bridge(WebKitUserContentManager* manager, ShellWindow* window);

}  // namespace orvi::shell

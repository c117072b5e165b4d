#pragma once
#include <string>
#include <string_view>

namespace orvi::shell {

// Name of the script message channel between the pages and the native side.
inline constexpr const char* kBridgeChannel = "orvi";
// Global function the native side calls to deliver an event to a page.
inline constexpr const char* kEventEntry = "__SHELL_EVENT__";

// The page bridge `window.__SHELL__` for a page in the window `label`.
std::string bridge_script(std::string_view label);

}  // namespace orvi::shell

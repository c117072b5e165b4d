#pragma once
// The fixed description of the program the shell needs before it can show
// anything: product data, the main window, where pages come from, the icon.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace orvi {

struct WindowConfig {
  std::string label;
  std::string page;  // built-in page, e.g. "index.html"
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool resizable = true;
  bool centered = false;
  bool devtools = true;
};

// The default window icon: 16 x 16 RGBA, rows top to bottom, not
// premultiplied. Made by icons/make.sh and compiled in at build time.
inline constexpr int kWindowIconSize = 16;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;
extern const std::array<std::uint8_t, kWindowIconBytes> kWindowIcon;

struct AppContext {
  std::string product_name;
  std::string version;
  std::string description;
  std::string identifier;  // names the application-data folder
  WindowConfig main_window;
  std::string dev_server_url;  // non-empty: pages come from a development server
  // The update plug-in is configured inactive with no endpoints and no key.
  bool updater_active = false;
  std::span<const std::uint8_t, kWindowIconBytes> window_icon{kWindowIcon};
};

inline constexpr const char* kAppVersion = "1.0.3";

AppContext build_app_context();

// The help window, created at run time from the menu.
WindowConfig help_window_config();

// Whether the web views offer their developer tools: always, except in a
// Release build, where only when ORVI_DEVTOOLS is "1". `env_value` is that
// variable's value, or null when it is not set.
bool developer_tools_on(bool release_build, const char* env_value);

}  // namespace orvi

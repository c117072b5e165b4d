/*
 * Assembles the fixed application context and the help window's settings. Both windows take their
 * developer-tools flag from the build kind and ORVI_DEVTOOLS.
 */
#include "app/app_context.hpp"

#include <cstdlib>
#include <cstring>

namespace orvi {
namespace {

#ifdef ORVI_RELEASE_BUILD
constexpr bool kReleaseBuild = true;
#else
constexpr bool kReleaseBuild = false;
#endif

bool devtools() { return developer_tools_on(kReleaseBuild, std::getenv("ORVI_DEVTOOLS")); }

}  // namespace

// In a Release build, "1" yields true, while "true" or an unset variable yields false. Any other
// build yields true whatever the value.
bool developer_tools_on(bool release_build, const char* env_value) {
  return !release_build || (env_value && std::strcmp(env_value, "1") == 0);
}

AppContext build_app_context() {
  AppContext c;
  c.product_name = "ORVI";
  c.version = kAppVersion;
  c.description = "ORVI - Sound to Light";
  c.identifier = "com.orvi.app";
  c.main_window = {"main", "index.html", "ORVI", 1000, 700, 600, 450, true, false, devtools()};
#ifdef ORVI_DEV_SERVER_URL
  c.dev_server_url = ORVI_DEV_SERVER_URL;
#endif
  return c;
}

WindowConfig help_window_config() {
  return {"help", "help.html", "ORVI Help", 900, 700, 500, 400, true, false, devtools()};
}

}  // namespace orvi

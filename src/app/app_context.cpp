#include "app/app_context.hpp"

namespace orvi {

AppContext build_app_context() {
  AppContext c;
  c.product_name = "ORVI";
  c.version = kAppVersion;
  c.description = "ORVI - Sound to Light";
  c.identifier = "com.orvi.app";
  c.main_window = {"main", "index.html", "ORVI", 1000, 700, 600, 450, true, false, true};
#ifdef ORVI_DEV_SERVER_URL
  c.dev_server_url = ORVI_DEV_SERVER_URL;
#endif
  return c;
}

WindowConfig help_window_config() { return {"help", "help.html", "ORVI Help", 900, 700, 500, 400, true, false, true}; }

}  // namespace orvi

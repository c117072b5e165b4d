#pragma once
#include <webkit2/webkit2.h>

namespace orvi::shell {

inline constexpr const char* kAssetScheme = "orvi";

// Serves the built-in page files on orvi://localhost/<path>; 404 for anything else.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace orvi::shell

/*
 * Checks the packed web-page asset table against the frontend sources on disk: the set of keys,
 * byte-for-byte equality after decompression, how request paths resolve to keys, and the MIME type
 * chosen from each extension. The source tree is found through the ORVI_SOURCE_DIR environment
 * variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets/asset_table.hpp"

namespace fs = std::filesystem;
using namespace orvi::assets;

namespace {

// Falls back to the current directory when the variable is unset, so the byte comparisons then
// read paths relative to where the test runs.
fs::path env_dir(const char* name) {
  const char* dir = std::getenv(name);
  return fs::path(dir ? dir : ".");
}

// Opens in binary mode so bytes compare exactly. A missing file reads as an empty string, which
// then fails the comparison instead of crashing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page's files: two pages, eight style sheets, ten scripts, six fonts.
const std::set<std::string> kPageKeys = {
    "/index.html",          "/help.html",
    "/css/fonts.css",       "/css/variables.css",
    "/css/base.css",        "/css/layout.css",
    "/css/components.css",  "/css/dropdown.css",
    "/css/visualizer.css",  "/css/help.css",
    "/js/theme.js",         "/js/api.js",
    "/js/toast.js",         "/js/app.js",
    "/js/dropdown.js",      "/js/tracks.js",
    "/js/subs.js",          "/js/patch.js",
    "/js/settings.js",      "/js/help.js",
    "/fonts/inter-regular.woff2",          "/fonts/inter-medium.woff2",
    "/fonts/inter-semibold.woff2",         "/fonts/inter-bold.woff2",
    "/fonts/jetbrains-mono-regular.woff2", "/fonts/jetbrains-mono-medium.woff2",
};

}  // namespace

// Both the count and the set equality are checked: the count would catch duplicate paths that
// collapse in the set, and the set catches a wrong or missing key.
TEST(AssetTable, HoldsExactlyThePageFiles) {
  std::set<std::string> packed;
  for (const auto& a : packed_assets()) packed.insert(a.path);
  EXPECT_EQ(packed.size(), 26u);
  EXPECT_EQ(packed, kPageKeys);
}

// Each key loses its leading slash to become a path under frontend, e.g. "/js/app.js" maps to
// frontend/js/app.js.
TEST(AssetTable, PageFilesDecompressByteIdentical) {
  const fs::path frontend = env_dir("ORVI_SOURCE_DIR") / "frontend";
  for (const auto& key : kPageKeys) {
    const bool font = key.starts_with("/fonts/");
    const fs::path file = frontend / key.substr(1);
    auto asset = load_asset(key);
    ASSERT_TRUE(asset.has_value()) << key;
    EXPECT_EQ(asset->bytes, read_file(file)) << key;
    EXPECT_EQ(asset->mime_type, mime_type_for(key)) << key;
    // WOFF2 files begin with the "wOF2" signature, so this also shows the fonts come out as the
    // binary font and not as some other encoding.
    if (font) {
      EXPECT_EQ(asset->bytes.substr(0, 4), "wOF2") << key;
    }
  }
}

// Lookup is exact and case-sensitive, with no ".." resolution and no trailing-slash trimming. Only
// "/", the empty path, and a query or fragment after a key are mapped, and they all yield the
// index page's bytes.
TEST(AssetTable, PathsResolveExactly) {
  EXPECT_FALSE(load_asset("/nope.js"));
  EXPECT_FALSE(load_asset("/INDEX.html"));
  EXPECT_FALSE(load_asset("index.html"));  // keys start with a slash
  EXPECT_FALSE(load_asset("/../index.html"));
  EXPECT_FALSE(load_asset("/index.html/"));

  const auto index = load_asset("/index.html");
  ASSERT_TRUE(index);
  for (const char* same : {"/", "", "/index.html?x=1", "/index.html#top"}) {
    auto a = load_asset(same);
    ASSERT_TRUE(a) << same;
    EXPECT_EQ(a->bytes, index->bytes) << same;
  }
}

// Extensions outside the packed set (.json, .svg) still get types, and a path with no extension
// falls back to application/octet-stream.
TEST(AssetTable, MimeTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},        {"/css/base.css", "text/css"},
      {"/js/app.js", "text/javascript"},   {"/fonts/inter-bold.woff2", "font/woff2"},
      {"/data.json", "application/json"},  {"/icon.svg", "image/svg+xml"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

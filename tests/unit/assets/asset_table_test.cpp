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

fs::path frontend_dir() {
  const char* source = std::getenv("ORVI_SOURCE_DIR");
  return fs::path(source ? source : ".") / "frontend";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(AssetTable, EveryFrontendFileDecompressesByteIdentical) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(frontend_dir())) {
    if (!e.is_regular_file()) continue;
    const std::string key = "/" + fs::relative(e.path(), frontend_dir()).generic_string();
    on_disk.insert(key);
    auto asset = load_asset(key);
    ASSERT_TRUE(asset.has_value()) << key;
    EXPECT_EQ(asset->bytes, read_file(e.path())) << key;
    EXPECT_EQ(asset->mime_type, mime_type_for(key)) << key;
  }
  ASSERT_TRUE(on_disk.count("/index.html"));
  ASSERT_TRUE(on_disk.count("/help.html"));

  std::set<std::string> packed;
  for (const auto& a : packed_assets()) packed.insert(a.path);
  EXPECT_EQ(packed, on_disk);
}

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

TEST(AssetTable, MimeTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},        {"/css/base.css", "text/css"},
      {"/js/app.js", "text/javascript"},   {"/fonts/inter-bold.woff2", "font/woff2"},
      {"/data.json", "application/json"},  {"/icon.svg", "image/svg+xml"},
      {"/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

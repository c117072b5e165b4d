#pragma once
// The page's files, packed into the binary at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvi::assets {

struct PackedAsset {
  const char* path;  // "/index.html"
  const unsigned char* data;
  std::size_t size;  // compressed size
};

// Generated at build time from frontend/.
std::span<const PackedAsset> packed_assets();

struct Asset {
  std::string bytes;
  std::string mime_type;
};

// Decompressed content of the asset at `path` ("/index.html"); nullopt for an
// unknown path. A query or fragment is ignored and "/" means "/index.html".
std::optional<Asset> load_asset(std::string_view path);

std::string mime_type_for(std::string_view path);

}  // namespace orvi::assets

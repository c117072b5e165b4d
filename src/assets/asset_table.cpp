/*
 * Finds the page's packed files by path and returns them decompressed, with a MIME type chosen
 * from the extension. load_asset drops a query or fragment, maps the root to the index page, and
 * looks for an exact path match in the table from packed_assets. It then streams that entry's
 * Brotli data through a fixed buffer into a string. mime_type_for is a plain case-sensitive lookup
 * in an extension table.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace orvi::assets {

std::string mime_type_for(std::string_view path) {
  // The last dot anywhere in the path counts, so "/a.b/c" gives "b/c" and falls through to
  // octet-stream; a path with no dot gives an empty extension.
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  struct Entry { std::string_view ext, type; };
  static constexpr Entry types[] = {
      {"html", "text/html"},        {"htm", "text/html"},          {"css", "text/css"},
      {"js", "text/javascript"},    {"mjs", "text/javascript"},    {"json", "application/json"},
      {"svg", "image/svg+xml"},     {"png", "image/png"},          {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},         {"ttf", "font/ttf"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"},
  };
  for (const auto& e : types) {
    if (e.ext == ext) return std::string(e.type);
  }
  return "application/octet-stream";
}

std::optional<Asset> load_asset(std::string_view path) {
  // "/app.js?v=2" becomes "/app.js" before the lookup.
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  auto all = packed_assets();
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const PackedAsset& a) { return path == a.path; });
  if (it == all.end()) return std::nullopt;

  Asset out;
  out.mime_type = mime_type_for(path);
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  size_t avail_in = it->size;
  const uint8_t* next_in = it->data;
  // Starting at NEEDS_MORE_OUTPUT makes the loop run at least once.
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  uint8_t buf[16384];
  // Each pass fills buf and appends only the bytes written. The loop ends on success, on an error,
  // or on NEEDS_MORE_INPUT for data that stops short, and only success returns the asset.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.bytes.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace orvi::assets

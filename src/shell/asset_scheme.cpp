/*
 * Serves the program's built-in page files to WebKit over a custom URI scheme.
 * register_asset_scheme installs handle as the scheme's callback and marks the scheme secure and
 * CORS-enabled. handle looks up the request path in the asset table and passes either the asset's
 * bytes or a plain-text 404 to respond. respond wraps the body in a memory stream, sets the status
 * and content type, and adds explicit HTTP headers before finishing the request.
 */
#include "shell/asset_scheme.hpp"

#include <string>

#include "assets/asset_table.hpp"
#include "util/logging.hpp"

namespace orvi::shell {
namespace {

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
             const std::string& mime) {
  const auto size = static_cast<gint64>(body.size());
  // The body is copied into a GBytes that the stream owns, so the string argument need not outlive
  // the request.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), body.size()), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // fetch() and XHR only see the type through real headers.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Textual types get an explicit UTF-8 charset: text/html is sent as "text/html; charset=utf-8",
  // while image/png is sent unchanged.
  const bool text = mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
  const std::string type = text ? mime + "; charset=utf-8" : mime;
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void handle(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request with no path is looked up as the root "/".
  auto asset = assets::load_asset(path ? path : "/");
  if (!asset) {
    log::get("orvi_lib::shell")->debug("no built-in asset for {}", path ? path : "");
    respond(request, 404, "Not Found", "Not Found", "text/plain");
    return;
  }
  respond(request, 200, "OK", std::move(asset->bytes), asset->mime_type);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAssetScheme, handle, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace orvi::shell

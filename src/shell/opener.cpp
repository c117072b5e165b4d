/*
 * Opens links and local paths with xdg-open, spawned asynchronously and not waited for. open_url
 * lowercases the scheme and passes only http, https, mailto and tel; open_path needs an existing
 * absolute path, which it turns into a file URI. Both end in launch, which turns a spawn failure
 * into a failed Status carrying GLib's message.
 */
#include "shell/opener.hpp"

#include <glib.h>

#include <filesystem>
#include <string>

#include "util/logging.hpp"

namespace orvi::shell {
namespace {

Status launch(const std::string& uri) {
  // The argument list goes to the handler as is; no shell is involved.
  gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(uri.c_str()), nullptr};
  GError* error = nullptr;
  // G_SPAWN_SEARCH_PATH looks xdg-open up on PATH; a non-zero exit of the handler is not seen
  // here.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
    std::string message = error->message;
    g_error_free(error);
    return fail("Failed to open " + uri + ": " + message);
  }
  log::get("orvi_lib::shell")->debug("opened {}", uri);
  return ok_status();
}

}  // namespace

Status OpenerPlugin::open_url(std::string_view url) const {
  std::string text(url);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  // Text without a scheme leaves s empty, which is then refused.
  std::string s = scheme ? scheme : "";
  g_free(scheme);
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  if (s != "http" && s != "https" && s != "mailto" && s != "tel") {
    return fail("refused: only http, https, mailto and tel links can be opened");
  }
  return launch(text);
}

Status OpenerPlugin::open_path(std::string_view path) const {
  std::filesystem::path p(path);
  if (!p.is_absolute()) return fail("Failed to open " + std::string(path) + ": not an absolute path");
  std::error_code ec;
  // The error_code overload does not throw; a failed check counts as missing.
  if (!std::filesystem::exists(p, ec)) return fail("Failed to open " + std::string(path) + ": no such file or folder");
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  if (!uri) return fail("Failed to open " + std::string(path) + ": not a valid file name");
  std::string u = uri;
  g_free(uri);
  return launch(u);
}

}  // namespace orvi::shell

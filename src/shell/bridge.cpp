/*
 * Receives one window's bridge messages, checks them, and answers each one exactly once through a
 * PageReply. on_message wraps WebKit's reply in a shared PageReply and passes the string message
 * to handle. handle parses the JSON and refuses pages that is_own_page rejects. It then either
 * forwards an "invoke" to the dispatcher, or maps the op to a ShellOperation, checks that the
 * window's label allows it, and runs it in run_operation. Dispatcher answers come back to the main
 * thread through run_on_main. Dialogs answer later through callbacks that share the reply, so the
 * promise stays open until a callback or the PageReply destructor settles it.
 */
#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "app/capability.hpp"
#include "app/dispatcher.hpp"
#include "json/writer.hpp"
#include "shell/bridge_script.hpp"
#include "shell/main_thread.hpp"
#include "shell/shell.hpp"
#include "util/excerpt.hpp"
#include "util/logging.hpp"

namespace orvi::shell {
namespace {

using Json = nlohmann::json;

// Under 1 KB once a NUL has become six characters.
constexpr std::size_t kPageMessageBytes = 1000;

// The reply takes a C string, which would end at a NUL: the page gets the
// whole message, a NUL in it written as \u0000, and never a huge one.
std::string page_message(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (c == '\0') out += "\\u0000";
    else out += c;
  }
  return bounded_message(out, kPageMessageBytes);
}

// One waiting promise in a page. Answered once, on the main thread; a reply
// dropped unanswered rejects the promise rather than leaving it pending.
class PageReply {
 public:
  // Takes its own references on the reply and the JS context, and releases them only in the
  // destructor.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PageReply() {
    // May be the last reference of a worker thread: WebKit objects are only
    // touched on the main thread.
    auto* reply = reply_;
    auto* context = context_;
    // The fields are copied out because this PageReply no longer exists when the queued lambda
    // runs on the main thread.
    const bool answered = answered_;
    run_on_main([reply, context, answered] {
      if (!answered) webkit_script_message_reply_return_error_message(reply, "no answer");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  // `json_text`: the answer as JSON text; the page parses it.
  void resolve(const std::string& json_text) {
    // answered_ makes resolve and reject one-shot: the first call wins, later calls are ignored,
    // and the destructor rejects only if neither ran.
    if (answered_) return;
    answered_ = true;
    // The answer travels as a JS string, not as a value; resolve("true") hands the page the text
    // true, which the page script's JSON.parse turns into a boolean.
    JSCValue* value = jsc_value_new_string(context_, json_text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  void reject(const std::string& message) {
    if (answered_) return;
    answered_ = true;
    // Only error text goes through page_message; resolve passes its JSON text unchanged.
    webkit_script_message_reply_return_error_message(reply_, page_message(message).c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

using ReplyPtr = std::shared_ptr<PageReply>;

// A missing key and a non-string value both give an empty string, so callers cannot tell them
// apart.
std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Malformed parts are dropped rather than refused: non-object entries are skipped, and empty or
// non-string extensions are left out. A filter left with no extensions is omitted, and without an
// "options" object the defaults are returned.
FileDialogOptions file_options(const Json& message) {
  FileDialogOptions out;
  auto it = message.find("options");
  if (it == message.end() || !it->is_object()) return out;
  const Json& o = *it;
  out.title = text_of(o, "title");
  out.default_path = text_of(o, "defaultPath");
  if (auto d = o.find("directory"); d != o.end() && d->is_boolean()) out.directory = d->get<bool>();
  if (auto f = o.find("filters"); f != o.end() && f->is_array()) {
    for (const auto& entry : *f) {
      if (!entry.is_object()) continue;
      FileFilter filter{text_of(entry, "name"), {}};
      if (auto e = entry.find("extensions"); e != entry.end() && e->is_array()) {
        for (const auto& ext : *e) {
          if (ext.is_string() && !ext.get<std::string>().empty()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      if (!filter.extensions.empty()) out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

// A missing or unknown kind keeps MessageOptions' default kind, and an empty or absent title falls
// back to the product name.
MessageOptions message_options(const Json& message, const std::string& product_name) {
  MessageOptions out;
  if (auto it = message.find("options"); it != message.end() && it->is_object()) {
    out.title = text_of(*it, "title");
    const std::string kind = text_of(*it, "kind");
    if (kind == "warning") out.kind = MessageKind::Warning;
    else if (kind == "error") out.kind = MessageKind::Error;
  }
  if (out.title.empty()) out.title = product_name;
  return out;
}

void answer_path(const ReplyPtr& reply, const std::optional<std::string>& path) {
  // A chosen path resolves as a quoted JSON string, and a cancelled dialog resolves as null.
  reply->resolve(path ? orvi::json::quote(*path) : "null");
}

void answer_status(const ReplyPtr& reply, const Status& status) {
  // A successful Status resolves with null; a failed one rejects with its error text.
  if (status) reply->resolve("null");
  else reply->reject(status.error());
}

void run_operation(ShellWindow& w, ShellOperation op, const Json& message, const ReplyPtr& reply) {
  Shell& shell = *w.shell;
  Plugins& plugins = shell.plugins();
  switch (op) {
    case ShellOperation::WindowDestroy: {
      reply->resolve("null");
      // After the answer has left; the window and its page go away with it.
      GtkWidget* window = GTK_WIDGET(g_object_ref(w.window));
      run_on_main([window] {
        gtk_widget_destroy(window);
        g_object_unref(window);
      });
      return;
    }
    case ShellOperation::WindowSetTitle:
      gtk_window_set_title(w.window, text_of(message, "title").c_str());
      reply->resolve("null");
      return;
    case ShellOperation::WindowClose:
      reply->resolve("null");
      gtk_window_close(w.window);
      return;
    case ShellOperation::DialogOpen:
      plugins.dialogs.open(w.window, file_options(message),
                           [reply](std::optional<std::string> path) { answer_path(reply, path); });
      return;
    case ShellOperation::DialogSave:
      plugins.dialogs.save(w.window, file_options(message),
                           [reply](std::optional<std::string> path) { answer_path(reply, path); });
      return;
    case ShellOperation::DialogConfirm:
    case ShellOperation::DialogAsk:
    case ShellOperation::DialogMessage: {
      // The op picks the buttons. dialog.confirm gets OK/Cancel and dialog.ask gets Yes/No, and
      // both resolve true or false. dialog.message gets only OK and always resolves null.
      const auto buttons = op == ShellOperation::DialogConfirm ? MessageButtons::OkCancel
                           : op == ShellOperation::DialogAsk   ? MessageButtons::YesNo
                                                               : MessageButtons::Ok;
      const bool is_message = op == ShellOperation::DialogMessage;
      plugins.dialogs.message(w.window, text_of(message, "message"),
                              message_options(message, shell.context().product_name), buttons,
                              [reply, is_message](bool yes) { reply->resolve(is_message ? "null" : yes ? "true" : "false"); });
      return;
    }
    case ShellOperation::OpenPath:
      answer_status(reply, plugins.opener.open_path(text_of(message, "path")));
      return;
    case ShellOperation::OpenUrl:
      answer_status(reply, plugins.opener.open_url(text_of(message, "url")));
      return;
  }
}

void handle(ShellWindow& w, const std::string& text, const ReplyPtr& reply) {
  // Parsing with exceptions off yields a discarded value on bad JSON; it is not an object, so the
  // check below rejects it.
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) {
    reply->reject("invalid bridge message");
    return;
  }
  const std::string op = message["op"].get<std::string>();

  // Only the program's own pages reach the native side at all.
  const char* uri = webkit_web_view_get_uri(w.view);
  // A view with no URI is refused as well.
  if (!uri || !is_own_page(uri, w.shell->context().dev_server_url)) {
    reply->reject("refused: the page " + std::string(uri ? uri : "") + " may not use the shell");
    return;
  }

  // The flag is function-static, so only the first bridge call of the whole process is logged,
  // across all windows.
  static bool first_call = true;
  if (first_call) {
    first_call = false;
    log::get("orvi_lib::shell")->debug("first bridge call: {}", op == "invoke" ? text_of(message, "command") : op);
  }

  if (op == "invoke") {
    const std::string command = text_of(message, "command");
    std::string args = text_of(message, "args");
    // args stays JSON text for the dispatcher; when it is missing, not a string, or empty, "{}" is
    // sent.
    if (args.empty()) args = "{}";
    w.shell->dispatcher().invoke(command, std::move(args), [reply](bool ok, std::string answer) {
      // The captured shared pointer keeps the PageReply alive until the main thread settles it,
      // whichever thread the dispatcher answers on.
      run_on_main([reply, ok, answer = std::move(answer)] {
        if (ok) reply->resolve(answer);
        else reply->reject(answer);
      });
    });
    return;
  }

  auto operation = parse_shell_operation(op);
  if (!operation) {
    reply->reject("refused: unknown shell operation " + op);
    return;
  }
  // Only shell operations are checked per label here; "invoke" returned earlier, before this
  // check.
  if (!shell_operation_allowed(w.label, *operation)) {
    reply->reject(refusal_message(w.label, op));
    return;
  }
  run_operation(w, *operation, message, reply);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // The PageReply is created before any check, so every path settles the same reply, including
  // early rejections and caught exceptions.
  auto pending = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    pending->reject("invalid bridge message");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // An exception from handle becomes a rejection carrying its message instead of escaping into the
  // GLib signal emission.
  try {
    handle(*window, message, pending);
  } catch (const std::exception& e) {
    log::get("orvi_lib::shell")->error("bridge call failed: {}", e.what());
    pending->reject(e.what());
  }
  // TRUE tells WebKit the reply is handled here, even when it is answered later.
  return TRUE;
}

}  // namespace

void connect_bridge(WebKitUserContentManager* manager, ShellWindow* window) {
  // The null world name registers the handler in the default script world. Connecting with the
  // channel as the signal detail limits on_message to messages sent to kBridgeChannel.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeChannel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), window);
}

}  // namespace orvi::shell

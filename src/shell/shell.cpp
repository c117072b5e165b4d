/*
 * Runs the GTK application whose windows each hold a WebKit view of one of the program's pages.
 * run sets up GTK, the web context and the application; the first activate builds the main window
 * and then runs the start-up hook once. Core events enter through PageEventSink, which may be fed
 * off the main loop: per event name only the newest state waits, and the sink hands states to the
 * main loop one at a time. broadcast_latest keeps the same rule per window in its lanes, and
 * deliver calls the page's event entry asynchronously, with on_delivered sending whatever state
 * arrived while a call was out. Navigation away from the program's pages is refused, and
 * destroying the main window quits the application.
 */
#include "shell/shell.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <span>

#include "app/app.hpp"
#include "app/capability.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_script.hpp"
#include "shell/context_menu.hpp"
#include "shell/main_thread.hpp"
#include "util/latest_only.hpp"
#include "util/logging.hpp"
#include "util/mutex.hpp"

namespace orvi::shell {
namespace {

auto logger() { return log::get("orvi_lib::shell"); }

// The core's events are states (the level events of every cycle): while one
// waits for the main loop, a newer one of the same name replaces it, so a
// busy main loop never builds up a queue of old levels.
class PageEventSink final : public EventSink, public std::enable_shared_from_this<PageEventSink> {
 public:
  // The shell is not owned; the sink only reaches it from jobs on the main loop.
  explicit PageEventSink(Shell* shell) : shell_(shell) {}

  // The lane for this name is found or made under the lock; when offer hands the payload back it
  // goes out now, otherwise it waits for the hand-over already in flight to pick it up.
  void emit(std::string_view event, std::string payload_json) override {
    std::optional<std::string> now = (*lanes_.lock())[std::string(event)].offer(std::move(payload_json));
    if (now) hand_over(std::string(event), std::move(*now));
  }

 private:
  // The job keeps the sink alive through shared_from_this even if the core drops it meanwhile.
  // After broadcasting it asks the lane for the newest state that came in since and sends that in
  // a new job; the chain stops when taken yields nothing.
  void hand_over(std::string event, std::string payload) {
    run_on_main([self = shared_from_this(), event = std::move(event), payload = std::move(payload)] {
      self->shell_->broadcast_latest(event, payload);
      // The lock is held only while touching the lane, never during the broadcast.
      std::optional<std::string> next = (*self->lanes_.lock())[event].taken();
      if (next) self->hand_over(event, std::move(*next));
    });
  }

  Shell* shell_;
  // One lane per event name, shared between emit and the main-loop jobs, so all access goes
  // through the mutex.
  Mutex<std::map<std::string, LatestOnly, std::less<>>> lanes_;
};

// The page's event entry, called with the event's name and its JSON text as
// arguments: nothing of the payload is ever parsed as script.
const std::string& deliver_body() {
  // Built once, on first use, and shared by every delivery.
  static const std::string body =
      std::string("window.") + kEventEntry + " && window." + kEventEntry + "(event, payload);";
  return body;
}

// GVariant strings must be valid UTF-8: valid text is copied as is, invalid bytes are replaced by
// g_utf8_make_valid, so a bad payload still reaches the page rather than failing the call.
GVariant* text_variant(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return g_variant_new_take_string(g_strndup(text.data(), text.size()));
  }
  return g_variant_new_take_string(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// One event on its way to one page. `lanes` is empty for events that are
// not states.
struct Delivery {
  // Weak, so that once the window's lanes are gone the chain of deliveries stops instead of
  // keeping them alive.
  std::weak_ptr<EventLanes> lanes;
  std::string event;
};

// Declared ahead because deliver and on_delivered call each other.
void deliver(WebKitWebView* view, Delivery* delivery, const std::string& payload);

// Completion of one page call: takes ownership of the Delivery, discards the result or error, then
// for a state event sends the next waiting state of the same name, reusing the same Delivery.
void on_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  auto* view = WEBKIT_WEB_VIEW(source);
  GError* error = nullptr;
  // A page that went away or a listener that threw: the delivery is over
  // all the same.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error)) {
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  auto lanes = delivery->lanes.lock();
  // Events sent by broadcast carry no lanes and end here.
  if (!lanes) return;
  auto lane = lanes->find(delivery->event);
  if (lane == lanes->end()) return;
  if (std::optional<std::string> next = lane->second.taken()) {
    const std::string payload = std::move(*next);
    // release hands the same Delivery on to the next call, whose on_delivered takes ownership
    // again.
    deliver(view, delivery.release(), payload);
  }
}

// The vardict gives the function body two arguments named event and payload; ownership of
// `delivery` passes to on_delivered, which runs once the call ends.
void deliver(WebKitWebView* view, Delivery* delivery, const std::string& payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", text_variant(delivery->event));
  g_variant_builder_add(&args, "{sv}", "payload", text_variant(payload));
  const std::string& body = deliver_body();
  // WebKit reads the arguments without taking them: a floating reference
  // handed over would keep every payload for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), arguments,
                                                 nullptr, nullptr, nullptr, on_delivered, delivery);
  // Only the reference sunk above is dropped here.
  g_variant_unref(arguments);
}

// With a data folder, page storage goes under <data>/webview and the cache under the user cache
// folder, then the identifier, then webview; without one WebKit's defaults are used.
WebKitWebContext* make_web_context(const App& app) {
  // Page storage lives with the program's data so it survives restarts.
  if (auto data = app.data_dir()) {
    const std::string base = (*data / "webview").string();
    const std::string cache =
        (std::filesystem::path(g_get_user_cache_dir()) / app.context().identifier / "webview").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
  }
  return webkit_web_context_new();  // WebKit's own persistent default folders
}

// Every window, native dialogs included, carries the program's icon.
void set_default_icon(std::span<const std::uint8_t, kWindowIconBytes> rgba) {
  // The pixbuf wraps the bytes without copying and has no free function, so they must outlive the
  // default icon; rowstride is four bytes per pixel for RGBA with alpha.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                             kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

// Reads the number at dot-separated position `index`: for "1.4.2" and index 1 it skips to just
// after the first dot and parses "4.2" up to the next dot, giving 4; a missing part or no digits
// gives 0, so "1.4" with index 2 gives 0.
int version_part(const std::string& version, int index) {
  int value = 0;
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = version.find('.', start);
    if (start == std::string::npos) return 0;
    ++start;
  }
  std::from_chars(version.data() + start, version.data() + version.size(), value);
  return value;
}

}  // namespace

// The sink keeps a raw pointer to this Shell, which is why the destructor clears it first.
Shell::Shell(App& app, Dispatcher& dispatcher, Plugins& plugins, ShellOptions options)
    : app_(app), dispatcher_(dispatcher), plugins_(plugins), options_(options) {
  app_.set_event_sink(std::make_shared<PageEventSink>(this));
}

// The sink is cleared before anything else so no event aimed at this Shell is accepted once
// teardown starts.
Shell::~Shell() {
  app_.set_event_sink(nullptr);
  if (menubar_) g_object_unref(menubar_);
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

const AppContext& Shell::context() const { return app_.context(); }

// The order matters: GTK must be up before the icon and the views, and the asset scheme and
// automation must be on the web context before any view uses it. A stored start-up error wins over
// the loop's exit code.
Expected<int> Shell::run() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    // An unset DISPLAY is reported as an empty name.
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  set_default_icon(context().window_icon);
  web_context_ = make_web_context(app_);
  register_asset_scheme(web_context_);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // NON_UNIQUE lets every launch run its own instance instead of handing over to one already
  // running; the loop is given no command-line arguments.
  gtk_app_ = gtk_application_new(context().identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(on_activate), this);
  const int status = g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
  if (!setup_error_.empty()) return fail(setup_error_);
  return status;
}

void Shell::on_activate(GtkApplication*, gpointer self) { static_cast<Shell*>(self)->activate(); }

// Guarded because GApplication can emit activate more than once; windows and the start-up hook
// must be set up only the first time.
void Shell::activate() {
  if (activated_) return;
  activated_ = true;
  if (context().main_window.devtools) {
    // The developer tools open from the keyboard: the pages have no menu
    // with the inspector's item.
    static const GActionEntry inspect[] = {{"inspect", on_inspect_action, nullptr, nullptr, nullptr, {}}};
    g_action_map_add_action_entries(G_ACTION_MAP(gtk_app_), inspect, G_N_ELEMENTS(inspect), this);
    const char* accels[] = {"<Primary><Shift>i", nullptr};
    gtk_application_set_accels_for_action(gtk_app_, "app.inspect", accels);
  }
  create_window(context().main_window);
  // Once, after the main window exists.
  if (auto setup = app_setup(app_, *this); !setup) {
    setup_error_ = setup.error();
    // Quitting ends g_application_run, and run then returns setup_error_.
    g_application_quit(G_APPLICATION(gtk_app_));
  }
}

// Without a development server the built-in origin prefixes the page; with one set, that server's
// URL does instead.
std::string Shell::page_uri(const std::string& page) const {
  const std::string& dev = context().dev_server_url;
  return (dev.empty() ? std::string(kBuiltinOrigin) : dev) + page;
}

// Builds the content manager first so the bridge and its script, injected in the top frame at
// document start, are in place before the page loads; the view holds its own references, which is
// why the local ones go after it is made.
ShellWindow& Shell::create_window(const WindowConfig& config) {
  auto entry = std::make_unique<ShellWindow>();
  entry->shell = this;
  entry->label = config.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Handlers get the window entry as data, which forget_window uses to disconnect them before the
  // entry is freed.
  connect_bridge(content, entry.get());
  const std::string source = bridge_script(config.label);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  decline_page_menus(content);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_javascript(settings, TRUE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            gboolean(options_.automation), nullptr));
  g_object_unref(content);
  g_object_unref(settings);

  GtkWidget* window = gtk_application_window_new(gtk_app_);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Only the minimum size is set; the zeroed rest is ignored by GDK_HINT_MIN_SIZE.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The shell draws its own menu bar, so the window's built-in one stays off.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The view is packed at the end so the menu bar, packed at the start, sits above it.
  gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  entry->window = GTK_WINDOW(window);
  entry->view = view;
  entry->box = box;
  attach_menubar(*entry);
  ShellWindow* w = entry.get();
  // The list holds unique_ptrs, so `w` stays valid until forget_window removes this entry.
  windows_.push_back(std::move(entry));

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  if (options_.automation) {
    // A driver closing a browsing context closes its window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                       gtk_widget_destroy(GTK_WIDGET(window));
                     }),
                     window);
  }

  // Loading starts before the window is shown; the view gets focus so keys go to the page first.
  webkit_web_view_load_uri(view, page_uri(config.page).c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  logger()->debug("window '{}' created", config.label);
  return *w;
}

// Only navigation actions are checked; other decision types return FALSE and get WebKit's default
// handling. A navigation to one of the program's pages passes.
gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && is_own_page(uri, static_cast<Shell*>(self)->context().dev_server_url)) return FALSE;
  // The windows only ever show the program's own pages: a dropped file or a
  // stray link must not replace the running page.
  logger()->debug("blocked navigation to {}", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit the decision was handled here, by ignoring it.
  return TRUE;
}

// Only windows created with developer tools enabled show the inspector; for others the shortcut
// does nothing.
void Shell::on_inspect_action(GSimpleAction*, GVariant*, gpointer self) {
  ShellWindow* w = static_cast<Shell*>(self)->active_window();
  if (!w || !webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w->view))) return;
  webkit_web_inspector_show(webkit_web_view_get_inspector(w->view));
  logger()->debug("developer tools of window '{}' shown", w->label);
}

// Returning TRUE keeps the window open: only the window labelled main is held, and its pages are
// told the close was requested.
gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  if (w->label != "main") return FALSE;  // every other window simply closes
  // The page decides: it may ask about unsaved changes, then destroys the window.
  w->shell->broadcast("close-requested", "null");
  return TRUE;
}

void Shell::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<ShellWindow*>(data);
  w->shell->forget_window(w);
}

// Bridge handlers bound to this entry are disconnected first so a late page message cannot reach a
// freed entry; remove_if then frees it.
void Shell::forget_window(ShellWindow* w) {
  if (w->view) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view), w);
  }
  // Computed before remove_if, which frees `w`.
  const bool main = w->label == context().main_window.label;
  logger()->debug("window '{}' destroyed", w->label);
  windows_.remove_if([w](const auto& p) { return p.get() == w; });
  // Destroying the main window ends the program, whatever else is open.
  if (main && gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
}

// Returning TRUE always keeps GTK's default handler, which tries the shortcuts before the focused
// widget, from running afterwards.
gboolean Shell::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  // The page sees keys before the menu's shortcuts: its own Ctrl+Z and the
  // editing keys of text fields win. WebKit hands back what the page left
  // unhandled, and then the shortcuts get their turn.
  GtkWindow* window = GTK_WINDOW(widget);
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  if (gtk_window_activate_key(window, event)) return TRUE;
  // Key bindings of the window itself get the last turn.
  gtk_bindings_activate_event(G_OBJECT(widget), event);
  return TRUE;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  const auto& c = shell->context();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, c.product_name.c_str());
  // "2.10.3" gives version 2, 10, 3; a part that is missing or not a number counts as 0.
  webkit_application_info_set_version(info, version_part(c.version, 0), version_part(c.version, 1),
                                      version_part(c.version, 2));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // A new session drives the window that is already there.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) {
                     // With no main window left this hands back null, and the session gets no
                     // view.
                     return static_cast<Shell*>(self)->main_view();
                   }),
                   shell);
  logger()->info("automation session started");
}

WebKitWebView* Shell::main_view() {
  auto* w = find_window(context().main_window.label);
  return w ? w->view : nullptr;
}

// A view whose URI is still null, or which shows a foreign page, gets no events.
bool Shell::shows_own_page(const ShellWindow& w) const {
  const char* uri = webkit_web_view_get_uri(w.view);
  return uri && is_own_page(uri, context().dev_server_url);
}

void Shell::broadcast(std::string_view event, const std::string& payload_json) {
  for (auto& w : windows_) {
    // No lanes: every payload goes out, none is collapsed.
    if (shows_own_page(*w)) deliver(w->view, new Delivery{{}, std::string(event)}, payload_json);
  }
}

// Each window's lane is created on first use; when offer holds a payload back, the delivery still
// out to that page picks it up from on_delivered.
void Shell::broadcast_latest(std::string_view event, const std::string& payload_json) {
  for (auto& w : windows_) {
    if (!shows_own_page(*w)) continue;
    auto lane = w->lanes->find(event);
    if (lane == w->lanes->end()) lane = w->lanes->emplace(std::string(event), LatestOnly{}).first;
    if (std::optional<std::string> now = lane->second.offer(payload_json)) {
      deliver(w->view, new Delivery{w->lanes, std::string(event)}, *now);
    }
  }
}

ShellWindow* Shell::find_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

// Falls back to the main window when the focused GTK window is not one of the shell's or there is
// none; the result is null only if the main window is gone too.
ShellWindow* Shell::active_window() {
  GtkWindow* active = gtk_app_ ? gtk_application_get_active_window(gtk_app_) : nullptr;
  for (auto& w : windows_) {
    if (w->window == active) return w.get();
  }
  return find_window(context().main_window.label);
}

}  // namespace orvi::shell

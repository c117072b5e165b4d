#pragma once
// The desktop shell: one GTK application with web-view windows, the page
// bridge, the native menu and the window events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_context.hpp"
#include "app/startup.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "shell/updater.hpp"
#include "util/latest_only.hpp"

namespace orvi {
class App;
class Dispatcher;
}  // namespace orvi

namespace orvi::shell {

// The shell's plug-ins, created in this order.
struct Plugins {
  OpenerPlugin opener;
  DialogPlugin dialogs;
  UpdaterPlugin updater;
};

struct ShellOptions {
  bool automation = false;  // let WebKitWebDriver drive the windows
};

class Shell;

// Per event name, the newest state waiting for this window's page.
using EventLanes = std::map<std::string, LatestOnly, std::less<>>;

struct ShellWindow {
  Shell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* box = nullptr;      // menu bar above the page
  GtkWidget* menubar = nullptr;
  // Shared with deliveries still out, which outlive a closed window.
  std::shared_ptr<EventLanes> lanes = std::make_shared<EventLanes>();
};

class Shell final : public ShellHooks {
 public:
  Shell(App& app, Dispatcher& dispatcher, Plugins& plugins, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the event loop on the calling thread. The exit code on a normal end;
  // an error when the shell cannot start or the start-up hook fails.
  Expected<int> run();

  // Builds the menu bar, installs it for every window and handles its items.
  Status install_menu() override;

  // Main thread only. `broadcast` delivers every payload to every page;
  // `broadcast_latest` is for states (the level events), where a page that
  // has not yet taken the last one gets only the newest next.
  void broadcast(std::string_view event, const std::string& payload_json);
  void broadcast_latest(std::string_view event, const std::string& payload_json);
  void on_menu_event(std::string_view id);
  ShellWindow* find_window(std::string_view label);
  ShellWindow* active_window();

  App& app() { return app_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  Plugins& plugins() { return plugins_; }
  const AppContext& context() const;

 private:
  void activate();
  ShellWindow& create_window(const WindowConfig& config);
  void forget_window(ShellWindow* window);
  std::string page_uri(const std::string& page) const;
  void attach_menubar(ShellWindow& w);
  void show_about();
  void execute_edit(std::string_view command);
  WebKitWebView* main_view();
  bool shows_own_page(const ShellWindow& w) const;

  static void on_activate(GtkApplication*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
  static void on_inspect_action(GSimpleAction*, GVariant*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);
  static void on_menu_action(GSimpleAction*, GVariant*, gpointer self);
  static void on_edit_action(GSimpleAction*, GVariant*, gpointer self);
  static void on_about_action(GSimpleAction*, GVariant*, gpointer self);

  App& app_;
  Dispatcher& dispatcher_;
  Plugins& plugins_;
  ShellOptions options_;
  GtkApplication* gtk_app_ = nullptr;
  GMenuModel* menubar_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::list<std::unique_ptr<ShellWindow>> windows_;
  bool activated_ = false;
  std::string setup_error_;
};

}  // namespace orvi::shell

// The native menu bar, its items and what choosing one does.
#include <array>
#include <string>

#include "app/about.hpp"
#include "app/app_context.hpp"
#include "json/writer.hpp"
#include "shell/shell.hpp"
#include "util/logging.hpp"

namespace orvi::shell {
namespace {

// A menu entry: the label shown, the id sent as the action's string target, and the accelerator
// bound to that exact action and target.
struct Item {
  const char* label;
  const char* id;
  const char* accel;  // GTK accelerator; <Primary> is Ctrl here
};

// Items with an id reach on_menu_event.
constexpr Item kHelp{"ORVI Help", "help", "<Primary>question"};
// Quit has no handling of its own here: on_menu_event passes its id to the pages like any id other
// than help.
constexpr Item kQuit{"Quit ORVI", "quit", "<Primary>q"};
// The File arrays all target app.menu, so their ids reach the pages through on_menu_event.
constexpr std::array kFileOpen{Item{"New Show", "new_show", "<Primary>n"}, Item{"Open...", "open_show", "<Primary>o"}};
constexpr std::array kFileSave{Item{"Save", "save_show", "<Primary>s"},
                               Item{"Save As...", "save_show_as", "<Primary><Shift>s"}};

// The editing items act on the page of the focused window.
constexpr std::array kEditHistory{Item{"Undo", "undo", "<Primary>z"}, Item{"Redo", "redo", "<Primary>y"}};
// These ids are the command names execute_edit maps onto WebKit editing commands; an id added here
// with no matching case there does nothing when chosen.
constexpr std::array kEditClipboard{Item{"Cu_t", "cut", "<Primary>x"}, Item{"_Copy", "copy", "<Primary>c"},
                                    Item{"_Paste", "paste", "<Primary>v"},
                                    Item{"Select _All", "select-all", "<Primary>a"}};

// Creates one item that fires `action` with the item's id as its string target, appends it to
// `section`, and binds the item's accelerator to that same action and target.
void append(GtkApplication* app, GMenu* section, const Item& item, const char* action) {
  GMenuItem* entry = g_menu_item_new(item.label, nullptr);
  g_menu_item_set_action_and_target_value(entry, action, g_variant_new_string(item.id));
  g_menu_append_item(section, entry);
  // g_menu_append_item copies the item's attributes, so the local reference can go at once.
  g_object_unref(entry);
  // The accelerator is bound to the detailed name, action plus target: kQuit gives app.menu::quit,
  // so Ctrl+Q fires exactly what choosing the item fires.
  const std::string detailed = std::string(action) + "::" + item.id;
  // GTK expects a null-terminated list of accelerators.
  const char* accels[] = {item.accel, nullptr};
  gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
}

// Builds a new section holding the items in array order; the caller owns the returned reference,
// which add_section consumes.
template <std::size_t N>
GMenu* section_of(GtkApplication* app, const std::array<Item, N>& items, const char* action) {
  GMenu* section = g_menu_new();
  for (const auto& item : items) append(app, section, item, action);
  return section;
}

// Separators are sections in a GMenu.
void add_section(GMenu* menu, GMenu* section) {
  // The parent menu holds its own reference to the section, so the caller's reference is dropped
  // here and the section must not be used afterwards.
  g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
  g_object_unref(section);
}

}  // namespace

// Needs the running GtkApplication, so it fails before run has created it; calling it again
// rebuilds the whole bar and replaces the old one in every window.
Status Shell::install_menu() {
  if (!gtk_app_) return fail("the application is not running");

  static const GActionEntry actions[] = {
      {"menu", on_menu_action, "s", nullptr, nullptr, {}},
      {"edit", on_edit_action, "s", nullptr, nullptr, {}},
      {"about", on_about_action, nullptr, nullptr, nullptr, {}},
  };
  // `this` is the user data of all three actions, so the Shell must outlive them; menu and edit
  // take the item id as their "s" parameter, about takes none.
  g_action_map_add_action_entries(G_ACTION_MAP(gtk_app_), actions, G_N_ELEMENTS(actions), this);

  GMenu* orvi = g_menu_new();
  GMenu* about = g_menu_new();
  // The About item's label is the same title the About box shows.
  const std::string about_label = about_info(context()).title;
  g_menu_append(about, about_label.c_str(), "app.about");
  add_section(orvi, about);
  GMenu* help = g_menu_new();
  append(gtk_app_, help, kHelp, "app.menu");
  add_section(orvi, help);
  GMenu* quit = g_menu_new();
  append(gtk_app_, quit, kQuit, "app.menu");
  add_section(orvi, quit);

  GMenu* file = g_menu_new();
  add_section(file, section_of(gtk_app_, kFileOpen, "app.menu"));
  add_section(file, section_of(gtk_app_, kFileSave, "app.menu"));

  GMenu* edit = g_menu_new();
  add_section(edit, section_of(gtk_app_, kEditHistory, "app.edit"));
  add_section(edit, section_of(gtk_app_, kEditClipboard, "app.edit"));

  GMenu* bar = g_menu_new();
  g_menu_append_submenu(bar, "ORVI", G_MENU_MODEL(orvi));
  g_menu_append_submenu(bar, "File", G_MENU_MODEL(file));
  g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit));
  // Each submenu is now held by bar, so the local references go.
  g_object_unref(orvi);
  g_object_unref(file);
  g_object_unref(edit);

  // Replaces any menu bar installed before, in every window; windows opened
  // later get it too.
  if (menubar_) g_object_unref(menubar_);
  // menubar_ takes over bar's creation reference; windows build their own widgets from this one
  // model.
  menubar_ = G_MENU_MODEL(bar);
  for (auto& w : windows_) attach_menubar(*w);
  return ok_status();
}

// Drops the window's old bar widget, if any, then builds a new one from menubar_; with no model
// installed the window ends up with no bar.
void Shell::attach_menubar(ShellWindow& w) {
  if (w.menubar) gtk_widget_destroy(w.menubar);
  w.menubar = nullptr;
  if (!menubar_) return;
  w.menubar = gtk_menu_bar_new_from_model(menubar_);
  gtk_box_pack_start(GTK_BOX(w.box), w.menubar, FALSE, FALSE, 0);
  // The page view is packed at the end; moving the bar to position 0 keeps it above the view
  // whatever else the box holds.
  gtk_box_reorder_child(GTK_BOX(w.box), w.menubar, 0);
  gtk_widget_show_all(w.menubar);
}

void Shell::on_menu_action(GSimpleAction*, GVariant* parameter, gpointer self) {
  // The parameter is the chosen item's id; the action's "s" type guarantees it is a string.
  static_cast<Shell*>(self)->on_menu_event(g_variant_get_string(parameter, nullptr));
}

void Shell::on_edit_action(GSimpleAction*, GVariant* parameter, gpointer self) {
  static_cast<Shell*>(self)->execute_edit(g_variant_get_string(parameter, nullptr));
}

void Shell::on_about_action(GSimpleAction*, GVariant*, gpointer self) { static_cast<Shell*>(self)->show_about(); }

// Help is handled natively: an open window labelled help is raised, otherwise one is created, so
// repeated choices never open a second one.
void Shell::on_menu_event(std::string_view id) {
  if (id == "help") {
    if (ShellWindow* help = find_window("help")) {
      gtk_window_present(help->window);
    } else {
      create_window(help_window_config());
    }
    return;
  }
  // Every other id, quit included, goes to each window showing its own page as a menu-event with
  // the id quoted as JSON: save_show arrives as "save_show".
  broadcast("menu-event", json::quote(id));
}

// Runs the matching WebKit editing command in the active window's view, which falls back to the
// main window; with no window, or an id outside the six known ones, nothing happens.
void Shell::execute_edit(std::string_view command) {
  ShellWindow* w = active_window();
  if (!w) return;
  const char* name = command == "undo"         ? WEBKIT_EDITING_COMMAND_UNDO
                     : command == "redo"       ? WEBKIT_EDITING_COMMAND_REDO
                     : command == "cut"        ? WEBKIT_EDITING_COMMAND_CUT
                     : command == "copy"       ? WEBKIT_EDITING_COMMAND_COPY
                     : command == "paste"      ? WEBKIT_EDITING_COMMAND_PASTE
                     : command == "select-all" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                                               : nullptr;
  if (name) webkit_web_view_execute_editing_command(w->view, name);
}

void Shell::show_about() {
  // Static, so it is shared by every call: it points at the open About box, or is null when there
  // is none.
  static GtkWidget* open = nullptr;  // one About box at a time
  if (open) {
    gtk_window_present(GTK_WINDOW(open));
    return;
  }
  const AboutInfo info = about_info(context());
  ShellWindow* parent = active_window();
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), info.title.c_str());
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), info.name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), info.version.c_str());
  gtk_about_dialog_set_comments(GTK_ABOUT_DIALOG(dialog), info.comment.c_str());
  gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(dialog), nullptr);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent->window);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  // Resetting `open` on destroy, after a response or with the parent, lets the next call build a
  // fresh box.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { open = nullptr; }), nullptr);
  open = dialog;
  gtk_widget_show(dialog);
}

}  // namespace orvi::shell

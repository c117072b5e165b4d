#include "shell/dialogs.hpp"

#include <filesystem>

#include "util/save_name.hpp"

namespace orvi::shell {
namespace {

// Which of the page's filters a GTK filter stands for: its index + 1.
constexpr const char* kFilterIndex = "orvi-filter-index";

// "orvi" -> "*.[oO][rR][vV][iI]": file names match whatever their letter case.
std::string pattern_for(const std::string& extension) {
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const FileFilter& f = filters[i];
    GtkFileFilter* filter = gtk_file_filter_new();
    g_object_set_data(G_OBJECT(filter), kFilterIndex, GSIZE_TO_POINTER(i + 1));
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      if (ext == "*") gtk_file_filter_add_pattern(filter, "*");
      else gtk_file_filter_add_pattern(filter, pattern_for(ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The extensions of the filter the user has chosen; none without filters.
std::vector<std::string> chosen_extensions(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  if (!filter) return {};
  const gsize index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(filter), kFilterIndex));
  if (index == 0 || index > filters.size()) return {};
  return filters[index - 1].extensions;
}

void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool saving) {
  if (default_path.empty()) return;
  namespace fs = std::filesystem;
  fs::path p(default_path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (saving) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (fs::exists(p, ec)) {
    gtk_file_chooser_select_filename(chooser, p.c_str());
  }
}

// A dialog is hidden at its answer and destroyed once the main loop is idle:
// the file chooser still has work queued from the key that answered it, and
// destroying it under that work trips GTK. Escape and the window manager's
// close only answer; they do not destroy the dialog themselves.
void prepare_dismissal(GtkWidget* dialog) { g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr); }

void dismiss(GtkWidget* dialog) {
  gtk_widget_hide(dialog);
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer w) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(w));
        g_object_unref(w);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog), nullptr);
}

struct PathJob {
  DialogPlugin::PathAnswer answer;
  std::vector<FileFilter> filters;
  GtkWidget* chooser = nullptr;
  // Saving over a file: the question and the file it asks about.
  GtkWidget* replace_question = nullptr;
  std::string replacing;
};

void finish(PathJob* job, std::optional<std::string> path) {
  if (job->replace_question) {
    dismiss(job->replace_question);
    job->replace_question = nullptr;
  }
  auto answer = std::move(job->answer);
  job->answer = nullptr;
  dismiss(job->chooser);
  if (answer) answer(std::move(path));
}

// GTK's own question before a file is replaced, in its words and its
// translations, about the file that will really be written: GTK's check
// only sees the name as typed, before the filter's extension is added.
// Cancel goes back to the file dialog, as GTK's does.
void ask_before_replacing(PathJob* job, const std::string& path) {
  constexpr const char* gtk = "gtk30";
  namespace fs = std::filesystem;
  gchar* file = g_filename_display_basename(path.c_str());
  gchar* folder = g_filename_display_basename(fs::path(path).parent_path().c_str());
  GtkWidget* question = gtk_message_dialog_new(
      GTK_WINDOW(job->chooser), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
      g_dgettext(gtk, "A file named \u201c%s\u201d already exists.  Do you want to replace it?"), file);
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(question),
      g_dgettext(gtk, "The file already exists in \u201c%s\u201d.  Replacing it will overwrite its contents."),
      folder);
  g_free(file);
  g_free(folder);
  gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext(gtk, "_Cancel"), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(question), g_dgettext(gtk, "_Replace"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  if (gtk_window_has_group(GTK_WINDOW(job->chooser))) {
    gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(job->chooser)), GTK_WINDOW(question));
  }
  job->replace_question = question;
  job->replacing = path;

  // Destroyed with its file dialog, and so before the job; Escape and the
  // window manager's close answer Cancel.
  prepare_dismissal(question);
  g_signal_connect(question, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* job = static_cast<PathJob*>(data);
                     if (job->replace_question != GTK_WIDGET(d)) return;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       finish(job, job->replacing);
                       return;
                     }
                     dismiss(GTK_WIDGET(d));
                     job->replace_question = nullptr;
                     gtk_window_present(GTK_WINDOW(job->chooser));
                   }),
                   job);
  gtk_widget_show(question);
}

// The file a save answers: the name as typed, with the chosen filter's
// extension when it has none. False while the dialog stays open: it asks
// before replacing a file, and goes into a folder of that name.
bool settle_save_path(PathJob* job, std::string& path) {
  auto* chooser = GTK_FILE_CHOOSER(job->chooser);
  path = with_filter_extension(path, chosen_extensions(chooser, job->filters));
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  if (fs::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    gtk_file_chooser_set_current_name(chooser, "");
    return false;
  }
  ask_before_replacing(job, path);
  return false;
}

void run_file_dialog(GtkWindow* parent, const FileDialogOptions& options, GtkFileChooserAction action,
                     const char* accept, DialogPlugin::PathAnswer answer) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.empty() ? nullptr : options.title.c_str(), parent,
                                                  action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // Saving asks before replacing a file itself (settle_save_path), about
  // the name with its extension, so GTK's own question stays off.
  if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, saving);

  prepare_dismissal(dialog);
  auto* job = new PathJob;
  job->answer = std::move(answer);
  if (saving) job->filters = options.filters;
  job->chooser = dialog;
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* job = static_cast<PathJob*>(data);
        std::optional<std::string> path;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = name;
            g_free(name);
          }
          const bool save = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(d)) == GTK_FILE_CHOOSER_ACTION_SAVE;
          if (path && save && !settle_save_path(job, *path)) return;
        }
        finish(job, std::move(path));
      }),
      job,
      +[](gpointer data, GClosure*) {
        // Destroyed without a response (its window went away): answer "nothing".
        auto* job = static_cast<PathJob*>(data);
        if (job->answer) job->answer(std::nullopt);
        delete job;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

struct ChoiceJob {
  DialogPlugin::ChoiceAnswer answer;
  MessageButtons buttons;
};

}  // namespace

void DialogPlugin::open(GtkWindow* parent, const FileDialogOptions& options, PathAnswer answer) const {
  run_file_dialog(parent, options,
                  options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
                  std::move(answer));
}

void DialogPlugin::save(GtkWindow* parent, const FileDialogOptions& options, PathAnswer answer) const {
  run_file_dialog(parent, options, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", std::move(answer));
}

void DialogPlugin::message(GtkWindow* parent, const std::string& text, const MessageOptions& options,
                           MessageButtons buttons, ChoiceAnswer answer) const {
  GtkMessageType type = options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                        : options.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                                                             : GTK_MESSAGE_INFO;
  if (buttons != MessageButtons::Ok && options.kind == MessageKind::Info) type = GTK_MESSAGE_QUESTION;
  // The text is shown as plain text, never as markup.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  switch (buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
      break;
  }
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());

  prepare_dismissal(dialog);
  auto* job = new ChoiceJob{std::move(answer), buttons};
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* job = static_cast<ChoiceJob*>(data);
        const bool yes = job->buttons == MessageButtons::Ok || response == GTK_RESPONSE_OK ||
                         response == GTK_RESPONSE_YES;
        auto answer = std::move(job->answer);
        job->answer = nullptr;
        dismiss(GTK_WIDGET(d));
        if (answer) answer(yes);
      }),
      job,
      +[](gpointer data, GClosure*) {
        auto* job = static_cast<ChoiceJob*>(data);
        if (job->answer) job->answer(job->buttons == MessageButtons::Ok);
        delete job;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace orvi::shell

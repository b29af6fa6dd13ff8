// The folder picker without a window, and the default-application launcher. GTK may only be
// used from the thread that initialised it, so dialogs run on one GTK thread that this file
// starts on first use and stops at exit.
#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "shell/gtk/gtk_toolkit.h"

namespace lm::gtk {

namespace {

struct PickRequest {
  std::string title;
  std::optional<std::string> folder;
  std::promise<std::optional<std::string>> answer;
};

// What the GTK thread's loop alone touches: the dialogs on screen, and whether the program
// has ended them.
struct Pickers {
  std::vector<std::pair<GtkFileChooserNative*, std::unique_ptr<PickRequest>>> open;
  bool ended = false;
};

Pickers& pickers();

void finish(GtkFileChooserNative* dialog, std::optional<std::string> chosen) {
  auto& open = pickers().open;
  const auto it = std::find_if(open.begin(), open.end(), [dialog](const auto& p) { return p.first == dialog; });
  if (it == open.end()) return;
  // Out of the list first: whatever hiding the dialog sets off finds it answered already.
  const std::unique_ptr<PickRequest> request = std::move(it->second);
  open.erase(it);
  request->answer.set_value(std::move(chosen));
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer) {
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  finish(GTK_FILE_CHOOSER_NATIVE(dialog), std::move(chosen));
}

gboolean show_picker(gpointer data) {
  std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  if (pickers().ended) {
    request->answer.set_value(std::nullopt);
    return G_SOURCE_REMOVE;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request->title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (request->folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->folder->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  pickers().open.emplace_back(dialog, std::move(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

gboolean end_all(gpointer) {
  pickers().ended = true;
  while (!pickers().open.empty()) finish(pickers().open.back().first, std::nullopt);
  return G_SOURCE_REMOVE;
}

// The GTK thread: initialises GTK once and runs its main loop until the program ends.
class GtkThread {
 public:
  ~GtkThread() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    if (loop_) g_main_loop_quit(loop_);
    lock.unlock();
    thread_.join();
  }

  bool started() {
    std::lock_guard lock(mutex_);
    return state_ == State::Running;
  }

  // False when GTK cannot be initialised (for instance, the display went away).
  bool ensure_running() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { run(); });
      started_.wait(lock, [this] { return state_ != State::Starting; });
    }
    return state_ == State::Running;
  }

  Pickers& pickers() { return pickers_; }

 private:
  enum class State { Starting, Running, Failed };

  void run() {
    const bool ok = gtk_init_check(nullptr, nullptr);
    GMainLoop* loop = ok ? g_main_loop_new(nullptr, FALSE) : nullptr;
    {
      std::lock_guard lock(mutex_);
      loop_ = loop;
      state_ = ok ? State::Running : State::Failed;
    }
    started_.notify_all();
    if (!loop) return;
    g_main_loop_run(loop);
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
    g_main_loop_unref(loop);
  }

  std::mutex mutex_;
  std::condition_variable started_;
  State state_ = State::Starting;  // guarded by mutex_
  GMainLoop* loop_ = nullptr;      // guarded by mutex_
  Pickers pickers_;  // GTK thread only; outlives the thread, which the destructor joins
  std::thread thread_;
};

GtkThread& gtk_thread() {
  static GtkThread thread;
  return thread;
}

Pickers& pickers() { return gtk_thread().pickers(); }

}  // namespace

std::optional<std::string> pick_folder(const std::string& title, const std::optional<std::string>& folder) {
  if (!gtk_thread().ensure_running()) return std::nullopt;
  auto* request = new PickRequest{title, folder, {}};
  auto answer = request->answer.get_future();
  g_idle_add(show_picker, request);  // always dispatched by the GTK thread's loop
  return answer.get();
}

void end_pickers() {
  // Queued behind every picker already asked for, so those are shown and then ended.
  if (gtk_thread().started()) g_idle_add(end_all, nullptr);
}

bool launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return launched;
}

}  // namespace lm::gtk

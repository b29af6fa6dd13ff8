// The folder picker. GTK may only be used from the thread that initialised it, so dialogs
// run on one GTK thread that this file starts on first use and stops at exit.
#include "shell/desktop.h"

#include <sys/stat.h>

#include "core/text.h"
#include "platform/platform.h"

#ifdef LUMERRA_HAVE_WEBKIT
#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#endif

namespace lm {

// Blank input is only detected by trimming; the path that is tested and returned keeps its spaces.
std::optional<std::string> picker_starting_folder(const std::optional<std::string>& initial) {
  if (!initial || trim(*initial).empty()) return std::nullopt;
  std::string path = *initial;
  // The escaped literal is four characters long, so "\\?\/srv/clips" becomes "/srv/clips".
  if (starts_with(path, "\\\\?\\")) path.erase(0, 4);
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is accepted; a failed call counts as no
  // folder.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return path;
}

namespace {

#ifdef LUMERRA_HAVE_WEBKIT

// One pending pick. pick_folder allocates it, show_picker passes it on as raw signal data, and
// on_response deletes it after answering.
struct PickRequest {
  std::string title;
  std::optional<std::string> folder;
  std::promise<std::optional<std::string>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<PickRequest*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // A null name, as for a choice without a local path, leaves the answer empty, just like a
    // cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  g_object_unref(dialog);
  // Wakes the caller blocked in pick_folder. The result lives in the state shared with its future,
  // so the request can be deleted straight after.
  request->answer.set_value(std::move(chosen));
  delete request;
}

gboolean show_picker(gpointer data) {
  auto* request = static_cast<PickRequest*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request->title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (request->folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), request->folder->c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Removing the idle source makes this run once per request; the dialog stays open and answers
  // later through its signal.
  return G_SOURCE_REMOVE;
}

// The GTK thread: initialises GTK once and runs its main loop until the program ends.
class GtkThread {
 public:
  ~GtkThread() {
    // The lock is released before the join because run() takes the same mutex once its loop
    // returns; holding it here would deadlock.
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    if (loop_) g_main_loop_quit(loop_);
    lock.unlock();
    thread_.join();
  }

  // False when GTK cannot be initialised (for instance, the display went away).
  bool ensure_running() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) {
      thread_ = std::thread([this] { run(); });
      // Waiting releases the mutex so run() can publish its state. After a failed start thread_
      // stays joinable, so later calls return false without trying again.
      started_.wait(lock, [this] { return state_ != State::Starting; });
    }
    return state_ == State::Running;
  }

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
    // Clearing loop_ under the lock before the unref keeps the destructor from quitting a loop
    // that has been freed.
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
    g_main_loop_unref(loop);
  }

  std::mutex mutex_;
  std::condition_variable started_;
  State state_ = State::Starting;  // guarded by mutex_
  GMainLoop* loop_ = nullptr;      // guarded by mutex_
  std::thread thread_;
};

GtkThread& gtk_thread() {
  static GtkThread thread;
  return thread;
}

#endif

}  // namespace

bool launch_default_for_uri(const std::string& uri) {
#ifdef LUMERRA_HAVE_WEBKIT
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return launched;
#else
  return platform::launch_detached("xdg-open", {uri}).has_value();
#endif
}

std::optional<std::string> pick_folder(const std::string& title,
                                       const std::optional<std::string>& initial) {
  const auto folder = picker_starting_folder(initial);
#ifdef LUMERRA_HAVE_WEBKIT
  if (!platform::display_available() || !gtk_thread().ensure_running()) return std::nullopt;
  auto* request = new PickRequest{title, folder, {}};
  // The future is taken before queueing, since the GTK thread may answer and delete the request at
  // any moment afterwards.
  auto answer = request->answer.get_future();
  g_idle_add(show_picker, request);  // always dispatched by the GTK thread's loop
  return answer.get();
#else
  (void)title;
  (void)folder;
  return std::nullopt;
#endif
}

}  // namespace lm

// The folder picker without a window, and the default-application launcher. GTK may only be
// used from the thread that initialised it, so dialogs run on one GTK thread that this file
// starts on first use and stops at exit.
#include <gtk/gtk.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/gtk/folder_choosers.h"
#include "shell/gtk/gtk_toolkit.h"

namespace lm::gtk {

namespace {

struct PickRequest {
  std::string title;
  std::optional<std::string> folder;
  std::shared_ptr<std::promise<std::optional<std::string>>> answer;
};

// What the GTK thread's loop alone touches: the choosers on screen.
struct Pickers {
  FolderChoosers choosers;
};

Pickers& pickers();

gboolean show_picker(gpointer data) {
  const std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  pickers().choosers.show(request->title, request->folder, [answer = request->answer](std::optional<std::string> chosen) {
    answer->set_value(std::move(chosen));
  });
  return G_SOURCE_REMOVE;
}

// Ends every picker, then the loop, so the thread can be joined.
gboolean end_all_and_quit(gpointer loop) {
  pickers().choosers.end_all();
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// The GTK thread: initialises GTK once and runs its main loop until the program ends.
class GtkThread {
 public:
  ~GtkThread() { stop(); }

  // Ends every picker and the thread, and waits for it: the program is ending, and the
  // toolkit's libraries free their data at exit, which must not happen under a running
  // dialog. Later pickers answer nothing.
  void stop() {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    if (!thread_.joinable()) return;
    // Queued behind every picker already asked for, so those are shown and then ended.
    if (loop_) g_idle_add(end_all_and_quit, loop_);
    lock.unlock();
    thread_.join();
  }

  // Queues a picker on the GTK thread; false when GTK cannot start or the thread was stopped.
  bool queue(PickRequest* request) {
    if (!ensure_running()) return false;
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    g_idle_add(show_picker, request);  // always dispatched by the GTK thread's loop
    return true;
  }

  // False when GTK cannot be initialised (for instance, the display went away).
  bool ensure_running() {
    std::unique_lock lock(mutex_);
    if (stopped_) return false;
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
  bool stopped_ = false;           // guarded by mutex_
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
  auto* request = new PickRequest{title, folder, std::make_shared<std::promise<std::optional<std::string>>>()};
  auto answer = request->answer->get_future();
  if (!gtk_thread().queue(request)) {
    delete request;
    return std::nullopt;
  }
  return answer.get();
}

void end_pickers() { gtk_thread().stop(); }

bool launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return launched;
}

}  // namespace lm::gtk

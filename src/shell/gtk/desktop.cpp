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

// What the GTK thread's loop alone touches: the choosers on screen, and whether the program
// has ended them.
struct Pickers {
  FolderChoosers choosers;
  bool ended = false;
};

Pickers& pickers();

gboolean show_picker(gpointer data) {
  const std::unique_ptr<PickRequest> request(static_cast<PickRequest*>(data));
  if (pickers().ended) {
    request->answer->set_value(std::nullopt);
    return G_SOURCE_REMOVE;
  }
  pickers().choosers.show(request->title, request->folder, [answer = request->answer](std::optional<std::string> chosen) {
    answer->set_value(std::move(chosen));
  });
  return G_SOURCE_REMOVE;
}

gboolean end_all(gpointer) {
  pickers().ended = true;
  pickers().choosers.end_all();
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
  auto* request = new PickRequest{title, folder, std::make_shared<std::promise<std::optional<std::string>>>()};
  auto answer = request->answer->get_future();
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

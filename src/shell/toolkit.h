#pragma once
// The boundary between the program and its window toolkit module (GTK 3 and WebKitGTK on
// Linux, built as lumerra-gtk.so beside the executable). Mapping those libraries costs tens of
// megabytes the moment the program starts, so only the window mode and the desktop commands
// that need the toolkit load the module; the headless modes never map it.
//
// Both sides are built together by one compiler, so the boundary passes standard C++ types
// and calls through virtual functions; the module exports one C entry point and resolves no
// symbol of the program. Rename the entry point whenever anything in this file changes, so a
// stale module is refused instead of misread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lm::toolkit {

inline constexpr const char* kModuleFile = "lumerra-gtk.so";
inline constexpr const char* kEntryPoint = "lumerra_toolkit_v1";

struct Frame {
  std::string title;
  int width = 1340;  // inner size, logical pixels
  int height = 860;
  int min_width = 1100;
  int min_height = 700;
};

// A compiled-in page file as the window serves it.
struct PageFile {
  std::string_view bytes;  // lives as long as the program
  std::string content_type;
};

// What the window asks of the program; called on the toolkit's main thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // A text the page posted to the "lumerra" message handler.
  virtual void on_page_message(const std::string& text) = 0;
  // The first page load has finished.
  virtual void on_first_load() = 0;
  // True for the only addresses the window may show.
  virtual bool is_page_address(std::string_view uri) = 0;
  // The page file at a path under the page scheme ("index.html"), or nothing.
  virtual std::optional<PageFile> find_page_file(std::string_view path) = 0;
};

// One top-level window showing the page from the "lumerra" scheme.
// open(), run(), evaluate(), show_picker() and close() are main-thread only; the rest are
// safe from any thread.
class NativeWindow {
 public:
  using PickAnswer = std::function<void(std::optional<std::string>)>;

  virtual ~NativeWindow() = default;
  // Initialises the toolkit and shows the window with the page loading; false when the
  // toolkit cannot start (no display). The host must outlive close().
  virtual bool open(const Frame& frame, WindowHost& host) = 0;
  // The main loop, until the window is closed, quit() is called, or SIGINT/SIGTERM arrives.
  virtual void run() = 0;
  // Queues the closure for the main thread, in order; false (and dropped) after close().
  virtual bool post(std::function<void()> task) = 0;
  virtual void evaluate(const std::string& script) = 0;
  virtual void quit() = 0;
  virtual void quit_after(std::chrono::milliseconds delay) = 0;
  // Closes the window as its title bar's close button does.
  virtual void request_close() = 0;
  // The system folder picker, answered once: the chosen folder, or nothing on cancel, without
  // a window, or when the window is destroyed first.
  virtual void show_picker(const std::string& title, const std::optional<std::string>& folder,
                           PickAnswer answer) = 0;
  // Destroys the window, answers open pickers with nothing, runs what is still posted and
  // takes nothing more. Idempotent.
  virtual void close() = 0;
};

// What the module offers; the object lives as long as the program.
class Toolkit {
 public:
  virtual std::shared_ptr<NativeWindow> new_window() const = 0;
  // The folder picker without a window (the loopback bridge); blocks the calling thread until
  // answered. Nothing on cancel or when the toolkit cannot start.
  virtual std::optional<std::string> pick_folder(const std::string& title,
                                                 const std::optional<std::string>& folder) const = 0;
  // The program is ending: every windowless picker closes and answers nothing, and later ones
  // answer nothing at once. Returns without waiting.
  virtual void end_pickers() const = 0;
  // Opens a URI with the desktop's default application; false when none could be started.
  virtual bool launch_default_for_uri(const std::string& uri) const = 0;

 protected:
  ~Toolkit() = default;
};

using EntryPoint = const Toolkit* (*)();

}  // namespace lm::toolkit

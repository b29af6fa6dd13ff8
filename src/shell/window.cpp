// The program's side of the native window: the page's messages become commands, answers and
// events become scripts. The toolkit module draws the window and runs its main loop.
#include "shell/window.h"

#include <future>
#include <thread>

#include "core/text.h"
#include "platform/platform.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/desktop.h"
#include "shell/page_channel.h"
#include "shell/toolkit_loader.h"

namespace lm {

namespace {

// Why the toolkit could not start; gtk_init_check itself gives no reason.
std::string display_failure() {
  // An empty variable counts as unset; with both set, the Wayland one is named.
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (auto value = platform::env(name); value && !value->empty())
      return "无法打开显示 " + lossy_utf8(*value);
  }
  return "没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置）";
}

}  // namespace

struct Window::Impl final : toolkit::WindowHost {
  // Set once by open(), before the main loop delivers anything.
  std::shared_ptr<toolkit::NativeWindow> native;
  CommandRunner* runner = nullptr;
  std::string after_load_script;
  // The constructing thread's id, which pick_folder() compares with its caller's.
  std::thread::id main_thread = std::this_thread::get_id();

  void on_page_message(const std::string& text) override {
    auto call = read_page_call(text);
    if (!call) {
      // Already on the main thread, so the refusal is evaluated directly. Without an id the page
      // could not match a reply, and the message is dropped.
      if (call.error().id) native->evaluate(reply_script(*call.error().id, fail(call.error().text)));
      return;
    }
    // Weak, so a command that finishes after the window is gone drops its answer instead of
    // keeping the window alive.
    std::weak_ptr<toolkit::NativeWindow> weak = native;
    runner->submit(call->name, std::move(call->args), [weak, id = call->id](Outcome outcome) {
      if (auto window = weak.lock()) {
        auto script = reply_script(id, outcome.answer);
        // evaluate() is main-thread only, so the finished script is posted. The raw pointer holds
        // because the window's own queue carries the closure, and close() runs what is still
        // posted.
        window->post([w = window.get(), script = std::move(script)] { w->evaluate(script); });
      }
    });
  }

  void on_first_load() override {
    if (!after_load_script.empty()) native->evaluate(after_load_script);
  }

  bool is_page_address(std::string_view uri) override { return lm::is_page_address(uri); }

  std::optional<toolkit::PageFile> find_page_file(std::string_view path) override {
    const Asset* asset = find_ui_asset(path);
    if (!asset) return std::nullopt;
    // The page file only views the asset's bytes; nothing is copied.
    return toolkit::PageFile{asset->bytes, asset_content_type(std::string(asset->path))};
  }
};

Window::Window() : impl_(std::make_unique<Impl>()) {}

Window::~Window() { close(); }

Status Window::open(const WindowOptions& options, CommandRunner& runner) {
  auto kit = window_toolkit();
  if (!kit) return fail(kit.error());
  // The runner and script are in place before the native window receives this host.
  impl_->runner = &runner;
  impl_->after_load_script = options.after_load_script;
  auto native = (*kit)->new_window();
  if (!native->open(options.frame, *impl_)) return fail(display_failure());
  // Stored only after a successful open, so after a failure native stays null and run(), post(),
  // emit() and the others do nothing.
  impl_->native = std::move(native);
  return {};
}

void Window::run() {
  if (impl_->native) impl_->native->run();
}

void Window::quit() {
  if (impl_->native) impl_->native->quit();
}

void Window::quit_after(std::chrono::milliseconds delay) {
  if (impl_->native) impl_->native->quit_after(delay);
}

void Window::request_close() {
  if (impl_->native) impl_->native->request_close();
}

void Window::close() {
  // The pointer is kept after closing, so other threads can still read it; the closed window then
  // refuses their posts.
  if (impl_->native) impl_->native->close();
}

void Window::post(std::function<void()> task) {
  if (impl_->native) impl_->native->post(std::move(task));
}

void Window::emit(const std::string& name, const OJson& payload) noexcept {
  if (!impl_->native) return;
  // Building or queuing the script can throw, and an exception leaving this noexcept function
  // would end the program.
  try {
    auto script = event_script(name, payload);
    impl_->native->post([w = impl_->native.get(), script = std::move(script)] { w->evaluate(script); });
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

std::optional<std::string> Window::pick_folder(const std::string& title, const std::optional<std::string>& initial) {
  // On the main thread the wait below would block the very loop that has to show the picker.
  if (!impl_->native || std::this_thread::get_id() == impl_->main_thread) return std::nullopt;
  // Shared because std::function needs a copyable closure and a promise can only be moved.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto future = answer->get_future();
  // The starting folder is worked out here on the calling thread, not on the main loop.
  auto show = [w = impl_->native.get(), title, folder = picker_starting_folder(initial), answer] {
    w->show_picker(title, folder, [answer](std::optional<std::string> chosen) { answer->set_value(std::move(chosen)); });
  };
  // After close() the closure is dropped and nobody would fulfil the promise, so return before
  // waiting.
  if (!impl_->native->post(std::move(show))) return std::nullopt;
  // The wait ends even without a choice: show_picker answers once, with nothing on cancel or when
  // the window is destroyed.
  return future.get();
}

}  // namespace lm

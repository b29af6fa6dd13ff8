#include "shell/window.h"

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/desktop.h"
#include "shell/page_channel.h"

#ifdef LUMERRA_HAVE_WEBKIT
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include "core/text.h"
#include "platform/platform.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#endif

namespace lm {

#ifdef LUMERRA_HAVE_WEBKIT

namespace {

constexpr const char* kScheme = "lumerra";
constexpr const char* kHandler = "lumerra";
constexpr const char* kStartAddress = "lumerra://app/index.html";
constexpr const char* kPagePolicy =
    "default-src 'self' lumerra:; style-src 'self' lumerra: 'unsafe-inline'; img-src 'self' lumerra: data:; "
    "font-src 'self' lumerra: data:; object-src 'none'; base-uri 'none'; form-action 'none'";

using PickAnswer = std::promise<std::optional<std::string>>;

// Why the toolkit could not start; gtk_init_check itself gives no reason.
std::string display_failure() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    if (auto value = platform::env(name); value && !value->empty())
      return "无法打开显示 " + lossy_utf8(*value);
  }
  return "没有可用的显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置）";
}

}  // namespace

struct Window::Impl : std::enable_shared_from_this<Window::Impl> {
  struct Picker {
    Impl* owner;
    GtkFileChooserNative* dialog;
    std::shared_ptr<PickAnswer> answer;
  };

  // Guarded by mutex: the closures posted for the main thread.
  std::mutex mutex;
  std::deque<std::function<void()>> queue;  // guarded by mutex
  bool scheduled = false;                   // guarded by mutex: a drain is pending
  bool closed = false;                      // guarded by mutex: posts are dropped

  // Main thread only.
  std::thread::id main_thread;
  CommandRunner* runner = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string after_load_script;
  bool loaded_once = false;
  std::vector<guint> signal_sources;
  std::vector<std::unique_ptr<Picker>> pickers;

  bool post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (closed) return false;
    queue.push_back(std::move(task));
    if (!scheduled) {
      scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain, new std::shared_ptr<Impl>(shared_from_this()),
                      [](gpointer data) { delete static_cast<std::shared_ptr<Impl>*>(data); });
    }
    return true;
  }

  static gboolean drain(gpointer data) {
    Impl& impl = **static_cast<std::shared_ptr<Impl>*>(data);
    impl.run_posted();
    return G_SOURCE_REMOVE;
  }

  // Runs what is queued now; later posts schedule their own drain, so the order holds.
  void run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex);
      tasks.swap(queue);
      scheduled = false;
    }
    for (auto& task : tasks) task();
  }

  void evaluate(const std::string& script) {
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void on_message(const std::string& text) {
    auto call = read_page_call(text);
    if (!call) {
      if (call.error().id) evaluate(reply_script(*call.error().id, fail(call.error().text)));
      return;
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    runner->submit(call->name, std::move(call->args), [weak, id = call->id](Outcome outcome) {
      if (auto self = weak.lock()) {
        auto script = reply_script(id, outcome.answer);
        self->post([self = self.get(), script = std::move(script)] { self->evaluate(script); });
      }
    });
  }

  void show_picker(const std::string& title, const std::optional<std::string>& folder,
                   std::shared_ptr<PickAnswer> answer) {
    if (!window) return answer->set_value(std::nullopt);
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
    pickers.push_back(std::make_unique<Picker>(Picker{this, dialog, std::move(answer)}));
    g_signal_connect(dialog, "response", G_CALLBACK(on_picker_response), pickers.back().get());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static void on_picker_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* picker = static_cast<Picker*>(data);
    std::optional<std::string> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
        chosen = name;
        g_free(name);
      }
    }
    picker->owner->finish_picker(picker, std::move(chosen));
  }

  void finish_picker(Picker* picker, std::optional<std::string> chosen) {
    picker->answer->set_value(std::move(chosen));
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(picker->dialog));
    g_object_unref(picker->dialog);
    std::erase_if(pickers, [picker](const auto& p) { return p.get() == picker; });
  }

  void build(const WindowOptions& options);
  void tear_down();
};

namespace {

// Serves the compiled-in page; nothing else exists under the scheme.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = is_page_address(uri) && path && *path == '/' ? find_ui_asset(path + 1) : nullptr;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "找不到页面资源：%s", lossy_utf8(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The asset bytes live as long as the program, so the stream borrows them.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                             static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, asset_content_type(std::string(asset->path)).c_str());
  // The page may load nothing from outside the executable: no network, no files.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the app's own pages may be shown; new windows never open.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_page_address(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page handles its own context menu; the engine's menu (reload, inspect) never shows.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  static_cast<Window::Impl*>(data)->on_message(text);
  g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED || impl->loaded_once) return;
  impl->loaded_once = true;
  if (!impl->after_load_script.empty()) impl->evaluate(impl->after_load_script);
}

// Closing the window ends the main loop; the caller then winds the program down.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  gtk_main_quit();
  return TRUE;
}

gboolean on_stop_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

}  // namespace

void Window::Impl::build(const WindowOptions& options) {
  after_load_script = options.after_load_script;
  // An ephemeral context: the page keeps no browser storage; its state lives in the settings file.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, std::string("script-message-received::").append(kHandler).c_str(),
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, kStartAddress);
  gtk_widget_show_all(window);
}

void Window::Impl::tear_down() {
  for (auto& picker : pickers) {
    picker->answer->set_value(std::nullopt);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(picker->dialog));
    g_object_unref(picker->dialog);
  }
  pickers.clear();
  for (guint source : signal_sources) g_source_remove(source);
  signal_sources.clear();
  if (window) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_handlers_disconnect_by_data(content, this);
    webkit_user_content_manager_unregister_script_message_handler(content, kHandler);
    gtk_widget_destroy(window);
    window = nullptr;
    view = nullptr;
  }
}

Window::Window() : impl_(std::make_shared<Impl>()) { impl_->main_thread = std::this_thread::get_id(); }

Window::~Window() { close(); }

Status Window::open(const WindowOptions& options, CommandRunner& runner) {
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure());
  impl_->runner = &runner;
  impl_->build(options);
  return {};
}

void Window::run() {
  if (!impl_->window) return;
  for (int sig : {SIGINT, SIGTERM})
    impl_->signal_sources.push_back(g_unix_signal_add(sig, on_stop_signal, nullptr));
  gtk_main();
}

void Window::quit() {
  impl_->post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void Window::quit_after(std::chrono::milliseconds delay) {
  impl_->post([delay] {
    g_timeout_add(static_cast<guint>(delay.count()), [](gpointer) -> gboolean {
      if (gtk_main_level() > 0) gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
}

void Window::request_close() {
  impl_->post([impl = impl_.get()] {
    if (impl->window) gtk_window_close(GTK_WINDOW(impl->window));
  });
}

void Window::close() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.closed) return;
  }
  impl.tear_down();
  // What is still queued runs now (a command already accepted gets to run; answers and
  // events find no page and are dropped); after that nothing more is taken.
  for (;;) {
    impl.run_posted();
    std::lock_guard lock(impl.mutex);
    if (impl.queue.empty()) {
      impl.closed = true;
      break;
    }
  }
  // Lets the toolkit finish the destroyed widgets and the drains already scheduled.
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

void Window::post(std::function<void()> task) { impl_->post(std::move(task)); }

void Window::emit(const std::string& name, const OJson& payload) noexcept {
  try {
    auto script = event_script(name, payload);
    impl_->post([impl = impl_.get(), script = std::move(script)] { impl->evaluate(script); });
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

std::optional<std::string> Window::pick_folder(const std::string& title, const std::optional<std::string>& initial) {
  if (std::this_thread::get_id() == impl_->main_thread) return std::nullopt;
  auto answer = std::make_shared<PickAnswer>();
  auto future = answer->get_future();
  const auto folder = picker_starting_folder(initial);
  auto show = [impl = impl_.get(), title, folder, answer] { impl->show_picker(title, folder, answer); };
  if (!impl_->post(std::move(show))) return std::nullopt;
  return future.get();
}

#else  // no WebKitGTK in this build

struct Window::Impl {};

Window::Window() = default;
Window::~Window() = default;
Status Window::open(const WindowOptions&, CommandRunner&) { return fail("此版本没有窗口界面（构建时未找到 WebKitGTK）"); }
void Window::run() {}
void Window::quit() {}
void Window::quit_after(std::chrono::milliseconds) {}
void Window::request_close() {}
void Window::close() {}
void Window::post(std::function<void()>) {}
void Window::emit(const std::string&, const OJson&) noexcept {}
std::optional<std::string> Window::pick_folder(const std::string&, const std::optional<std::string>&) {
  return std::nullopt;
}

#endif

}  // namespace lm

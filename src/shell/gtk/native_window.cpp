// The native window in GTK 3 with WebKitGTK: the page from the "lumerra" scheme, the page's
// messages through the script message handler "lumerra", answers and events by script
// evaluation on the main thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <vector>

#include "shell/gtk/folder_choosers.h"
#include "shell/gtk/gtk_toolkit.h"

namespace lm::gtk {

namespace {

constexpr const char* kScheme = "lumerra";
constexpr const char* kHandler = "lumerra";
constexpr const char* kStartAddress = "lumerra://app/index.html";
constexpr const char* kPagePolicy =
    "default-src 'self' lumerra:; style-src 'self' lumerra: 'unsafe-inline'; img-src 'self' lumerra: data:; "
    "font-src 'self' lumerra: data:; object-src 'none'; base-uri 'none'; form-action 'none'";

// The host closes the window before letting it go: closing runs posted tasks, which may post
// again, and that needs the object still owned.
class GtkNativeWindow final : public toolkit::NativeWindow, public std::enable_shared_from_this<GtkNativeWindow> {
 public:
  bool open(const toolkit::Frame& frame, toolkit::WindowHost& host) override {
    if (!gtk_init_check(nullptr, nullptr)) return false;
    host_ = &host;
    build(frame);
    return true;
  }

  void run() override {
    if (!window_) return;
    for (int sig : {SIGINT, SIGTERM}) signal_sources_.push_back(g_unix_signal_add(sig, on_stop_signal, nullptr));
    gtk_main();
  }

  bool post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
    if (!scheduled_) {
      scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain, new std::shared_ptr<GtkNativeWindow>(shared_from_this()),
                      [](gpointer data) { delete static_cast<std::shared_ptr<GtkNativeWindow>*>(data); });
    }
    return true;
  }

  void evaluate(const std::string& script) override {
    if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void quit() override {
    post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  void quit_after(std::chrono::milliseconds delay) override {
    post([delay] {
      g_timeout_add(static_cast<guint>(delay.count()), [](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      }, nullptr);
    });
  }

  void request_close() override {
    post([this] {
      if (window_) gtk_window_close(GTK_WINDOW(window_));
    });
  }

  void show_picker(const std::string& title, const std::optional<std::string>& folder, PickAnswer answer) override {
    if (!window_) return answer(std::nullopt);
    pickers_.show(title, folder, std::move(answer));
  }

  void close() override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    tear_down();
    // What is still queued runs now (a command already accepted gets to run; answers and
    // events find no page and are dropped); after that nothing more is taken.
    for (;;) {
      run_posted();
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        closed_ = true;
        break;
      }
    }
    // Lets the toolkit finish the destroyed widgets and the drains already scheduled.
    if (initialised_)
      for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  }

 private:
  static gboolean drain(gpointer data) {
    (*static_cast<std::shared_ptr<GtkNativeWindow>*>(data))->run_posted();
    return G_SOURCE_REMOVE;
  }

  // Runs what is queued now; later posts schedule their own drain, so the order holds.
  void run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(queue_);
      scheduled_ = false;
    }
    for (auto& task : tasks) task();
  }

  // Serves the compiled-in page; nothing else exists under the scheme.
  static void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto& host = *static_cast<GtkNativeWindow*>(data)->host_;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<toolkit::PageFile> file;
    if (uri && host.is_page_address(uri) && path && *path == '/') file = host.find_page_file(path + 1);
    if (!file) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "找不到页面资源：%s", uri ? uri : "");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The file's bytes live as long as the program, so the stream borrows them.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    // The page may load nothing from outside the executable: no network, no files.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPagePolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Only the app's own pages may be shown; new windows never open.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri || !static_cast<GtkNativeWindow*>(data)->host_->is_page_address(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The page handles its own context menu; the engine's menu (reload, inspect) never shows.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    static_cast<GtkNativeWindow*>(data)->host_->on_page_message(text);
    g_free(text);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    if (event != WEBKIT_LOAD_FINISHED || self->loaded_once_) return;
    self->loaded_once_ = true;
    self->host_->on_first_load();
  }

  // Closing the window ends the main loop; the caller then winds the program down.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_widget_hide(widget);
    gtk_main_quit();
    return TRUE;
  }

  static gboolean on_stop_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  void build(const toolkit::Frame& frame) {
    initialised_ = true;
    // An ephemeral context: the page keeps no browser storage; its state lives in the settings file.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_page_file, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, std::string("script-message-received::").append(kHandler).c_str(),
                     G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, kHandler);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_role(GTK_WINDOW(window_), "main");
    gtk_window_set_title(GTK_WINDOW(window_), frame.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), frame.width, frame.height);
    GdkGeometry hints{};
    hints.min_width = frame.min_width;
    hints.min_height = frame.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, kStartAddress);
    gtk_widget_show_all(window_);
  }

  void tear_down() {
    pickers_.end_all();
    for (guint source : signal_sources_) g_source_remove(source);
    signal_sources_.clear();
    if (window_) {
      WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
      g_signal_handlers_disconnect_by_data(content, this);
      webkit_user_content_manager_unregister_script_message_handler(content, kHandler);
      gtk_widget_destroy(window_);
      window_ = nullptr;
      view_ = nullptr;
    }
  }

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool scheduled_ = false;                   // guarded by mutex_: a drain is pending
  bool closed_ = false;                      // guarded by mutex_: posts are dropped

  // Main thread only.
  toolkit::WindowHost* host_ = nullptr;
  bool initialised_ = false;  // the toolkit was started, so its main context may be run
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_once_ = false;
  std::vector<guint> signal_sources_;
  FolderChoosers pickers_;
};

}  // namespace

std::shared_ptr<toolkit::NativeWindow> new_window() { return std::make_shared<GtkNativeWindow>(); }

}  // namespace lm::gtk

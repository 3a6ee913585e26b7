// The desktop shell: GTK 3 windows with one WebKitGTK web view each, on the GTK main loop of the
// thread that created the shell. The web views load their pages from the bridge like any browser
// would, so both shells serve exactly the same pages, checks and bridge.
#include "base/Log.h"
#include "shell/Shell.h"
#include "shell/detail/CoreShell.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <thread>
#include <webkit2/webkit2.h>

namespace lumo::shell {

namespace {

using Json = nlohmann::ordered_json;

// The pointers own nothing: GTK holds the top-level window, and the window holds the view as its
// child. Neither may be used once the window has been destroyed.
struct GtkWindowEntry {
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// GTK work belongs to the thread that called start(). The create, show, hide, focus and close
// calls may come from other threads and travel there through on_loop(); the window map has a mutex
// of its own. start() must succeed before run().
class GtkShell final : public detail::CoreShell<GtkWindowEntry> {
 public:
  explicit GtkShell(ShellOptions options) : CoreShell(std::move(options)) {}

  Result<void> start() {
    // Unlike gtk_init, this check returns when there is no display instead of ending the program,
    // so the caller gets an Error.
    if (!gtk_init_check(nullptr, nullptr)) return Error("no display could be opened");
    // Recorded before the core starts, so that on_event_loop_thread() already answers correctly
    // for anything the core runs.
    m_loop_thread = std::this_thread::get_id();
    TRY(start_core());
    // Pages keep nothing between runs: no cookies, storage or cache on disk.
    m_context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return {};
  }

  ~GtkShell() override {
    stop_core();
    // The map is emptied under the lock, but the widgets are destroyed outside it. The handlers
    // must be disconnected first: gtk_widget_destroy emits "destroy", and window_destroyed would
    // then run on a shell being torn down, find the map empty and could ask for an exit.
    std::map<std::string, GtkWindowEntry> windows;
    {
      std::lock_guard lock(m_windows_mutex);
      windows.swap(m_windows);
    }
    for (auto& [label, entry] : windows) {
      g_signal_handlers_disconnect_by_data(entry.window, this);
      g_signal_handlers_disconnect_by_data(entry.view, this);
      gtk_widget_destroy(entry.window);
    }
    // Still null when start() failed before making the context.
    if (m_context) g_object_unref(m_context);
  }

  int run() override {
    open_start_windows();
    m_running = true;
    // An exit asked for while the start windows were opening found `m_running` false, so
    // quit_loop() did nothing. Testing `m_done` here keeps the loop from starting with nobody left
    // to stop it.
    if (!m_done) gtk_main();
    m_running = false;
    return m_exit_code;
  }

  void post(std::function<void()> task) override {
    // The callback takes a single pointer, so the task is moved to the heap. GLib calls the last
    // lambda when it drops the source, which frees the task even if it never ran.
    auto* boxed = new std::function<void()>(std::move(task));
    // May be called from any thread. The default priority, higher than the usual idle one, keeps
    // tasks from waiting behind redraws.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool on_event_loop_thread() const override { return std::this_thread::get_id() == m_loop_thread; }

  void quit_loop() override {
    // gtk_main_quit needs a running main loop; before run() enters it, `m_done` does the work
    // instead.
    if (m_running) gtk_main_quit();
  }

  Result<void> create_window(WindowSpec spec) override {
    return on_loop([this, spec = std::move(spec)]() mutable { return create_window_here(std::move(spec)); });
  }
  Result<void> show_window(std::string_view label) override {
    return with_window(label, [](GtkWindowEntry& e) { gtk_widget_show_all(e.window); });
  }
  Result<void> hide_window(std::string_view label) override {
    return with_window(label, [](GtkWindowEntry& e) { gtk_widget_hide(e.window); });
  }
  Result<void> focus_window(std::string_view label) override {
    return with_window(label, [](GtkWindowEntry& e) { gtk_window_present(GTK_WINDOW(e.window)); });
  }
  Result<void> close_window(std::string_view label) override {
    // Asks for closing as the window's close button would. The window goes later, so success here
    // does not mean it is already gone.
    return with_window(label, [](GtkWindowEntry& e) { gtk_window_close(GTK_WINDOW(e.window)); });
  }

  Result<JsonText> window_operation(std::string_view label, std::string_view operation,
                                    const records::JsonValue& args) override;

 private:
  // Runs `f` on the loop thread and gives its result; callers on other threads wait for it.
  template <class F>
  Result<void> on_loop(F&& f) {
    // On the loop thread the call must run in place: posting it and waiting would block the very
    // thread that has to carry it out.
    if (on_event_loop_thread()) return f();
    if (m_done) return Error("the window loop has stopped");
    // Shared because the task can outlive this call after a time-out and still needs somewhere to
    // put its result. It also keeps the closure copyable, as std::function requires.
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto future = promise->get_future();
    post([promise, f = std::forward<F>(f)]() mutable { promise->set_value(f()); });
    // Giving up after ten seconds does not cancel the task. It may still run later, so this error
    // does not prove that nothing happened.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return Error("the window loop did not answer");
    return future.get();
  }

  template <class F>
  Result<void> with_window(std::string_view label, F&& f) {
    // The label is copied because the task may run after the caller, and the text behind its
    // string_view, are gone.
    return on_loop([this, label = std::string(label), f = std::forward<F>(f)]() mutable -> Result<void> {
      GtkWindowEntry* entry = find(label);
      if (!entry) return Error(fmt::format("no window labelled {}", label));
      f(*entry);
      return {};
    });
  }

  // The lock covers the lookup, not the use of the result. Map entries keep their place when
  // others come or go, so the pointer holds until its own entry is erased; use it on the loop
  // thread, where the "destroy" handler runs too.
  GtkWindowEntry* find(const std::string& label) {
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : &it->second;
  }

  Result<void> create_window_here(WindowSpec spec);
  void window_destroyed(const std::string& label);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  WebKitWebContext* m_context = nullptr;
  std::thread::id m_loop_thread;
  // True while run() is in or about to enter the GTK loop; quit_loop() relies on it.
  bool m_running = false;
};

// Pages may only show the bridge's own origin: other navigations and new windows are refused.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  // TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default,
  // as for response decisions.
  auto* self = static_cast<GtkShell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string_view uri = webkit_uri_request_get_uri(request);
    // The closing slash belongs to the test: without it, a bridge on port 80 would also match a
    // page on port 8080.
    std::string origin = fmt::format("http://127.0.0.1:{}/", self->m_core->port());
    if (!uri.starts_with(origin) && uri != "about:blank") {
      self->m_core->log().line(fmt::format("[shell] refused navigation to {}", uri));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

Result<void> GtkShell::create_window_here(WindowSpec spec) {
  if (find(spec.label)) return Error(fmt::format("a window labelled {} already exists", spec.label));
  const config::WindowConfig& a = spec.attributes;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(a.inner_size.width),
                              static_cast<int>(a.inner_size.height));
  gtk_window_set_resizable(GTK_WINDOW(window), a.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), a.decorations);
  gtk_window_set_deletable(GTK_WINDOW(window), a.closable);
  gtk_window_set_keep_above(GTK_WINDOW(window), a.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window), a.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), a.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), a.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window), a.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), a.focus);
  if (a.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
  if (a.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (a.min_size) {
    // GDK_HINT_MIN_SIZE marks the two minimum fields as the ones that count, so the zeros in the
    // rest set no limits.
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(a.min_size->width);
    hints.min_height = static_cast<int>(a.min_size->height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Transparency takes three steps: a visual with an alpha channel, set before the window is
  // realized; no theme background, through app_paintable; and a clear background for the web view
  // further down. On a screen without such a visual the first step is skipped.
  if (a.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(m_context));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (a.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // Connected before the first load, so that the opening navigation is checked too. Passing `this`
  // as the data is also what lets the destructor find and disconnect the handler.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The label travels with the widget so the destroy handler knows which entry to drop.
  g_object_set_data_full(G_OBJECT(window), "lumo-label", g_strdup(spec.label.c_str()), g_free);
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast; the
  // shell therefore comes in through the data argument.
  g_signal_connect(
      window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        self->window_destroyed(static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "lumo-label")));
      }),
      this);

  std::string url = m_core->page_url(spec.label);
  {
    std::lock_guard lock(m_windows_mutex);
    m_windows.emplace(spec.label, GtkWindowEntry{std::move(spec), window, view});
  }
  // Loading starts for a hidden window as well, so its page need not wait for the first show.
  webkit_web_view_load_uri(view, url.c_str());
  // The web view inside starts out hidden like any new GTK child widget, so showing the window
  // alone would leave it empty.
  if (a.visible) gtk_widget_show_all(window);
  return {};
}

void GtkShell::window_destroyed(const std::string& label) {
  // Worked out under the lock and used after it, so that request_exit() does not run while this
  // thread holds the mutex.
  bool last;
  {
    std::lock_guard lock(m_windows_mutex);
    m_windows.erase(label);
    last = m_windows.empty();
  }
  // Windows that close during an exit already under way do not ask for another one.
  if (last && !m_done) request_exit(0);
}

Result<JsonText> GtkShell::window_operation(std::string_view label, std::string_view operation,
                                            const records::JsonValue& args) {
  // Works on the widgets in place, without on_loop(), so it has to run on the loop thread.
  GtkWindowEntry* entry = find(std::string(label));
  if (!entry) return Error(fmt::format("no window labelled {}", label));
  GtkWindow* window = GTK_WINDOW(entry->window);

  if (operation == "show") {
    gtk_widget_show_all(entry->window);
  } else if (operation == "hide") {
    gtk_widget_hide(entry->window);
  } else if (operation == "close") {
    gtk_window_close(window);
  } else if (operation == "set_focus") {
    gtk_window_present(window);
  } else if (operation == "center") {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ALWAYS);
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
  } else if (operation == "set_size") {
    // Sizes are in GTK's logical pixels, and the casts below drop fractions: 400.9 becomes 400.
    auto width = detail::window_arg_number(args, "width"), height = detail::window_arg_number(args, "height");
    if (!width || !height) return Error("set_size needs a width and a height");
    gtk_window_resize(window, static_cast<int>(*width), static_cast<int>(*height));
  } else if (operation == "set_position") {
    auto x = detail::window_arg_number(args, "x"), y = detail::window_arg_number(args, "y");
    if (!x || !y) return Error("set_position needs x and y");
    gtk_window_move(window, static_cast<int>(*x), static_cast<int>(*y));
  } else if (operation == "start_dragging") {
    // There is no button event to take the drag's start from, so the pointer's present position on
    // the screen is used, with button 1 as the one held.
    GdkDisplay* display = gtk_widget_get_display(entry->window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  } else if (operation == "title") {
    // GTK gives null for a window without a title, which must not reach the string conversion.
    const char* title = gtk_window_get_title(window);
    return detail::json_string(title ? title : "");
  } else if (operation == "is_visible") {
    return detail::json_bool(gtk_widget_get_visible(entry->window));
  } else if (operation == "is_focused") {
    return detail::json_bool(gtk_window_is_active(window));
  } else if (operation == "is_decorated") {
    return detail::json_bool(gtk_window_get_decorated(window));
  } else if (operation == "is_resizable") {
    return detail::json_bool(gtk_window_get_resizable(window));
  } else if (operation == "is_always_on_top") {
    // GTK 3 has no getter for this hint, so the answer is the value the window was created with.
    return detail::json_bool(entry->spec.attributes.always_on_top);
  } else if (operation == "is_maximized") {
    return detail::json_bool(gtk_window_is_maximized(window));
  } else if (operation == "is_minimized" || operation == "is_fullscreen") {
    return detail::json_bool(false);
  } else if (operation == "inner_size" || operation == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(window, &w, &h);
    // GTK measures in logical pixels, and the reply is in physical ones: 400 by 300 at scale 2 is
    // reported as 800 by 600.
    int scale = gtk_widget_get_scale_factor(entry->window);
    return JsonText{fmt::format("{{\"width\":{},\"height\":{}}}", w * scale, h * scale)};
  } else if (operation == "inner_position" || operation == "outer_position") {
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    int scale = gtk_widget_get_scale_factor(entry->window);
    return JsonText{fmt::format("{{\"x\":{},\"y\":{}}}", x * scale, y * scale)};
  } else if (operation == "scale_factor") {
    // GTK 3 scales are whole numbers; the added ".0" writes 2 as 2.0.
    return JsonText{fmt::format("{}.0", gtk_widget_get_scale_factor(entry->window))};
  } else if (operation == "get_all_windows") {
    Json labels = Json::array();
    for (auto& l : window_labels())
      labels.push_back(l);
    return JsonText{labels.dump()};
  } else {
    return Error(fmt::format("plugin:window|{} is not available in this shell", operation));
  }
  // Operations that act without reporting a value end here; the queries have returned from their
  // own branches.
  return JsonText::null();
}

}  // namespace

Result<std::unique_ptr<Shell>> create_gtk_shell(ShellOptions options) {
  auto shell = std::make_unique<GtkShell>(std::move(options));
  // On failure the half-started shell is destroyed on return, and its destructor copes with an
  // empty window map and no context.
  TRY(shell->start());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace lumo::shell

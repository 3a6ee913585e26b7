// The desktop window backend: GTK 3 windows with one WebKitGTK web view each, on the GTK main loop
// of the thread that made it. The web views load their pages from the bridge like any browser
// would, so both backends serve exactly the same pages, checks and bridge. Built into the module
// of GtkModule.h: it uses nothing of the program's own code but headers and the interfaces it is
// handed, so the module needs no symbol of the program.
#include "base/Log.h"
#include "shell/detail/GtkDialogs.h"
#include "shell/detail/GtkMenuItem.h"
#include "shell/detail/GtkModule.h"
#include "shell/detail/GtkPageStorage.h"
#include "shell/detail/GtkToolStyle.h"
#include "shell/detail/GtkTray.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace lumo::shell::detail {

namespace {

struct NativeWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Its tool style is put back whenever something rewrites it.
  bool keeps_tool_style = false;
  // The parts it shows while nothing composites the screen; none: the whole window, always.
  std::optional<std::vector<WindowArea>> shown;
  // The page's address as the window opened with it (the page drops its token from the address
  // it shows, so a reload of that would be refused).
  std::string url;
  // Loaded again after its page's process ended, and not finished loading since.
  bool reloading = false;
};

// GDK's connection to the display. When it breaks, GDK's error handler and Xlib's end the
// process on the spot, before anything of the quit could run: the connection's break is taken
// here instead, the Xlib call that met it returns, and the shell is told.
struct LostConnection {
  std::atomic<Display*> display{nullptr};
  // Whoever handled breaks before: told of every other connection's.
  std::atomic<XIOErrorHandler> previous{nullptr};
  // Told once, while the backend stands.
  std::atomic<WindowEvents*> events{nullptr};
  std::atomic<bool> told{false};
};
LostConnection g_lost_connection;

int connection_broken(Display* display) {
  if (display == g_lost_connection.display.load()) return 0;  // its exit handler takes it
  XIOErrorHandler previous = g_lost_connection.previous.load();
  return previous ? previous(display) : 0;
}

// On the loop thread, inside the Xlib call that met the break.
void connection_lost(Display* display, void*) {
  // Xlib takes the connection's user lock for this thread before it calls here, expecting the
  // process to end; the quit's calls from other threads would wait for it for good. The
  // connection is marked broken by now, so every later call on it returns at once.
  XUnlockDisplay(display);
  if (g_lost_connection.told.exchange(true)) return;
  if (WindowEvents* events = g_lost_connection.events.load()) events->display_lost();
}

class GtkBackend final : public WindowBackend {
 public:
  GtkBackend(WindowEvents& events, base::Logger& log) : m_events(events), m_log(log) {}

  Result<void> start() {
    if (!gtk_init_check(nullptr, nullptr)) return Error("no display could be opened");
    m_loop_thread = std::this_thread::get_id();
    watch_connection();
    // Pages keep nothing between runs: no cookies, storage or cache on disk.
    m_context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // GDK follows the owner of the screen's compositing-manager selection (_NET_WM_CM_S<n>): a
    // compositor that starts or stops cuts the shaped windows down or makes them whole again.
    m_screen = gdk_screen_get_default();
    WebKitSettings* defaults = webkit_settings_new();
    m_accelerated_policy = webkit_settings_get_hardware_acceleration_policy(defaults);
    g_object_unref(defaults);
    if (m_screen)
      g_signal_connect(m_screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                         auto* self = static_cast<GtkBackend*>(data);
                         for (auto& [label, entry] : self->m_windows) {
                           if (entry.shown) apply_shown_shape(entry);
                           self->apply_paint_mode(entry);
                         }
                       }),
                       this);
    return {};
  }

  ~GtkBackend() override {
    g_lost_connection.events.store(nullptr);
    if (m_screen) g_signal_handlers_disconnect_by_data(m_screen, this);
    if (m_content) {
      g_signal_handlers_disconnect_by_data(m_content, &m_events);
      g_object_unref(m_content);
    }
    for (auto& [label, entry] : m_windows) {
      g_signal_handlers_disconnect_by_data(entry.window, this);
      g_signal_handlers_disconnect_by_data(entry.view, this);
      gtk_widget_destroy(entry.window);
    }
    if (m_context) g_object_unref(m_context);
  }

  void run_loop(std::function<void()> on_start) override {
    on_start();
    if (m_quit) return;
    m_running = true;
    gtk_main();
    m_running = false;
    drop_posted_tasks();
  }

  void watch_connection() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Display* connection = gdk_x11_display_get_xdisplay(display);
    g_lost_connection.events.store(&m_events);
    g_lost_connection.display.store(connection);
    XIOErrorHandler before = XSetIOErrorHandler(connection_broken);
    if (before != connection_broken) g_lost_connection.previous.store(before);
    XSetIOErrorExitHandler(connection, connection_lost, nullptr);
  }

  void quit_loop() override {
    m_quit = true;
    if (m_running) gtk_main_quit();
  }

  void post(std::function<void()> task) override {
    // Once the loop has ended a task would never run: it is dropped at once, and with it whatever
    // waits for its result hears so instead of waiting out its limit.
    std::lock_guard lock(m_posted_mutex);
    if (m_posted_stopped) return;
    auto* boxed = new PostedTask{this, std::move(task), 0};
    boxed->id = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<PostedTask*>(data)->task();
          return G_SOURCE_REMOVE;
        },
        boxed,
        [](gpointer data) {
          auto* posted = static_cast<PostedTask*>(data);
          {
            std::lock_guard done(posted->backend->m_posted_mutex);
            posted->backend->m_posted.erase(posted->id);
          }
          delete posted;
        });
    m_posted.insert(boxed->id);
  }

  bool on_loop_thread() const override { return std::this_thread::get_id() == m_loop_thread; }
  bool windows_need_loop_thread() const override { return true; }

  Result<void> open_window(const WindowSpec& spec, const std::string& url) override;
  Result<void> act(std::string_view label, WindowAction action) override;
  Result<void> set_size(std::string_view label, double width, double height) override;
  Result<void> set_position(std::string_view label, double x, double y) override;
  Result<WindowState> state(std::string_view label) override;
  Result<WindowFrame> frame(std::string_view label) override;
  Result<void> set_outer_rect(std::string_view label, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height) override;
  Result<std::uint64_t> native_window(std::string_view label) override;
  Result<void> popup_menu(std::string_view label, std::vector<MenuItem> items, MenuClosed closed) override;
  Result<void> set_tray(TraySpec spec, TrayListener& listener) override {
    m_tray.reset();
    if (!m_tray_bus) m_tray_bus.emplace(TRY(TrayBus::connect()));
    m_tray = TRY(GtkTray::create(*m_tray_bus, std::move(spec), listener));
    return {};
  }
  void show_dialog(std::string_view label, DialogRequest request, DialogDone done) override;
  void keep_page_storage(const std::string& saved) override {
    if (!m_content) m_content = page_storage_content(saved, m_events);
  }

  Result<void> set_shown_shape(std::string_view label, const std::optional<std::vector<WindowArea>>& shown) override {
    NativeWindow* entry = TRY(find(label));
    entry->shown = shown;
    apply_shown_shape(*entry);
    return {};
  }

 private:
  // The window's X shape as its shown parts and the screen's compositing call for: cut down to
  // them while nothing composites, whole otherwise.
  static void apply_shown_shape(NativeWindow& entry);

  // How the view paints, as the screen's compositing calls for. While nothing composites the
  // screen, the X server asks a window to repaint whatever another window uncovers, and WebKit's
  // accelerated drawing answers only with a new frame of the page: a page that stays still
  // would show GTK's bare background there until it next changed. Drawn without acceleration,
  // the view repaints from its own copy of the page; with a compositor, which keeps every
  // window's picture itself, the view keeps WebKit's accelerated drawing.
  void apply_paint_mode(NativeWindow& entry) {
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(entry.window));
    const WebKitHardwareAccelerationPolicy policy =
        composited ? m_accelerated_policy : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    WebKitSettings* settings = webkit_web_view_get_settings(entry.view);
    if (webkit_settings_get_hardware_acceleration_policy(settings) != policy)
      webkit_settings_set_hardware_acceleration_policy(settings, policy);
  }

  Result<NativeWindow*> find(std::string_view label) {
    auto it = m_windows.find(std::string(label));
    if (it == m_windows.end()) return Error(fmt::format("no window labelled {}", label));
    return &it->second;
  }

  void keep_tool_style(NativeWindow& entry);

  void window_destroyed(const std::string& label) {
    if (m_windows.erase(label) > 0) m_events.window_closed(label);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  // A page whose process ended (it crashed, or went over its memory limit) is loaded again;
  // once more only after that load has finished, so a page that ends as it loads isn't loaded
  // for ever.
  static void on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                    gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  NativeWindow* entry_of_view(WebKitWebView* view);

  WindowEvents& m_events;
  base::Logger& m_log;
  WebKitWebContext* m_context = nullptr;
  // Every view's scripts and messages: the local storage's keeper, when the shell keeps it.
  WebKitUserContentManager* m_content = nullptr;
  GdkScreen* m_screen = nullptr;
  // WebKit's own drawing policy, the views' while a compositor runs.
  WebKitHardwareAccelerationPolicy m_accelerated_policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  std::thread::id m_loop_thread;
  bool m_running = false;
  bool m_quit = false;
  // The tasks posted to the loop and not yet run, by their idle source; after the loop ends none
  // is taken.
  struct PostedTask {
    GtkBackend* backend;
    std::function<void()> task;
    guint id;
  };
  std::mutex m_posted_mutex;
  std::set<guint> m_posted;
  bool m_posted_stopped = false;

  // On the loop thread once the loop has ended: the tasks still waiting are destroyed unrun.
  void drop_posted_tasks() {
    std::set<guint> pending;
    {
      std::lock_guard lock(m_posted_mutex);
      m_posted_stopped = true;
      pending = m_posted;
    }
    for (guint id : pending) g_source_remove(id);
  }
  // The origin of the pages ("http://127.0.0.1:<port>/"): the only one the views may show.
  std::string m_origin;
  // On the loop thread only.
  std::map<std::string, NativeWindow> m_windows;
  // Taken at the first tray and held past the last one (see TrayBus).
  std::optional<TrayBus> m_tray_bus;
  std::unique_ptr<GtkTray> m_tray;
};

// Pages may only show the bridge's own origin: other navigations and new windows are refused.
gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string_view uri = webkit_uri_request_get_uri(request);
    if (!uri.starts_with(self->m_origin) && uri != "about:blank") {
      // The address only: its query or path could hold a secret of another site.
      std::string_view shown = uri.substr(0, uri.find_first_of("?#"));
      self->m_log.line(fmt::format("[shell] refused navigation to {}", shown));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

NativeWindow* GtkBackend::entry_of_view(WebKitWebView* view) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), "lumo-label"));
  if (!label) return nullptr;
  auto it = m_windows.find(label);
  return it != m_windows.end() && it->second.view == view ? &it->second : nullptr;
}

void GtkBackend::on_page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                       gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  NativeWindow* entry = self->entry_of_view(view);
  if (!entry) return;
  // The pages' processes end with the display too, maybe before this connection has met the
  // break: a round trip meets it now. A new page process can't start without the display.
  GdkDisplay* display = gtk_widget_get_display(entry->window);
  if (GDK_IS_X11_DISPLAY(display)) XSync(gdk_x11_display_get_xdisplay(display), False);
  if (g_lost_connection.told.load()) return;
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(entry->window), "lumo-label"));
  const char* why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
  if (entry->reloading) {
    self->m_log.line(fmt::format("[shell] {}: the page's process {} again before its page loaded: left blank",
                                 label, why));
    return;
  }
  self->m_log.line(fmt::format("[shell] {}: the page's process {}: loading the page again", label, why));
  entry->reloading = true;
  webkit_web_view_load_uri(view, entry->url.c_str());
}

void GtkBackend::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (NativeWindow* entry = static_cast<GtkBackend*>(data)->entry_of_view(view)) entry->reloading = false;
}

Result<void> GtkBackend::open_window(const WindowSpec& spec, const std::string& url) {
  // A page's process can't start without the display, and WebKit ends the program when one
  // doesn't.
  if (g_lost_connection.told.load())
    return Error(fmt::format("The window {} can't open: the display went away.", spec.label));
  if (m_origin.empty()) {
    std::size_t path = url.find('/', url.find("://") + 3);
    m_origin = url.substr(0, path == std::string::npos ? url.size() : path + 1);
  }
  const config::WindowConfig& a = spec.attributes;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(a.inner_size.width), static_cast<int>(a.inner_size.height));
  gtk_window_set_resizable(w, a.resizable);
  gtk_window_set_decorated(w, a.decorations);
  gtk_window_set_deletable(w, a.closable);
  gtk_window_set_keep_above(w, a.always_on_top);
  gtk_window_set_keep_below(w, a.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, a.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, a.skip_taskbar);
  gtk_window_set_accept_focus(w, a.focusable);
  gtk_window_set_focus_on_map(w, a.focus);
  if (a.visible_on_all_workspaces) gtk_window_stick(w);
  if (a.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (a.maximized) gtk_window_maximize(w);
  if (a.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(a.min_size->width);
    hints.min_height = static_cast<int>(a.min_size->height);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (a.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  auto* view = m_content ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                                         "user-content-manager", m_content, nullptr))
                         : WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(m_context));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (a.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_process_ended), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The label travels with the widget so the destroy handler knows which entry to drop.
  g_object_set_data_full(G_OBJECT(window), "lumo-label", g_strdup(spec.label.c_str()), g_free);
  // The window system's close (and gtk_window_close) asks first; TRUE keeps the window.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "lumo-label"));
                     return static_cast<GtkBackend*>(data)->m_events.close_requested(label) ? FALSE : TRUE;
                   }),
                   this);
  // Moves and resizes, whoever made them, the window manager's state changes (maximized, full
  // screen) and its new frame extents reach the shell's frame listeners. The extents are part of
  // where the window's frame is, and a window manager may tell them after the moves that went
  // with them (or with none at all).
  auto moved = +[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
    static_cast<GtkBackend*>(data)->m_events.window_moved(
        static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "lumo-label")));
    return FALSE;
  };
  g_signal_connect(window, "configure-event", G_CALLBACK(moved), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(moved), this);
  gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);
  g_signal_connect(window, "property-notify-event",
                   G_CALLBACK(+[](GtkWidget* widget, GdkEventProperty* event, gpointer data) -> gboolean {
                     if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
                       static_cast<GtkBackend*>(data)->m_events.window_moved(
                           static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "lumo-label")));
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     static_cast<GtkBackend*>(data)->window_destroyed(
                         static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "lumo-label")));
                   }),
                   this);

  NativeWindow& entry = m_windows.insert_or_assign(spec.label, NativeWindow{window, view}).first->second;
  entry.url = url;
  apply_paint_mode(entry);
  webkit_web_view_load_uri(view, url.c_str());
  if (a.visible) gtk_widget_show_all(window);
  return {};
}

Result<void> GtkBackend::act(std::string_view label, WindowAction action) {
  NativeWindow* entry = TRY(find(label));
  GtkWindow* window = GTK_WINDOW(entry->window);
  switch (action) {
    case WindowAction::Show:
      gtk_widget_show_all(entry->window);
      break;
    case WindowAction::Hide:
      gtk_widget_hide(entry->window);
      break;
    case WindowAction::Close:
      // A window's open dialog holds GTK's grab, which would swallow the close: it ends first,
      // answered as cancelled.
      end_dialogs_of(window);
      gtk_window_close(window);
      break;
    case WindowAction::Focus:
      gtk_window_present(window);
      break;
    case WindowAction::Center:
      gtk_window_set_position(window, GTK_WIN_POS_CENTER_ALWAYS);
      gtk_window_set_position(window, GTK_WIN_POS_NONE);
      break;
    case WindowAction::ShowInactive: {
      // Mapped without the focus: the window manager is told the window wants none (user time 0).
      const gboolean focus_on_map = gtk_window_get_focus_on_map(window);
      gtk_window_set_focus_on_map(window, FALSE);
      gtk_widget_show_all(entry->window);
      gtk_window_set_focus_on_map(window, focus_on_map);
      break;
    }
    case WindowAction::Raise:
      if (GdkWindow* native = gtk_widget_get_window(entry->window)) gdk_window_raise(native);
      break;
    case WindowAction::MakeUnfocusable:
      gtk_window_set_accept_focus(window, FALSE);
      gtk_window_set_focus_on_map(window, FALSE);
      break;
    case WindowAction::IgnorePointer: {
      // An empty input shape: the X server hands every pointer event to the windows below. Under
      // a reparenting window manager the frame drawn around the window would still take them, so
      // the window goes unmanaged (override-redirect), which it can only become while unmapped.
      gtk_widget_realize(entry->window);
      GdkWindow* native = gtk_widget_get_window(entry->window);
      const bool shown = gtk_widget_get_mapped(entry->window);
      if (shown) gtk_widget_hide(entry->window);
      if (native) gdk_window_set_override_redirect(native, TRUE);
      cairo_region_t* none = cairo_region_create();
      gtk_widget_input_shape_combine_region(entry->window, none);
      cairo_region_destroy(none);
      if (shown) TRY(act(label, WindowAction::ShowInactive));
      break;
    }
    case WindowAction::TakePointer:
      gtk_widget_input_shape_combine_region(entry->window, nullptr);
      break;
    case WindowAction::KeepToolStyle:
      keep_tool_style(*entry);
      break;
    case WindowAction::StartDragging: {
      GdkDisplay* display = gtk_widget_get_display(entry->window);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
      break;
    }
  }
  return {};
}

void GtkBackend::apply_shown_shape(NativeWindow& entry) {
  GtkWidget* widget = entry.window;
  if (!entry.shown || gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    gtk_widget_shape_combine_region(widget, nullptr);
    return;
  }
  // The areas come in physical pixels; GTK counts in its own, the scale factor fewer, and scales
  // the shape back as it hands it to the X server. Each area is rounded outwards.
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  auto down = [scale](std::int64_t v) { return static_cast<int>(v >= 0 ? v / scale : -((-v + scale - 1) / scale)); };
  auto up = [scale](std::int64_t v) { return static_cast<int>(v >= 0 ? (v + scale - 1) / scale : -(-v / scale)); };
  cairo_region_t* region = cairo_region_create();
  for (const WindowArea& area : *entry.shown) {
    if (area.width <= 0 || area.height <= 0) continue;
    const int left = down(area.x), top = down(area.y);
    const int right = up(std::int64_t(area.x) + area.width), bottom = up(std::int64_t(area.y) + area.height);
    const cairo_rectangle_int_t rect{left, top, right - left, bottom - top};
    cairo_region_union_rectangle(region, &rect);
  }
  gtk_widget_shape_combine_region(widget, region);
  cairo_region_destroy(region);
}

Result<void> GtkBackend::set_size(std::string_view label, double width, double height) {
  NativeWindow* entry = TRY(find(label));
  gtk_window_resize(GTK_WINDOW(entry->window), static_cast<int>(width), static_cast<int>(height));
  return {};
}

Result<void> GtkBackend::set_position(std::string_view label, double x, double y) {
  NativeWindow* entry = TRY(find(label));
  gtk_window_move(GTK_WINDOW(entry->window), static_cast<int>(x), static_cast<int>(y));
  return {};
}

Result<WindowState> GtkBackend::state(std::string_view label) {
  NativeWindow* entry = TRY(find(label));
  GtkWindow* window = GTK_WINDOW(entry->window);
  WindowState state;
  state.visible = gtk_widget_get_visible(entry->window);
  state.focused = gtk_window_is_active(window);
  state.maximized = gtk_window_is_maximized(window);
  int scale = gtk_widget_get_scale_factor(entry->window);
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(window, &w, &h);
  gtk_window_get_position(window, &x, &y);
  state.width = w * scale;
  state.height = h * scale;
  state.x = x * scale;
  state.y = y * scale;
  state.scale = scale;
  return state;
}

Result<WindowFrame> GtkBackend::frame(std::string_view label) {
  NativeWindow* entry = TRY(find(label));
  GtkWindow* window = GTK_WINDOW(entry->window);
  WindowFrame frame;
  frame.visible = gtk_widget_get_visible(entry->window);
  const int scale = gtk_widget_get_scale_factor(entry->window);
  frame.scale = scale;
  int w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(window, &w, &h);
  gtk_window_get_position(window, &x, &y);
  frame.x = x * scale;
  frame.y = y * scale;
  frame.inner_width = frame.outer_width = w * scale;
  frame.inner_height = frame.outer_height = h * scale;
  if (GdkWindow* native = gtk_widget_get_window(entry->window)) {
    const GdkWindowState state = gdk_window_get_state(native);
    frame.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    frame.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    frame.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (frame.visible) {
      // Both sizes from the window system, as they are now: the toolkit's own size can still be
      // one it has not been told has changed (a restore from maximized, then a resize), and a
      // frame put together from the two would place a stale size at the new place.
      gdk_window_get_geometry(native, nullptr, nullptr, &w, &h);
      frame.inner_width = w * scale;
      frame.inner_height = h * scale;
      GdkRectangle outer{};
      gdk_window_get_frame_extents(native, &outer);
      frame.x = outer.x * scale;
      frame.y = outer.y * scale;
      frame.outer_width = std::max(outer.width * scale, frame.inner_width);
      frame.outer_height = std::max(outer.height * scale, frame.inner_height);
    }
  }
  return frame;
}

Result<void> GtkBackend::set_outer_rect(std::string_view label, std::int32_t x, std::int32_t y, std::int32_t width,
                                        std::int32_t height) {
  WindowFrame now = TRY(frame(label));
  NativeWindow* entry = TRY(find(label));
  const int scale = std::max(1, gtk_widget_get_scale_factor(entry->window));
  // The window manager's frame stays as it is; the client gets what is left inside it.
  const int inner_w = std::max(1, (width - (now.outer_width - now.inner_width)) / scale);
  const int inner_h = std::max(1, (height - (now.outer_height - now.inner_height)) / scale);
  GtkWindow* window = GTK_WINDOW(entry->window);
  gtk_window_move(window, x / scale, y / scale);
  gtk_window_resize(window, inner_w, inner_h);
  return {};
}

Result<void> GtkBackend::popup_menu(std::string_view label, std::vector<MenuItem> items, MenuClosed closed) {
  NativeWindow* entry = TRY(find(label));
  GtkWidget* menu = gtk_menu_new();
  // What the menu hears: the chosen item's id, told once when the menu has closed.
  struct Choice {
    MenuClosed closed;
    std::optional<std::string> chosen;
  };
  auto* choice = new Choice{std::move(closed), std::nullopt};
  g_object_set_data_full(G_OBJECT(menu), "lumo-menu", choice, [](gpointer data) { delete static_cast<Choice*>(data); });
  for (const MenuItem& item : items) {
    GtkWidget* widget = menu_item_widget(item);
    if (item.kind != MenuItem::Kind::Separator) {
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                         auto* choice = static_cast<Choice*>(data);
                         choice->chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "lumo-item"));
                       }),
                       choice);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // "deactivate" comes before the chosen item's "activate": the answer waits for the loop's next
  // turn, then the menu goes.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           auto* menu = static_cast<GtkWidget*>(data);
                           auto* choice = static_cast<Choice*>(g_object_get_data(G_OBJECT(menu), "lumo-menu"));
                           if (choice && choice->closed) {
                             MenuClosed closed = std::move(choice->closed);
                             choice->closed = nullptr;
                             closed(choice->chosen);
                           }
                           gtk_widget_destroy(menu);
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), entry->window, nullptr);
  // A command has no pointer event of its own to pop the menu up from: a press at the pointer's
  // place on the calling window stands in for it, so the menu has a device to grab and a place.
  gtk_widget_realize(entry->window);
  GdkWindow* parent = gtk_widget_get_window(entry->window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(parent)));
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(parent));
  press->button.time = GDK_CURRENT_TIME;
  press->button.button = 3;
  gdk_event_set_device(press, pointer);
  int root_x = 0, root_y = 0, origin_x = 0, origin_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  gdk_window_get_origin(parent, &origin_x, &origin_y);
  press->button.x_root = root_x;
  press->button.y_root = root_y;
  press->button.x = root_x - origin_x;
  press->button.y = root_y - origin_y;
  gtk_menu_popup_at_pointer(GTK_MENU(menu), press);
  gdk_event_free(press);
  if (!gtk_widget_get_visible(menu)) {
    // No grab could be had (another program holds the pointer): nothing is shown.
    choice->closed = nullptr;
    gtk_widget_destroy(menu);
    return Error("The menu could not be shown.");
  }
  return {};
}

Result<std::uint64_t> GtkBackend::native_window(std::string_view label) {
  NativeWindow* entry = TRY(find(label));
  gtk_widget_realize(entry->window);
  GdkWindow* native = gtk_widget_get_window(entry->window);
  if (!native || !GDK_IS_X11_WINDOW(native))
    return Error(fmt::format("the window {} is not an X11 window", label));
  return static_cast<std::uint64_t>(gdk_x11_window_get_xid(native));
}

void GtkBackend::keep_tool_style(NativeWindow& entry) {
  GtkWindow* window = GTK_WINDOW(entry.window);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  if (!entry.keeps_tool_style) {
    entry.keeps_tool_style = true;
    watch_tool_style(entry.window);
  }
  reassert_tool_style(entry.window);
}

void GtkBackend::show_dialog(std::string_view label, DialogRequest request, DialogDone done) {
  // Modal to the calling window; a page without a native window still gets its dialog.
  GtkWindow* parent = nullptr;
  if (auto entry = find(label)) parent = GTK_WINDOW((*entry)->window);
  show_dialog_over(parent, request, std::move(done));
}

}  // namespace

}  // namespace lumo::shell::detail

// The module's entry (GtkModuleEntry).
extern "C" __attribute__((visibility("default"))) lumo::Result<std::unique_ptr<lumo::shell::detail::WindowBackend>>
lumo_gtk_backend_v6(lumo::shell::detail::WindowEvents& events, lumo::base::Logger& log) {
  auto backend = std::make_unique<lumo::shell::detail::GtkBackend>(events, log);
  TRY(backend->start());
  return std::unique_ptr<lumo::shell::detail::WindowBackend>(std::move(backend));
}

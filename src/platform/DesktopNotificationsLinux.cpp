#include "platform/DesktopNotifications.h"

#include "base/Log.h"
#include "base/Thread.h"
#include "platform/detail/GioLibrary.h"
#include "platform/detail/NotifyLibrary.h"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace lumo::platform {

namespace {

// The action a click on the notification's body invokes.
constexpr const char* kDefaultAction = "default";

// libnotify keeps one connection to the server for the process, and its signals reach the main
// context of the thread that made it: every libnotify call runs on this one thread, inside its
// context, made on first use and kept until the process exits (a second thread would never hear
// the signals of the first one's connection), when its loop ends and the thread is joined.
class NotifyThread {
 public:
  // The thread, started by the first call; an error, every time, when GLib can't be loaded.
  static Result<NotifyThread*> get() {
    auto gio = detail::gio_library(base::Logger::standard());
    if (!gio) return gio.error();
    static NotifyThread thread(**gio);
    return &thread;
  }

  NotifyThread(const NotifyThread&) = delete;
  NotifyThread& operator=(const NotifyThread&) = delete;

  ~NotifyThread() {
    // Quit from inside the loop: a quit sent before the loop runs would be lost.
    GSource* source = m_gio.idle_source_new();
    m_gio.source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<NotifyThread*>(data);
          self->m_gio.main_loop_quit(self->m_loop);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    m_gio.source_attach(source, m_context);
    m_gio.source_unref(source);
    if (m_thread.joinable()) m_thread.join();
    m_gio.main_loop_unref(m_loop);
    m_gio.main_context_unref(m_context);
  }

  const detail::GioLibrary& gio() const { return m_gio; }
  bool on_thread() const { return std::this_thread::get_id() == m_id; }

  // A call reaches the thread through GLib's context, whose lock ThreadSanitizer can't see (GLib is
  // not built with it): the call's making is told to come before its run there.
  static void handing_over([[maybe_unused]] void* call) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(call);
#endif
  }
  static void handed_over([[maybe_unused]] void* call) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(call);
#endif
  }

  // Runs `job` on the thread and waits for its answer.
  template <class T>
  T run(std::function<T()> job) {
    // A click's handler that shows or closes runs on this thread already.
    if (on_thread()) return job();
    struct Call {
      std::function<T()> job;
      std::promise<T> answer;
    };
    Call call{std::move(job), {}};
    std::future<T> answer = call.answer.get_future();
    GSource* source = m_gio.idle_source_new();
    m_gio.source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* call = static_cast<Call*>(data);
          handed_over(call);
          call->answer.set_value(call->job());
          return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    handing_over(&call);
    m_gio.source_attach(source, m_context);
    m_gio.source_unref(source);
    return answer.get();
  }

 private:
  explicit NotifyThread(const detail::GioLibrary& gio) : m_gio(gio) {
    m_context = m_gio.main_context_new();
    m_loop = m_gio.main_loop_new(m_context, FALSE);
    std::promise<std::thread::id> running;
    std::future<std::thread::id> started = running.get_future();
    m_thread = base::spawn_named(
        "lumo-notify",
        [this, &running] {
          m_gio.main_context_push_thread_default(m_context);
          running.set_value(std::this_thread::get_id());
          m_gio.main_loop_run(m_loop);
          m_gio.main_context_pop_thread_default(m_context);
        },
        base::Logger::standard());
    m_id = started.get();
  }

  const detail::GioLibrary& m_gio;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  std::thread::id m_id;
  std::thread m_thread;
};

class LibnotifyNotifier final : public DesktopNotifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : m_app_name(std::move(app_name)) {}
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  ~LibnotifyNotifier() override {
    // Nothing was shown when the thread never started for this notifier.
    if (!m_thread) return;
    // What is shown stays with the server; only our side of it goes.
    run<bool>([this] {
      for (auto& [id, shown] : m_shown) drop(*shown);
      m_shown.clear();
      return true;
    });
  }

  Result<NotificationId> show(const DesktopNotification& notification, std::function<void()> on_click) override {
    auto thread = NotifyThread::get();
    if (!thread)
      return Error(fmt::format("The desktop notifications could not start: {}", thread.error().message()));
    m_thread = *thread;
    return run<Result<NotificationId>>([&]() -> Result<NotificationId> {
      auto loaded = detail::notify_library();
      if (!loaded) return Error(fmt::format("The desktop notifications could not start: {}", loaded.error().message()));
      m_notify = *loaded;
      const detail::NotifyLibrary& notify = *m_notify;
      if (!notify.is_initted() && !notify.init(m_app_name.c_str()))
        return Error("The desktop notifications could not start (notify_init failed).");
      auto shown = std::make_unique<Shown>();
      shown->owner = this;
      shown->id = ++m_next_id;
      shown->on_click = std::move(on_click);
      shown->notification = notify.notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
      notify.notification_set_app_name(shown->notification, m_app_name.c_str());
      notify.notification_add_action(shown->notification, kDefaultAction, "Open", &LibnotifyNotifier::on_action,
                                     shown.get(), nullptr);
      shown->closed_handler = gio().signal_connect(shown->notification, "closed",
                                                   G_CALLBACK(&LibnotifyNotifier::on_closed), shown.get());
      GError* failure = nullptr;
      if (!notify.notification_show(shown->notification, &failure)) {
        std::string why = failure ? failure->message : "the notification server refused it";
        if (failure) gio().error_free(failure);
        drop(*shown);
        return Error(fmt::format("The notification could not be shown: {}", why));
      }
      const NotificationId id = shown->id;
      m_shown.emplace(id, std::move(shown));
      return id;
    });
  }

  void close(NotificationId id) override {
    // Nothing is shown before the first show starts the thread.
    if (!m_thread) return;
    run<bool>([&] {
      auto found = m_shown.find(id);
      if (found == m_shown.end()) return false;
      std::unique_ptr<Shown> shown = std::move(found->second);
      m_shown.erase(found);
      GError* failure = nullptr;
      // best effort: a server that no longer knows the notification has closed it already
      if (!m_notify->notification_close(shown->notification, &failure) && failure) gio().error_free(failure);
      drop(*shown);
      return true;
    });
  }

 private:
  struct Shown {
    LibnotifyNotifier* owner = nullptr;
    NotificationId id = 0;
    NotifyNotification* notification = nullptr;
    gulong closed_handler = 0;
    std::function<void()> on_click;
  };

  static void on_action(NotifyNotification*, char* action, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    if (!action || std::string_view(action) != kDefaultAction || !shown->on_click) return;
    // Once: the server may close the notification after the click, or keep it.
    std::function<void()> click = std::move(shown->on_click);
    shown->on_click = nullptr;
    click();
  }

  static void on_closed(NotifyNotification*, gpointer data) {
    auto* shown = static_cast<Shown*>(data);
    LibnotifyNotifier* owner = shown->owner;
    auto found = owner->m_shown.find(shown->id);
    if (found == owner->m_shown.end()) return;
    std::unique_ptr<Shown> gone = std::move(found->second);
    owner->m_shown.erase(found);
    // The signal's emission holds its own reference to the notification while this runs.
    owner->drop(*gone);
  }

  void drop(Shown& shown) {
    if (!shown.notification) return;
    // Neither callback may reach this record once it goes.
    if (shown.closed_handler) gio().signal_handler_disconnect(shown.notification, shown.closed_handler);
    m_notify->notification_clear_actions(shown.notification);
    gio().object_unref(shown.notification);
    shown.notification = nullptr;
  }

  template <class T>
  T run(std::function<T()> job) {
    return m_thread.load()->run<T>(std::move(job));
  }

  const detail::GioLibrary& gio() const { return m_thread.load()->gio(); }

  std::string m_app_name;
  // The process's notifier thread, once a show started it.
  std::atomic<NotifyThread*> m_thread = nullptr;
  // On the notifier's thread only. The library, once a show loaded it: every notification in
  // m_shown was made through it.
  const detail::NotifyLibrary* m_notify = nullptr;
  std::map<NotificationId, std::unique_ptr<Shown>> m_shown;
  NotificationId m_next_id = 0;
};

}  // namespace

Result<std::unique_ptr<DesktopNotifier>> start_desktop_notifier(std::string_view app_name) {
  return std::unique_ptr<DesktopNotifier>(std::make_unique<LibnotifyNotifier>(std::string(app_name)));
}

}  // namespace lumo::platform

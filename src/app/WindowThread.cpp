#include "app/WindowThread.h"

#include "base/Channel.h"
#include "base/Thread.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

namespace lumo::app {

namespace {

constexpr std::string_view kStopped = "Lumo's window thread has stopped";
constexpr std::string_view kEndedUnexpectedly = "opening the window stopped unexpectedly";
// How long closing waits for the job that runs before it says so; it then waits on: the job uses
// the shell its caller tears down next, and each of its window calls fails at once once the loop
// has ended, so a job never runs for long after that.
constexpr std::chrono::seconds kEndWait{5};

using ReplySlot = base::Channel<Result<void>>;

}  // namespace

struct WindowThread::Shared {
  // One queued job. Whatever becomes of it (run, failed, dropped), its reply channel closes with it,
  // so a waiting caller always wakes.
  struct Box {
    std::string label;
    WindowJob job;
    std::shared_ptr<ReplySlot> reply;  // null for jobs from the event-loop thread

    Box(std::string l, WindowJob j, std::shared_ptr<ReplySlot> r)
        : label(std::move(l)), job(std::move(j)), reply(std::move(r)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(Box&&) noexcept = default;
    ~Box() {
      if (reply) reply->close();
    }
  };

  explicit Shared(WindowThreadOwner& owner) : owner(owner) {}
  base::Channel<Box> jobs;
  WindowThreadOwner& owner;
  std::mutex end_mutex;
  std::condition_variable end_signal;
  bool ended = false;  // the thread left its loop
};

WindowThread::WindowThread(WindowThreadOwner& owner, base::Logger& log)
    : m_owner(owner), m_log(log), m_shared(std::make_shared<Shared>(owner)) {}

WindowThread::~WindowThread() {
  close();
}

void WindowThread::close() {
  m_shared->jobs.close();
  // A start under way finishes first, and none begins after this: m_thread is settled.
  std::call_once(m_started, [] {});
  // The jobs use the windows' shell and the handle's hooks, which the caller ends next: the one
  // running finishes first.
  if (on_window_thread()) return;
  std::lock_guard join_guard(m_join_mutex);
  if (!m_thread.joinable()) return;
  {
    std::unique_lock lock(m_shared->end_mutex);
    if (!m_shared->end_signal.wait_for(lock, kEndWait, [this] { return m_shared->ended; }))
      m_log.line("[lumo] a window job is still running at quit: waiting for it");
  }
  m_thread.join();
}

bool WindowThread::on_window_thread() const {
  std::thread::id id = m_thread_id.load();
  return id != std::thread::id() && std::this_thread::get_id() == id;
}

void WindowThread::start() {
  std::shared_ptr<Shared> shared = m_shared;
  try {
    std::thread thread = base::spawn_named(
        "lumo-windows",
        [shared] {
          while (auto box = shared->jobs.recv()) {
            try {
              Result<void> result = box->job();
              if (box->reply)
                (void)box->reply->try_send(std::move(result));  // a caller that gave up reads no reply
              else if (!result)
                shared->owner.report_window_failure(box->label, result.error().message());
            } catch (...) {
              // A job that panicked is dropped; its waiting caller learns it from the closed reply.
            }
          }
          {
            std::lock_guard lock(shared->end_mutex);
            shared->ended = true;
          }
          shared->end_signal.notify_all();
        },
        m_log);
    m_thread_id = thread.get_id();
    m_thread = std::move(thread);
  } catch (const std::system_error& e) {
    m_start_failure = fmt::format("the window thread: {}", e.what());
  }
}

WindowAnswer WindowThread::run_on_window_thread(std::string_view label, WindowJob job) {
  std::call_once(m_started, [this] { start(); });
  if (!m_start_failure.empty()) return {false, Error(m_start_failure)};
  if (on_window_thread()) return {true, {}};

  if (m_owner.on_event_loop_thread()) {
    // Queued without a reply: the event-loop thread never waits and never learns the outcome.
    if (!m_shared->jobs.send(Shared::Box(std::string(label), std::move(job), nullptr)))
      m_owner.report_window_failure(label, kStopped);
    return {false, {}};
  }

  auto reply = std::make_shared<ReplySlot>(1);
  if (!m_shared->jobs.send(Shared::Box(std::string(label), std::move(job), reply)))
    return {false, Error(std::string(kStopped))};
  auto result = reply->recv();
  if (!result) return {false, Error(std::string(kEndedUnexpectedly))};
  return {false, std::move(*result)};
}

}  // namespace lumo::app

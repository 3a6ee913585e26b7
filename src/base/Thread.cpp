/*
 * Runs bodies on named threads whose escaping exceptions end in a handler or a log line, and keeps
 * a list of such threads for an owner to join. Each listed thread shares an atomic flag with its
 * list entry, which tells the next start that the thread can be joined with hardly a wait. A mutex
 * guards the list.
 */
#include "base/Thread.h"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <pthread.h>

namespace lumo::base {

std::optional<std::string> current_exception_text() {
  try {
    // Rethrows the exception being handled so that its type can be matched; with none being
    // handled, this would call std::terminate.
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

std::thread spawn_named(std::string name, std::function<void()> body, Logger& log, PanicHandler on_panic) {
  // The logger is captured by reference, so it must outlive the thread.
  return std::thread([name = std::move(name), body = std::move(body), on_panic = std::move(on_panic), &log] {
    // Linux keeps 15 bytes of a thread name; a longer name makes the call fail, so cut it.
    std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
    try {
      body();
    } catch (...) {
      std::string text = current_exception_text().value_or("a panic");
      if (on_panic)
        on_panic(name, text);
      else
        log.line(fmt::format("[lumo] thread {} panicked: {}", name, text));
    }
  });
}

bool WorkerThreads::start(std::string name, std::function<void()> body, Logger& log) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::vector<Worker> finished;
  std::lock_guard guard(m_mutex);
  std::erase_if(m_workers, [&](Worker& worker) {
    if (!worker.done->load()) return false;
    finished.push_back(std::move(worker));
    return true;
  });
  for (Worker& worker : finished) worker.thread.join();
  std::thread thread;
  try {
    thread = spawn_named(
        std::move(name),
        [body = std::move(body), done] {
          // Done also when the body throws (spawn_named reports it): the thread still ends.
          struct MarkDone {
            std::atomic<bool>& done;
            ~MarkDone() { done.store(true); }
          } mark{*done};
          body();
        },
        log);
  } catch (const std::system_error& error) {
    log.line(fmt::format("[lumo] couldn't start a thread ({})", error.what()));
    return false;
  }
  m_workers.push_back(Worker{std::move(thread), std::move(done)});
  return true;
}

void WorkerThreads::join_all() {
  // Joining happens outside the lock, so a running body can still call start; what it adds lands
  // in the emptied list, and the loop ends only once a pass finds nothing.
  for (;;) {
    std::vector<Worker> workers;
    {
      std::lock_guard guard(m_mutex);
      workers.swap(m_workers);
    }
    if (workers.empty()) return;
    for (Worker& worker : workers) worker.thread.join();
  }
}

}  // namespace lumo::base

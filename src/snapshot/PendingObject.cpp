/*
 * Runs the write on its own thread; take() and the destructor join it, so m_result is read only
 * after the thread has ended.
 */
#include "snapshot/PendingObject.h"

#include "base/Thread.h"

#include <system_error>
#include <utility>

namespace lumo::snapshot {

std::shared_ptr<PendingObject> PendingObject::start(std::function<Result<std::string>()> write, base::Logger& log) {
  std::shared_ptr<PendingObject> pending(new PendingObject(std::move(write)));
  try {
    // The raw pointer stays valid because the destructor joins the thread before the members go.
    pending->m_thread =
        base::spawn_named("snapshot-write", [raw = pending.get()] { raw->m_result.emplace(raw->m_write()); }, log);
  } catch (const std::system_error&) {
    // No thread: take() writes.
  }
  return pending;
}

PendingObject::~PendingObject() {
  if (m_thread.joinable()) m_thread.join();
}

Result<std::string> PendingObject::take() {
  if (m_thread.joinable()) m_thread.join();
  if (!m_result) m_result.emplace(m_write());  // no thread, or its work ended abnormally
  return *m_result;
}

}  // namespace lumo::snapshot

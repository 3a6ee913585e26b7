/*
 * Each call drains the listener into a queue, then reads from the queued connections, oldest
 * first, until one is ready; partial bytes stay queued, so the caller has to keep calling.
 */
#include "backend/detail/SigninRequests.h"

#include "backend/SigninCallback.h"

#include <utility>

namespace lumo::backend::detail {

std::optional<SigninRequest> SigninRequests::next() {
  while (std::optional<platform::LoopbackConnection> accepted = m_listener.accept()) {
    if (m_reading.size() >= kSigninOpenReads) {
      // best effort: the oldest connection has had the longest to send its request
      (void)m_reading.front().connection.write_all(kSigninNotFound);
      m_reading.pop_front();
    }
    m_reading.push_back(Reading{std::move(*accepted), {}, m_clock.mono_now() + kSigninReadTimeout});
  }
  const base::MonoTime now = m_clock.mono_now();
  for (auto it = m_reading.begin(); it != m_reading.end(); ++it) {
    bool ended = false;
    if (it->bytes.size() < kSigninReadBytes) {
      std::optional<std::string> got = it->connection.read_available(kSigninReadBytes - it->bytes.size());
      if (got)
        it->bytes += *got;
      else
        ended = true;
    }
    // A full buffer counts as a complete line: at 8192 bytes nothing more is read, and the entry
    // would otherwise sit until its deadline.
    const bool line_in = it->bytes.find('\n') != std::string::npos || it->bytes.size() >= kSigninReadBytes;
    if (!line_in && !ended && now < it->until) continue;
    SigninRequest request{std::move(it->connection), request_first_line(it->bytes)};
    // Erasing invalidates `it`, so the connection and line are taken out first and the loop is not
    // continued.
    m_reading.erase(it);
    return request;
  }
  return std::nullopt;
}

}  // namespace lumo::backend::detail

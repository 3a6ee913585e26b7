// A voice socket's sending half for the writer's tests: it keeps the frames written to it, or
// fails from a given frame on, as a connection that has ended does.
#pragma once

#include "voice/live/LiveSocket.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace lumo::voice::live {

class RecordingSocket final : public LiveSocketWriter {
 public:
  explicit RecordingSocket(std::size_t fail_at = SIZE_MAX) : m_fail_at(fail_at) {}
  Result<void> send_text(std::string frame) override {
    std::lock_guard lock(m_mutex);
    if (m_frames.size() >= m_fail_at) return base::Error("the connection has ended");
    m_frames.push_back(std::move(frame));
    return {};
  }
  std::vector<std::string> frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_frames;
  std::size_t m_fail_at;
};

}  // namespace lumo::voice::live

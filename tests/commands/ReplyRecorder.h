// A page's side of invocations for the command tests: builds invocations and keeps the replies.
#pragma once

#include "Eventually.h"
#include "shell/Invocation.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

struct Reply {
  std::uint64_t id = 0;
  bool ok = false;
  std::string body;  // the value's JSON text, or the error text
  std::string kind;  // the error's kind, when it has one
};

class ReplyRecorder final : public shell::ReplySink {
 public:
  void send_reply(std::uint64_t id, bool ok, std::string_view body) override {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(Reply{id, ok, std::string(body)});
    m_changed.notify_all();
  }
  void send_error(std::uint64_t id, std::string_view message, std::string_view kind) override {
    std::lock_guard lock(m_mutex);
    m_replies.push_back(Reply{id, false, std::string(message), std::string(kind)});
    m_changed.notify_all();
  }

  // Waits for the reply to `id`, as long as a loaded machine may take (a command reading a 10 MB
  // file under the sanitizers on a busy machine takes seconds).
  std::optional<Reply> wait_for(std::uint64_t id) {
    std::unique_lock lock(m_mutex);
    std::optional<Reply> found;
    m_changed.wait_for(lock, kEventuallyLimit, [&] {
      for (auto& reply : m_replies)
        if (reply.id == id) found = reply;
      return found.has_value();
    });
    return found;
  }

  std::vector<Reply> replies() const {
    std::lock_guard lock(m_mutex);
    return m_replies;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Reply> m_replies;
};

// An invocation of `command` with the payload `args_json` (a JSON text; empty for none).
inline shell::Invocation make_invocation(const std::shared_ptr<ReplyRecorder>& recorder, std::uint64_t id,
                                         std::string command, std::string_view args_json,
                                         std::string label = "main") {
  shell::Invocation invocation;
  invocation.command = std::move(command);
  invocation.label = std::move(label);
  if (!args_json.empty()) invocation.args = records::JsonValue::parse(args_json);
  invocation.responder = shell::Responder(recorder, id);
  return invocation;
}

}  // namespace lumo::testing

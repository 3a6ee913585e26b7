// The time each of the live model's tool calls arrived, for the answer to measure the tool's time.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lumo::voice::live {

// When each tool call arrived (Unix ms), by call id, for every voice of the program: the reader
// notes a call as it arrives, the answer takes it out to measure the tool's time.
class ToolCallStarts {
 public:
  // Before the id goes in, a table holding more than 200 ids is emptied whole.
  void note_call(std::string id, std::uint64_t now_ms);
  std::optional<std::uint64_t> take(std::string_view id);

 private:
  std::mutex m_lock;
  std::unordered_map<std::string, std::uint64_t> m_started;
};

}  // namespace lumo::voice::live

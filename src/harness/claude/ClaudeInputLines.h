// The stream-json lines written to a Claude Code process's standard input: the user message line
// that starts or steers a turn, the control requests (model, permission mode, interrupt, the
// initial information with the slash commands), and the locked input handle they go through.
#pragma once

#include "platform/FileAccess.h"

#include <nlohmann/json_fwd.hpp>

#include <mutex>
#include <string>
#include <string_view>

namespace lumo::harness {

// Compact, without the line feed; a fresh random uuid each time.
std::string claude_user_message_line(std::string_view text);
// {"type":"control_request","request_id":<id>,"request":<request>}, without the line feed.
std::string claude_control_request_line(std::string_view request_id, const nlohmann::ordered_json& request);

// The control requests the driver sends, each under its fixed id.
std::string claude_set_model_line(std::string_view model);      // "lumo-model"
std::string claude_set_mode_line(std::string_view mode_value);  // "lumo-mode"
std::string claude_interrupt_line();                            // "lumo-interrupt"
std::string claude_initialize_line();                           // "lumo-cmds"

// A process's standard input, shared by the turn, the steering and the stop: one lock keeps two
// writers' lines whole. Once a write fails the input is closed for good.
class ClaudeStdin {
 public:
  explicit ClaudeStdin(platform::File pipe) : m_pipe(std::move(pipe)) {}
  ClaudeStdin(const ClaudeStdin&) = delete;
  ClaudeStdin& operator=(const ClaudeStdin&) = delete;

  // Writes the line and its line feed; false when the input is closed or the write failed.
  bool write_line(std::string_view line);
  // Closes the input (Claude Code then finishes and exits); closing twice is harmless.
  void close();
  bool is_open() const;

 private:
  mutable std::mutex m_mutex;
  platform::File m_pipe;
};

}  // namespace lumo::harness

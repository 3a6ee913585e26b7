/*
 * Builds single-line JSON messages and writes them, each ended by a line feed, to a process's
 * input under a lock. The builders only return text; nothing is sent until a caller passes it to
 * ClaudeStdin::write_line, which reports false once the input is closed.
 */
#include "harness/claude/ClaudeInputLines.h"

#include "base/JsonWriter.h"
#include "base/Uuid.h"
#include "platform/PipeStreams.h"

#include <nlohmann/json.hpp>

namespace lumo::harness {

// Line feeds in the text are escaped by JSON, so a message of several lines still goes out as one
// line.
std::string claude_user_message_line(std::string_view text) {
  base::JsonWriter w;
  w.begin_object();
  w.key("type");
  w.string("user");
  w.key("message");
  w.begin_object();
  w.key("role");
  w.string("user");
  w.key("content");
  w.string(text);
  w.end_object();
  w.key("parent_tool_use_id");
  w.null();
  w.key("uuid");
  w.string(base::new_uuid_v4());
  w.key("origin");
  w.begin_object();
  w.key("kind");
  w.string("human");
  w.end_object();
  w.end_object();
  return w.take();
}

std::string claude_control_request_line(std::string_view request_id, const nlohmann::ordered_json& request) {
  base::JsonWriter w;
  w.begin_object();
  w.key("type");
  w.string("control_request");
  w.key("request_id");
  w.string(request_id);
  w.key("request");
  w.value(request);
  w.end_object();
  return w.take();
}

namespace {

// The ordered object keeps subtype first and what callers add behind it, as in
// {"subtype":"set_mode","mode":"plan"} for a subtype "set_mode".
nlohmann::ordered_json request_of(std::string_view subtype) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["subtype"] = subtype;
  return request;
}

}  // namespace

std::string claude_set_model_line(std::string_view model) {
  auto request = request_of("set_model");
  request["model"] = model;
  return claude_control_request_line("lumo-model", request);
}

std::string claude_set_mode_line(std::string_view mode_value) {
  auto request = request_of("set_permission_mode");
  request["mode"] = mode_value;
  return claude_control_request_line("lumo-mode", request);
}

std::string claude_interrupt_line() {
  return claude_control_request_line("lumo-interrupt", request_of("interrupt"));
}

std::string claude_initialize_line() {
  return claude_control_request_line("lumo-cmds", request_of("initialize"));
}

bool ClaudeStdin::write_line(std::string_view line) {
  std::lock_guard guard(m_mutex);
  if (!m_pipe.is_open()) return false;
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes.push_back('\n');
  // A failed write may have left half a line in the pipe, and the next line would be joined to it.
  // The input is therefore closed, and later calls return false at the check above.
  if (!platform::write_pipe_all(m_pipe, bytes)) {
    m_pipe = platform::File();
    return false;
  }
  return true;
}

void ClaudeStdin::close() {
  std::lock_guard guard(m_mutex);
  m_pipe = platform::File();
}

bool ClaudeStdin::is_open() const {
  std::lock_guard guard(m_mutex);
  return m_pipe.is_open();
}

}  // namespace lumo::harness

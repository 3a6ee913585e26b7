/*
 * Recognises an agent command by scanning its characters, and builds the decorated message from
 * the inside out: requests are appended behind the user's words first, then the notes are stacked
 * in front.
 */
#include "turn/RequestDecoration.h"

namespace lumo::turn {

bool is_agent_command(std::string_view request) {
  if (!request.starts_with('/')) return false;
  std::size_t end = 1;
  const auto in_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  };
  while (end < request.size() && in_name(request[end]))
    ++end;
  // A lone "/" has no name. In "/usr/bin" the scan stops at the second slash, which is no
  // whitespace, so it counts as ordinary text.
  if (end == 1) return false;
  return end == request.size() || request[end] == ' ' || request[end] == '\t' || request[end] == '\n' ||
         request[end] == '\r';
}

std::string decorate_request(std::string_view request, const Decoration& decoration) {
  std::string text(request);
  text += "\n\n";
  text += kAboutRequest;
  if (decoration.voice_mega) (text += ' ') += kSayRequest;
  if (decoration.project_request) (text += ' ') += *decoration.project_request;
  if (decoration.memory_request) (text += ' ') += *decoration.memory_request;
  // Each call lands above everything added before it, so the notes go in from lowest to topmost.
  const auto put_in_front = [&text](std::string_view note) { text = std::string(note) + "\n\n" + text; };
  if (decoration.skill_rewritten) put_in_front(kSkillNote);
  if (decoration.pending_note) put_in_front(*decoration.pending_note);
  if (decoration.branch_note) put_in_front(*decoration.branch_note);
  if (decoration.files_note) put_in_front(*decoration.files_note);
  return text;
}

}  // namespace lumo::turn

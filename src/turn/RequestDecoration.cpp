#include "turn/RequestDecoration.h"

namespace lumo::turn {

std::string decorate_request(std::string_view request, const Decoration& decoration) {
  std::string text(request);
  text += "\n\n";
  text += kAboutRequest;
  if (decoration.voice_mega) (text += ' ') += kSayRequest;
  if (decoration.project_request) (text += ' ') += *decoration.project_request;
  if (decoration.memory_request) (text += ' ') += *decoration.memory_request;
  const auto put_in_front = [&text](std::string_view note) { text = std::string(note) + "\n\n" + text; };
  if (decoration.skill_rewritten) put_in_front(kSkillNote);
  if (decoration.pending_note) put_in_front(*decoration.pending_note);
  if (decoration.branch_note) put_in_front(*decoration.branch_note);
  if (decoration.files_note) put_in_front(*decoration.files_note);
  return text;
}

}  // namespace lumo::turn

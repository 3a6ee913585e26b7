/*
 * Builds the paragraph that names the project for the voice model and has it look up spoken code
 * names before using them.
 */
#include "voice/live/VoiceCollections.h"

namespace lumo::voice::live {

std::string project_names_note(std::string_view workspace, const std::vector<std::string>& changed_files) {
  std::string files;
  // `files` doubles as the first-item test: a.py and b.py give "; recently changed files: a.py,
  // b.py", an empty list adds nothing.
  for (const std::string& file : changed_files) files += (files.empty() ? "; recently changed files: " : ", ") + file;
  return "\n\nProject names: the workspace is \"" + std::string(workspace) + "\"" + files +
         ". Speech mangles code names — when the user's request mentions a file, function, class or anything "
         "that sounds like code ('count dot pie', 'the get user handler'), call find_name with their words "
         "BEFORE send_claude and use the exact name it returns in the instruction. If it returns nothing, keep "
         "their wording. Never ask them to spell a name.";
}

}  // namespace lumo::voice::live

/*
 * Builds the prompts that carry a spoken request to an agent, either as a short request with the
 * user's own words or as a task with the voice conversation. Both append their sections to one
 * string and end with the same file lists. An empty section leaves out its heading too.
 */
#include "voice/live/SpokenRequestTexts.h"

#include "base/Text.h"

namespace lumo::voice::live {

namespace {

// Puts line breaks between the lines but none after the last, so each caller adds the ending it
// needs.
void append_joined(std::string& out, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
}

void append_paths(std::string& out, std::string_view heading, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  out += heading;
  append_joined(out, paths);
  out += '\n';
}

void append_request_files(std::string& out, const std::vector<std::string>& screenshots,
                          const std::vector<std::string>& attachments) {
  // The headings start with a line break of their own, which leaves a blank line after text that
  // already ended its line.
  append_paths(out, "\n[Screenshots — Read each path to see them]\n", screenshots);
  append_paths(out, "\n[Attached files/folders — Read each path]\n", attachments);
}

}  // namespace

std::string voice_request_prompt(std::string_view request, std::optional<std::string_view> own_words,
                                 const std::vector<std::string>& screenshot_paths,
                                 const std::vector<std::string>& attachment_paths) {
  std::string out = "A request from the user, sent by Lumo's voice.\n\n";
  out += base::trim(request);
  out += '\n';
  if (own_words) {
    const std::string_view words = base::trim(*own_words);
    // Own words that are only whitespace are treated like none, so no empty parenthesis appears.
    if (!words.empty()) {
      out += "\n(The user's own words, for reference: ";
      out += words;
      out += ")\n";
    }
  }
  append_request_files(out, screenshot_paths, attachment_paths);
  return out;
}

std::string build_agent_task_prompt(const std::vector<std::string>& conversation, std::string_view request_text,
                                    const std::vector<std::string>& screenshots,
                                    const std::vector<std::string>& attachments, bool reviewed) {
  // A view into the caller's text, used only until this function returns.
  const std::string_view request = base::trim(request_text);
  std::string out;
  // The text that counts as the task comes first: the approved request when reviewed, otherwise
  // the conversation, with the request after it as a hint.
  if (reviewed) {
    out =
        "A voice request from the user, relayed by Lumo (the voice interface). The user reviewed and approved the "
        "request below — it is the task; the conversation after it is context only. You decide what's feasible "
        "and how to do it.\n\n";
    if (!request.empty()) {
      out += "[Request — reviewed by the user]\n";
      out += request;
      out += "\n\n";
    }
    if (!conversation.empty()) {
      out += "[Voice conversation — context]\n";
      append_joined(out, conversation);
      // One line break is enough here, as only the file lists can follow and they bring their own
      // blank line.
      out += '\n';
    }
  } else {
    out =
        "A voice request from the user, relayed by Lumo (the voice interface). The USER's own words are the source of "
        "truth for what to do; Lumo's paraphrase below is only a hint and may be imperfect — defer to the user. "
        "You decide what's feasible and how to do it.\n\n";
    if (!conversation.empty()) {
      out += "[Voice conversation — the user's words are the task]\n";
      append_joined(out, conversation);
      // Two line breaks, because the paraphrase heading below doesn't start with one.
      out += "\n\n";
    }
    if (!request.empty()) {
      out += "[Lumo's paraphrase — reference/hint only]\n";
      out += request;
      out += '\n';
    }
  }
  append_request_files(out, screenshots, attachments);
  return out;
}

}  // namespace lumo::voice::live

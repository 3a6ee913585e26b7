#include "voice/live/SpokenRequestTexts.h"

#include "base/Text.h"

namespace lumo::voice::live {

namespace {

void append_paths(std::string& out, std::string_view heading, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  out += heading;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += '\n';
    out += paths[i];
  }
  out += '\n';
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
    if (!words.empty()) {
      out += "\n(The user's own words, for reference: ";
      out += words;
      out += ")\n";
    }
  }
  append_paths(out, "\n[Screenshots — Read each path to see them]\n", screenshot_paths);
  append_paths(out, "\n[Attached files/folders — Read each path]\n", attachment_paths);
  return out;
}

RelayKeyAndText relay_key_and_text(bool cross_chat_voice_on, std::optional<std::string_view> chat_id,
                                   std::string_view project_name, std::string_view chat_title,
                                   std::string_view request_text) {
  if (cross_chat_voice_on) {
    if (!chat_id) return {std::string("router"), std::string(request_text)};
    std::string text = "From project \"";
    text += project_name;
    text += "\", chat \"";
    text += chat_title;
    text += "\": ";
    text += request_text;
    return {std::string("router"), std::move(text)};
  }
  if (chat_id) return {std::string(*chat_id), std::string(request_text)};
  return {std::nullopt, std::string(request_text)};
}

}  // namespace lumo::voice::live

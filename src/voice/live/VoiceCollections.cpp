#include "voice/live/VoiceCollections.h"

#include "harness/VoiceRoutingHelpers.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

namespace {

constexpr std::size_t kRecentVoices = 10;

const nlohmann::ordered_json* array_member(const nlohmann::ordered_json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::vector<std::string> live_voice_names(const std::vector<VoiceEntry>& voices) {
  std::vector<std::string> names;
  for (const VoiceEntry& entry : voices) names.push_back(entry.voice_name);
  return names;
}

std::vector<std::string> recent_voice_names(std::vector<RecentChatVoice> chats, const std::optional<std::string>& own_sid) {
  if (own_sid) std::erase_if(chats, [&](const RecentChatVoice& chat) { return chat.sid == *own_sid; });
  std::stable_sort(chats.begin(), chats.end(),
                   [](const RecentChatVoice& a, const RecentChatVoice& b) { return a.time_ms > b.time_ms; });
  if (chats.size() > kRecentVoices) chats.resize(kRecentVoices);
  std::vector<std::string> names;
  for (RecentChatVoice& chat : chats) {
    if (chat.voice) names.push_back(std::move(*chat.voice));
  }
  return names;
}

std::vector<ConversationLine> stored_history_turns(const nlohmann::ordered_json& history) {
  std::vector<ConversationLine> lines;
  const nlohmann::ordered_json* stored = array_member(history, "lines");
  if (!stored) return lines;
  for (const nlohmann::ordered_json& pair : *stored) {
    auto turn = harness::history_pair_to_turn(pair);
    if (!turn) continue;
    lines.push_back({turn->role == kRoleModel ? kRoleModel : kRoleUser, std::move(turn->text)});
  }
  return lines;
}

std::vector<std::pair<std::uint64_t, std::string>> stored_history_images(const nlohmann::ordered_json& history) {
  std::vector<std::pair<std::uint64_t, std::string>> images;
  const nlohmann::ordered_json* stored = array_member(history, "images");
  if (!stored) return images;
  for (const nlohmann::ordered_json& pair : *stored) {
    if (!pair.is_array() || pair.size() < 2 || !pair[1].is_string()) continue;
    const nlohmann::ordered_json& index = pair[0];
    if (!index.is_number_unsigned() && !(index.is_number_integer() && index.get<std::int64_t>() >= 0)) continue;
    images.emplace_back(index.get<std::uint64_t>(), pair[1].get<std::string>());
  }
  return images;
}

std::string project_names_note(std::string_view workspace, const std::vector<std::string>& changed_files) {
  std::string files;
  for (const std::string& file : changed_files) files += (files.empty() ? "; recently changed files: " : ", ") + file;
  return "\n\nProject names: the workspace is \"" + std::string(workspace) + "\"" + files +
         ". Speech mangles code names — when the user's request mentions a file, function, class or anything "
         "that sounds like code ('count dot pie', 'the get user handler'), call find_name with their words "
         "BEFORE send_claude and use the exact name it returns in the instruction. If it returns nothing, keep "
         "their wording. Never ask them to spell a name.";
}

}  // namespace lumo::voice::live

/*
 * Writes the search, export, fork and name lookup results as JSON and holds the small rules that
 * fill them. The key tables serve writing only, and nested records such as the hits in a
 * ChatSearchResult are written by their own tables. The rule functions keep no state and work only
 * on what they are given, so a caller applies them first, puts the results in a record and passes
 * that to a response function.
 */
#include "records/ChatSearch.h"

#include "base/Text.h"
#include "records/RecordWriter.h"
#include "records/WorkingAgent.h"
#include "records/Workspace.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::records {

// None of the tables here has a `name`, an `array_form` or a required key, unlike those of records
// that are also read back. The order of the keys is the order in the output.
template <>
struct RecordKeys<ChatHit> {
  static constexpr auto fields = std::make_tuple(
      key("folder", &ChatHit::folder), key("project", &ChatHit::project), key("sid", &ChatHit::sid),
      key("title", &ChatHit::title), key("harness", &ChatHit::harness), key("workspace", &ChatHit::workspace),
      key("updated", &ChatHit::updated), key("archived", &ChatHit::archived),
      key("hidden", &ChatHit::hidden));
};

template <>
struct RecordKeys<MessageHit> {
  static constexpr auto fields = std::make_tuple(
      key("folder", &MessageHit::folder), key("project", &MessageHit::project), key("sid", &MessageHit::sid),
      key("title", &MessageHit::title), key("harness", &MessageHit::harness), key("o", &MessageHit::o),
      key("ts", &MessageHit::ts), key("who", &MessageHit::who), key("snippet", &MessageHit::snippet));
};

template <>
struct RecordKeys<ChatSearchResult> {
  static constexpr auto fields = std::make_tuple(
      key("chats", &ChatSearchResult::chats), key("messages", &ChatSearchResult::messages),
      key("total_messages", &ChatSearchResult::total_messages), key("voice", &ChatSearchResult::voice),
      key("total_voice", &ChatSearchResult::total_voice),
      key("unsearched_chats", &ChatSearchResult::unsearched_chats));
};

template <>
struct RecordKeys<ExportMeta> {
  static constexpr auto fields = std::make_tuple(
      key("title", &ExportMeta::title), key("project", &ExportMeta::project),
      key("workspace", &ExportMeta::workspace), key("branch", &ExportMeta::branch),
      key("agent", &ExportMeta::agent), key("model", &ExportMeta::model),
      key("created", &ExportMeta::created), key("updated", &ExportMeta::updated),
      key("folder", &ExportMeta::folder), key("cwd", &ExportMeta::cwd), key("home", &ExportMeta::home),
      key("save_folder", &ExportMeta::save_folder));
};

template <>
struct RecordKeys<ExportRows> {
  static constexpr auto fields =
      std::make_tuple(key("meta", &ExportRows::meta), key("rows", &ExportRows::rows));
};

template <>
struct RecordKeys<ForkResult> {
  static constexpr auto fields =
      std::make_tuple(key("session", &ForkResult::session), key("draft", &ForkResult::draft),
                      key("attachments", &ForkResult::attachments));
};

template <>
struct RecordKeys<Hit> {
  static constexpr auto fields =
      std::make_tuple(key("name", &Hit::name), key("kind", &Hit::kind), key("path", &Hit::path),
                      key("line", &Hit::line), key("score", &Hit::score));
};

std::string chat_search_response(const ChatSearchResult& result) {
  return to_json_text(result);
}

std::string chat_export_rows_response(const ExportRows& rows) {
  return to_json_text(rows);
}

std::string chat_fork_response(const ForkResult& fork) {
  return to_json_text(fork);
}

nlohmann::ordered_json hit_to_value(const Hit& hit) {
  return to_json_value(hit);
}

std::uint64_t chat_search_limit(std::optional<std::uint64_t> limit) {
  // The type is spelled out because the bounds are `int` literals, from which `std::clamp` could
  // not deduce one common type.
  return std::clamp<std::uint64_t>(limit.value_or(200), 1, 1000);
}

bool is_chat_hit(std::string_view query, std::string_view title, std::string_view project,
                 std::string_view workspace) {
  std::string q = base::to_lower(base::trim(query));
  // A query of nothing but spaces matches every chat.
  if (q.empty()) return true;
  std::string haystack;
  haystack.reserve(title.size() + project.size() + workspace.size() + 2);
  // Joined with single spaces, so a query may run across two fields: "fix lumo" matches the title
  // "Login fix" in the project "Lumo". The 2 reserved above is for these spaces.
  haystack.append(title).append(" ").append(project).append(" ").append(workspace);
  return base::to_lower(haystack).find(q) != std::string::npos;
}

std::optional<std::string> message_hit_who(std::string_view kind) {
  if (kind == "agent") return "agent";
  if (kind == "user" || kind == "command") return "you";
  return std::nullopt;
}

// Takes the entries by value and edits that copy, so a caller that still needs the full transcript
// passes a copy and one that doesn't can move it in. The order of the remaining entries is kept.
std::vector<nlohmann::ordered_json> export_rows(std::vector<nlohmann::ordered_json> entries) {
  std::erase_if(entries, [](const nlohmann::ordered_json& entry) {
    // Entries that aren't objects are kept as they are. Below, `is_string` has to be tested before
    // `get_ref`, which throws on a value of another type.
    if (!entry.is_object()) return false;
    auto kind = entry.find("kind");
    return kind != entry.end() && kind->is_string() && kind->get_ref<const std::string&>() == "thought";
  });
  // Erasing by key throws on a value that isn't an object, hence the test; on an object without
  // "output" it does nothing.
  for (auto& entry : entries)
    if (entry.is_object()) entry.erase("output");
  return entries;
}

ExportMeta export_meta_of(const Session& chat, const Workspace* workspace, std::string_view folder,
                          std::string_view home) {
  // Clearing the pointer here lets the rest treat the root workspace and no workspace alike:
  // `workspace` and `branch` stay "" and `cwd` is the project folder.
  if (workspace && workspace->implicit) workspace = nullptr;
  ExportMeta meta;
  meta.title = chat.title;
  meta.project = last_path_component(folder);
  if (workspace) {
    meta.workspace = workspace->name;
    meta.branch = workspace->branch;
    meta.cwd = workspace->directory;
  } else {
    meta.cwd = std::string(folder);
  }
  meta.agent = agent_display_name(chat.harness);
  meta.model = chat.model.value_or("");
  meta.created = chat.created;
  meta.updated = chat.last_activity.value_or(chat.updated);
  meta.folder = std::string(folder);
  meta.home = std::string(home);
  // `save_folder` is still "" at this point; nothing here looks at the disk to fill it.
  return meta;
}

std::string last_path_component(std::string_view path) {
  // Stops at one character so that "/" survives the loop; the cut after the last '/' then gives
  // "". "/a/b//" becomes "/a/b" and gives "b".
  while (path.size() > 1 && path.ends_with('/'))
    path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole text
  // These name a position rather than a folder, so they count as having no name.
  if (name == "." || name == "..") return "";
  return std::string(name);
}

}  // namespace lumo::records

/*
 * Answers an agent's permission requests, each either from the chat's mode or by putting a
 * question card to the user. The maker turns one attempt into a context and binds it to a
 * callback. For each request the callback checks for an own-tool call, tests the paths against the
 * chat's folders, picks an allowing option, applies the mode, and only then asks through the
 * question flow. The choice travels back as an index into the request's own options, and an empty
 * result means cancelled.
 */
#include "turn/AgentPermissions.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/PathText.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace lumo::turn {

namespace {

using harness::acp::AcpPermissionCard;
using harness::acp::AcpPermissionChoice;

// Lets "allow_once" and "allowonce" compare equal; letter case is kept.
std::string strip_underscores(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '_') out += c;
  return out;
}

// Whether every location lies inside one of the allowed folders.
bool all_inside(const AgentPermissionContext& context, const std::vector<std::string>& locations) {
  // With nothing to compare the answer is "outside", so an edit that names no path is not taken as
  // inside.
  if (context.allowed_folders.empty() || locations.empty()) return false;
  std::vector<std::string> roots;
  // A relative folder is dropped. If none is left, the root test below fails for every location.
  for (const std::string& folder : context.allowed_folders)
    if (std::filesystem::path(folder).is_absolute()) roots.push_back(canonicalize_lenient(folder));
  std::string records;
  std::string old_worktrees;
  if (std::filesystem::path(context.data_folder).is_absolute()) {
    records = canonicalize_lenient(context.data_folder);
    // With records at /home/u/.lumo, a file under /home/u/.lumo/workspaces goes on to the root
    // test, while any other file under .lumo is refused at once.
    old_worktrees = canonicalize_lenient(records + "/workspaces");
  }
  for (const std::string& location : locations) {
    std::filesystem::path path(location);
    // Relative locations count from the work folder: "src/a.c" with work folder /p is tested as
    // /p/src/a.c. Without an absolute work folder there is no base, so the whole request is
    // outside.
    if (!path.is_absolute()) {
      if (!std::filesystem::path(context.work_folder).is_absolute()) return false;
      path = std::filesystem::path(context.work_folder) / path;
    }
    // Resolving comes before comparing, so /p/../q/x is tested as /q/x and not as something under
    // /p.
    std::string resolved = canonicalize_lenient(path.string());
    // A chat's records (its session.json sets the next turn's mode) are not the agent's to change.
    if (!records.empty() && platform::path_is_within(std::string_view(resolved), std::string_view(records)) &&
        !platform::path_is_within(std::string_view(resolved), std::string_view(old_worktrees)))
      return false;
    if (std::none_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return platform::path_is_within(std::string_view(resolved), std::string_view(root)); }))
      return false;
  }
  return true;
}

bool is_inside(const AgentPermissionContext& context, const AcpPermissionCard& ask) {
  // The scope outranks the kind: even a "think" request is outside when it carries this scope.
  if (ask.scope == "external_directory") return false;
  const std::string kind = ask.tool_kind.value_or("");
  // These kinds are not judged by their paths. "execute" and "fetch" still count as destructive in
  // the decision, so being inside is not enough for them under "ask-destructive".
  if (kind == "think" || kind == "switchmode" || kind == "execute" || kind == "fetch") return true;
  // A read or search that names its paths is inside only when they are; one that names none has
  // nothing to test.
  if ((kind == "read" || kind == "search") && ask.paths.empty()) return true;
  return all_inside(context, ask.paths);
}

}  // namespace

std::string canonicalize_lenient(const std::string& path) {
  std::error_code error;
  // The error_code form reports failure without throwing; the fallback tidies the text only,
  // leaving links unresolved and a relative path relative.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = std::filesystem::path(path).lexically_normal();
  // "/p/" and "/p" must give the same text; the size test keeps the root "/" from becoming empty.
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

records::JsonValue agent_permission_request(const AgentPermissionContext& context, const AcpPermissionCard& ask) {
  std::vector<std::string> lines;
  if (ask.scope == "external_directory") lines.emplace_back("Outside the project.");
  // The command text is used only when the request has no command of its own.
  const std::optional<std::string>& command = ask.command ? ask.command : ask.command_text;
  if (command)
    lines.push_back("Command: " + shorten_for_card(base::trim(*command)));
  else if (ask.tool_kind == "execute")
    lines.emplace_back("Lumo can't see the command it would run.");
  if (!ask.paths.empty()) {
    std::string joined;
    // Long lists are cut: 15 paths show the first 12 and then "and 3 more".
    const std::size_t shown = std::min<std::size_t>(ask.paths.size(), 12);
    for (std::size_t i = 0; i < shown; ++i) joined += (i ? ", " : "") + ask.paths[i];
    if (ask.paths.size() > shown) joined += fmt::format(" and {} more", ask.paths.size() - shown);
    lines.push_back((ask.paths.size() == 1 ? "Path: " : "Paths: ") + joined);
  } else if (!command && ask.tool_kind != "execute") {
    lines.emplace_back("Lumo can't see which files it would touch.");
  }
  std::string description;
  for (const std::string& line : lines) description += (description.empty() ? "" : "\n") + line;
  Json options = Json::array();
  // The option's name is the only thing sent, so the user's answer is matched back by that name.
  for (const auto& option : ask.options) options.push_back(Json{{"label", option.name}});
  std::string title(base::trim(ask.title));
  Json question = Json::object();
  question["header"] = "Permission";
  question["question"] = fmt::format("{} wants to: {}", context.agent_name, title.empty() ? "use a tool" : title);
  question["description"] = description;
  question["options"] = std::move(options);
  return records::JsonValue(Json{{"questions", Json::array({std::move(question)})}});
}

std::optional<AcpPermissionChoice> agent_permission_card(const AgentPermissionContext& context,
                                                         const AcpPermissionCard& ask) {
  // A copy, because the context is const and serves later requests too; an own-tool call changes
  // the mode for this request alone.
  std::string mode = context.mode;
  bool inside = false;
  bool own_tool = false;
  if (context.own) {
    harness::HelperToolCall call{ask.tool_kind.value_or(""), ask.paths, ask.command, context.work_folder};
    own_tool = context.own->is_own_tool_call(call);
  }
  if (own_tool) {
    mode = "auto";
    inside = true;
  } else {
    inside = is_inside(context, ask);
  }

  // Without options there is no index to return and nothing to put on a card, so the log and the
  // turn's notice tell of it before the cancel.
  if (ask.options.empty()) {
    if (context.log)
      context.log->line(fmt::format("[lumo] {}: a permission request with no options — cancelled", context.agent_name));
    if (context.notice)
      context.notice(fmt::format("Lumo couldn't show {}'s permission request ({}): it came with no options to choose "
                                 "from, so Lumo answered it as cancelled.",
                                 context.agent_name, base::truncate_ellipsis(base::trim(ask.title), 120)));
    return std::nullopt;
  }

  // The first once-only option wins, while the count runs on so that a second one is noticed
  // below.
  std::optional<std::size_t> allow;
  std::size_t allow_once = 0;
  for (std::size_t i = 0; i < ask.options.size(); ++i) {
    const std::string kind = strip_underscores(ask.options[i].kind);
    if (kind == "allowonce") {
      if (!allow || strip_underscores(ask.options[*allow].kind) != "allowonce") allow = i;
      ++allow_once;
    }
  }
  // Reached only when no option allows just once; the first whose kind contains "allow" is taken,
  // such as "allow_always".
  if (!allow)
    for (std::size_t i = 0; i < ask.options.size() && !allow; ++i)
      if (ask.options[i].kind.find("allow") != std::string::npos) allow = i;

  const std::string kind = ask.tool_kind.value_or("");
  const bool destructive = !inside || kind == "move" || kind == "delete" || kind == "execute" || kind == "fetch";
  // Reading or searching outside the chat's folders, and fetching from the web, are never quiet
  // in any mode: what they reach can leave the machine or steer the agent.
  const bool sensitive = kind == "fetch" || (!inside && (kind == "read" || kind == "search"));
  bool quiet = own_tool;
  // Deleting a file inside the folders passes under "auto" but gets a card under
  // "ask-destructive"; "ask" always gets a card unless the call is an own tool's.
  if (!quiet && !sensitive) quiet = mode == "ask-destructive" ? !destructive : mode != "ask";
  // Two once-only options differ in a way only the user can judge, so they lead to a card, as does
  // having no allowing option.
  if (quiet && allow && allow_once <= 1) return AcpPermissionChoice{*allow, own_tool};

  if (!context.flow) return std::nullopt;
  AskOutcome outcome = context.flow->ask_user_questions(context.sid, agent_permission_request(context, ask));
  if (!outcome.answered) return std::nullopt;
  // The card holds a single question, so the choice is the first selected label of the first
  // answer.
  Json::json_pointer pointer("/answers/0/selected/0");
  const Json& answer = outcome.answer.get();
  // A card cancelled with its chat carries a "Deny" selection for the helper's sake; an agent
  // option of that name must not pass for the user's choice.
  if (answer.is_object() && answer.contains("cancelled") && answer["cancelled"] == true) return std::nullopt;
  // Checked before reading, since at() throws on a missing entry.
  if (!answer.contains(pointer) || !answer.at(pointer).is_string()) return std::nullopt;
  const std::string label = answer.at(pointer).get<std::string>();
  // If two options share a name the first is returned; a label that matches none ends as
  // cancelled.
  for (std::size_t i = 0; i < ask.options.size(); ++i)
    if (ask.options[i].name == label) return AcpPermissionChoice{i, false};
  return std::nullopt;
}

harness::acp::AcpPermissionFn agent_permission_fn(AgentPermissionContext context) {
  // The callback owns its context, so it can outlive the call that made it; the flow, check and
  // log are still only pointed to.
  return [context = std::move(context)](const AcpPermissionCard& ask) { return agent_permission_card(context, ask); };
}

PermissionMaker agent_permission_maker(QuestionFlow& flow, OwnToolCheck* own, base::Logger& log) {
  return [&flow, own, &log](const AttemptRequest& request) -> harness::acp::AcpPermissionFn {
    auto agent = records::parse_harness_id(request.chat.harness);
    // An id that names no known agent yields an empty function, not a callback that refuses.
    if (!agent) return {};
    AgentPermissionContext context;
    context.flow = &flow;
    context.own = own;
    context.work_folder = request.work_folder;
    context.allowed_folders = request.own_folders;
    // Without this an attempt with no folders of its own would have every path judged outside.
    if (context.allowed_folders.empty()) context.allowed_folders.push_back(request.work_folder);
    context.data_folder = request.data_folder;
    context.mode = request.permission_mode;
    context.agent_name = std::string(harness::acp::harness_display_name(*agent));
    context.sid = request.chat.id;
    // The sink is captured by copy because the request is only borrowed here; with no sink the
    // notice stays empty and is tested before use.
    if (request.sink)
      context.notice = [sink = request.sink](std::string text) { sink(records::AcpNotice{std::move(text)}); };
    context.log = &log;
    return agent_permission_fn(std::move(context));
  };
}

}  // namespace lumo::turn

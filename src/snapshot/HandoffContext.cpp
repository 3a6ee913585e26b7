/*
 * Turns a chat's stored transcript into a Markdown conversation file and a short text that
 * introduces it to a new agent session, and reads transcripts to tell whether turns used tools or
 * held an exchange. The functions that return hand-over text all end in handoff_text, which
 * collects the ancestors' entries with earlier_parts, puts the chat's own entries last, writes the
 * file and only then composes the text, because the order to read the file depends on the write
 * having succeeded. The list of ConversationPart, oldest first, is what the renderers share.
 * Entries are loosely shaped JSON, so a missing member mostly leads to a default or a skipped
 * entry. No state is held in memory between calls.
 */
#include "snapshot/HandoffContext.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/SystemInfo.h"
#include "records/HarnessId.h"
#include "records/TranscriptPage.h"
#include "records/WorkingAgent.h"
#include "records/Workspace.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "workspace/ChangedFiles.h"
#include "workspace/UndoneTurns.h"
#include "workspace/WorkspaceRecords.h"

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace lumo::snapshot {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Applies to agent messages in the conversation file; the user's messages are written there at
// full length. Both kinds are cut to the much shorter kRecentMessageMax in the hand-over text.
constexpr std::size_t kAgentTextMax = 6000;
constexpr std::size_t kStepTextMax = 160;
constexpr std::size_t kRecentMessageCount = 10;
constexpr std::size_t kRecentMessageMax = 800;
constexpr std::size_t kTaskListMax = 2000;
constexpr std::size_t kChangedFilesShown = 30;

// A harness id that doesn't parse, such as one stored by something this build doesn't know, still
// gives a name that reads well in the sentences and headings.
std::string handoff_agent_name(std::string_view harness) {
  return records::parse_harness_id(harness) ? records::agent_display_name(harness) : std::string("another agent");
}

// Each text holds exactly one {} for the agent's name, which handoff_text fills in at run time;
// another placeholder would make that format call throw. Fork leaves the switch and takes the
// return at the end, so every path returns a text.
std::string_view handoff_header(HandoffMode mode) {
  switch (mode) {
    case HandoffMode::TakeOver:
      return "[Handoff] You are taking over a chat that {} worked on in this same workspace — the files here "
             "already reflect that work.\n\n";
    case HandoffMode::FreshSession:
      return "[Handoff] This chat's earlier session with {} could not be reopened, so you are continuing it fresh "
             "in this same workspace — the files here already reflect that work.\n\n";
    case HandoffMode::Fork:
      break;
  }
  return "[Handoff] This chat is a fork of a chat that {} worked on, from an earlier point in that conversation. "
         "It runs in a NEW workspace whose files are as they stood at that point.\n\n";
}

// "2025-03-07 09:05" in local time, with one offset for every entry.
std::string local_minutes(std::uint64_t ts, std::int64_t offset) {
  using namespace std::chrono;
  // The timestamp is in milliseconds and the offset in seconds, so the division comes before the
  // addition: 1741334700000 with an offset of 3600 becomes 1741338300, shown as "2025-03-07
  // 09:05".
  const sys_seconds at{seconds(static_cast<std::int64_t>(ts / 1000) + offset)};
  // Rounding down to the day, not towards zero, keeps the remaining time of day from being
  // negative even for a moment before 1970.
  const auto day = date::floor<date::days>(at);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> time(at - day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count());
}

std::string heading(std::string_view who, const Json& entry, std::int64_t offset) {
  // A missing or zero timestamp gives a heading without a time, not one dated 1970.
  const std::optional<std::uint64_t> ts = base::unsigned_member(entry, "ts");
  if (ts && *ts != 0) return fmt::format("\n## {} · {}\n\n", who, local_minutes(*ts, offset));
  return fmt::format("\n## {}\n\n", who);
}

std::string trimmed_text(const Json& entry) {
  const std::string* text = base::string_member(entry, "text");
  return text ? std::string(base::trim(*text)) : std::string();
}

std::string step_label(const Json& entry) {
  const std::string* kind = base::string_member(entry, "tool_kind");
  const std::string lower = kind ? base::ascii_lower(*kind) : std::string();
  // This return also guarantees that label[0] exists when an unlisted kind is capitalised below.
  if (lower.empty()) return "Tool";
  if (lower == "read") return "Read";
  if (lower == "edit") return "Edited";
  if (lower == "todo") return "Updated the task list";
  if (lower == "fetch") return "Fetched";
  if (lower == "search") return "Searched";
  if (lower == "execute") return "Ran";
  std::string label = lower;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes. An unlisted kind "delete" becomes "Delete".
  label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  return label;
}

// Makes one list item from a tool entry, using only the first line of its text: kind "execute"
// with text "make test" and status "failed" gives "- Ran: make test (failed)".
std::string step_line(const Json& entry) {
  const std::string label = step_label(entry);
  const std::string* text = base::string_member(entry, "text");
  const std::string first = text ? std::string(base::trim(base::first_line(*text))) : std::string();
  const std::string* kind = base::string_member(entry, "tool_kind");
  const bool todo = kind && base::ascii_lower(*kind) == "todo";
  std::string step = first.empty() || todo ? label : fmt::format("{}: {}", label, base::truncate_ellipsis(first, kStepTextMax));
  const std::string* status = base::string_member(entry, "status");
  if (status && (*status == "error" || *status == "failed")) step += " (failed)";
  return fmt::format("- {}\n", step);
}

// A missing or empty list gives an empty string, so the caller can append the result unchecked. A
// file without counts is shown as (+0 −0).
std::string files_line(const Json& entry) {
  const Json* files = base::find_member(entry, "files");
  std::vector<std::string> parts;
  if (files && files->is_array()) {
    for (const Json& file : *files) {
      const std::string* path = base::string_member(file, "path");
      parts.push_back(fmt::format("{} (+{} −{})", path ? *path : std::string(),
                                  base::unsigned_member(file, "added").value_or(0),
                                  base::unsigned_member(file, "removed").value_or(0)));
    }
  }
  if (parts.empty()) return {};
  return fmt::format("\nFiles changed by that turn: {}\n", fmt::join(parts, ", "));
}

// Lists the kinds that conversation_markdown writes as a single italic line. A kind neither listed
// here nor handled there is left out of the file and doesn't interrupt a run of steps.
bool is_aside_kind(std::string_view kind) {
  return kind == "revert" || kind == "report" || kind == "stopped" || kind == "handoff" || kind == "account_switch";
}

// One agent's share of the conversation: the entries of one chat, with that chat's agent.
struct ConversationPart {
  std::string agent;
  std::vector<Json> entries;
};

// "\"pi\" is the agent", or "\"pi\", \"OpenCode\" and \"Codex\" are the agents", each named once.
std::string agents_sentence(const std::vector<ConversationPart>& parts) {
  // A linear search is enough for the few parts, and it keeps the names in order of first
  // appearance, which a set would lose. At least one part is expected: handoff_text always adds
  // the chat's own, and write_handed_over_conversation returns early when there are none.
  std::vector<std::string> names;
  for (const ConversationPart& part : parts)
    if (std::find(names.begin(), names.end(), part.agent) == names.end()) names.push_back(part.agent);
  if (names.size() == 1) return fmt::format("\"{}\" is the agent that worked on it.", names[0]);
  std::string joined;
  // The separator goes before each name, and the test for the last one comes before the comma: two
  // names give "pi" and "Codex", and three put a comma only before the second.
  for (std::size_t i = 0; i < names.size(); ++i)
    joined += fmt::format("{}\"{}\"", i == 0 ? "" : i + 1 == names.size() ? " and " : ", ", names[i]);
  return joined + " are the agents that worked on it.";
}

// The conversation file's Markdown.
std::string conversation_markdown(const records::Session& chat, const std::vector<ConversationPart>& parts,
                                  std::int64_t offset) {
  const std::string_view title = base::trim(chat.title);
  std::string out = fmt::format("# {}\n\n", title.empty() ? std::string_view("Conversation") : title);
  out +=
      fmt::format("The conversation so far, oldest first. \"You\" is the user; {}\n", agents_sentence(parts));
  for (const ConversationPart& part : parts) {
    const std::string_view agent = part.agent;
    // True while the output ends in a list of steps, so that a run of tool entries shares one
    // "steps" line. It starts anew with each part, because the next part's steps belong to another
    // chat and perhaps another agent.
    bool in_steps = false;
    for (const Json& entry : part.entries) {
      const std::string* kind = base::string_member(entry, "kind");
      if (!kind) continue;
      if (*kind == "user") {
        const std::string text = trimmed_text(entry);
        const Json* attachments = base::find_member(entry, "attachments");
        const std::size_t count = attachments && attachments->is_array() ? attachments->size() : 0;
        // A message with attachments but no text is kept, since the count tells the reader that
        // something was sent.
        if (text.empty() && count == 0) continue;
        out += heading("You", entry, offset) + text;
        if (count != 0) out += fmt::format("\n\n({} attachment{})", count, count == 1 ? "" : "s");
        out += "\n";
        in_steps = false;
      } else if (*kind == "agent") {
        const std::string text = trimmed_text(entry);
        // Skipping a blank message leaves in_steps alone, so tool entries on both sides of it stay
        // in one list.
        if (text.empty()) continue;
        out += heading(agent, entry, offset) + base::truncate_ellipsis(text, kAgentTextMax) + "\n";
        in_steps = false;
      } else if (*kind == "tool") {
        // For tool, tool, agent, tool the line is written twice: before the first entry and again
        // after the agent's message.
        if (!in_steps) out += fmt::format("\n{}'s steps:\n", agent);
        out += step_line(entry);
        in_steps = true;
      } else if (*kind == "files") {
        out += files_line(entry);
        in_steps = false;
      } else if (is_aside_kind(*kind)) {
        const std::string text = trimmed_text(entry);
        std::string label = *kind;
        // The label stands between underscores that mark italics, so "account_switch" is written
        // as "account switch".
        std::replace(label.begin(), label.end(), '_', ' ');
        if (!text.empty()) out += fmt::format("\n_{}: {}_\n", label, text);
        in_steps = false;
      }
    }
  }
  return out;
}

// Writes the file; its path relative to the work folder, or none when it couldn't be written.
std::optional<std::string> write_conversation_file(const platform::DataFolder& data, const fs::path& work_folder,
                                                   std::string_view sid, std::string markdown) {
  // The folder must exist before either write. A failure here or in writing the conversation
  // itself gives none, and handoff_text then leaves out the order to read the file; a failed
  // ignore file changes nothing in the result.
  const fs::path uploads = work_folder / kUploadsFolder;
  if (!platform::create_dirs(uploads)) return std::nullopt;
  // A missing ignore file only lets git see the uploads.
  (void)platform::write_file_atomic(uploads / ".gitignore", "*\n", platform::WriteAccess::Shared,
                                    platform::Durability::Buffered, data.clock(), data.log());
  // The name depends on the chat id alone, so a later hand-over of the same chat into the same
  // folder uses the same file name instead of adding another file.
  const std::string name = handoff_file_name(sid);
  if (!platform::write_file_atomic(uploads / name, std::move(markdown), platform::WriteAccess::Shared,
                                   platform::Durability::Buffered, data.clock(), data.log()))
    return std::nullopt;
  return fmt::format("{}/{}", kUploadsFolder, name);
}

// Keeps each recent message on its own line of the hand-over text. Every line break character
// becomes a space, so "a\r\nb" has two spaces between the letters.
std::string one_line(std::string_view text) {
  std::string out(base::trim(text));
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

// Takes the latest messages across all parts, so a chat that was itself just handed over also
// shows its predecessor's last messages, each under the right agent's name.
std::string recent_messages(const std::vector<ConversationPart>& parts) {
  // Holds pointers and views into `parts` to avoid copying entries; `parts` must not change while
  // this list is in use.
  std::vector<std::pair<const Json*, std::string_view>> messages;
  for (const ConversationPart& part : parts)
    for (const Json& entry : part.entries)
      if (records::is_user_or_agent_entry(entry)) messages.emplace_back(&entry, part.agent);
  if (messages.empty()) return {};
  // The comparison keeps the unsigned subtraction from wrapping. With 14 messages it starts at
  // index 4 and shows 4 to 13; with 10 or fewer it starts at 0.
  const std::size_t first = messages.size() > kRecentMessageCount ? messages.size() - kRecentMessageCount : 0;
  std::string out = "The most recent messages:\n";
  for (std::size_t i = first; i < messages.size(); ++i) {
    const auto& [entry, agent] = messages[i];
    const bool user = *base::string_member(*entry, "kind") == "user";
    out += fmt::format(
        "{}: {}\n", user ? std::string_view("You") : agent,
        base::truncate_ellipsis(one_line(*base::string_member(*entry, "text")), kRecentMessageMax));
  }
  return out + "\n";
}

std::string changed_files_section(const HandoffSources& sources,
                                  const std::optional<platform::ProjectDir>& project,
                                  const records::Session& chat) {
  // All three are needed to find the changes; without one of them the section is simply absent, as
  // it is for a workspace that doesn't load or has no changed files.
  if (!project || !chat.workspace_id || !sources.git) return {};
  auto workspace = workspace::load_workspace(*sources.git, *project, *chat.workspace_id);
  if (!workspace) return {};
  // The local variable `workspace` doesn't hide the namespace here, because a name before :: is
  // looked up only among namespaces and types.
  const auto files = workspace::workspace_changed_files(*sources.git, *workspace, sources.data.clock());
  if (files.empty()) return {};
  std::vector<std::string> shown;
  // With 34 changed files the first 30 are listed, followed by " … and 4 more".
  for (std::size_t i = 0; i < files.size() && i < kChangedFilesShown; ++i)
    shown.push_back(fmt::format("{} ({})", files[i].path, files[i].committed ? "committed" : "not committed"));
  const std::string more =
      files.size() > kChangedFilesShown ? fmt::format(" … and {} more", files.size() - kChangedFilesShown) : "";
  return fmt::format("Files this work changed: {}{}\n\n", fmt::join(shown, ", "), more);
}

}  // namespace

std::string handoff_file_name(std::string_view sid) {
  std::string id;
  // Spelled-out ranges keep the choice independent of the locale, and dropping the rest keeps dots
  // and path separators out of the file name. "a1b2-c3d4-e5" gives "handoff-a1b2c3d4.md"; the
  // hyphens don't count towards the eight.
  for (char c : sid) {
    if (id.size() == 8) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) id += c;
  }
  return "handoff-" + id + ".md";
}

namespace {

// The chat's entries without its turns undone and not redone: the chat's next turn cuts them
// from its transcript and its agent's history.
std::vector<Json> entries_still_standing(std::vector<Json> entries) {
  const std::optional<std::uint64_t> from = workspace::undone_since(entries);
  if (!from) return entries;
  // Removes by time, the boundary included: with 500 as the start of the undone turns, entries at
  // 500 and 600 go and one at 400 stays. An entry without a timestamp counts as 0.
  std::erase_if(entries,
                [&](const Json& entry) { return base::unsigned_member(entry, "ts").value_or(0) >= *from; });
  return entries;
}

// How many hand-overs back a conversation is followed, so that a damaged chain of records ends.
constexpr std::size_t kHandOversFollowed = 32;

// What came before a chat that another chat handed over to it: its transcript starts at the
// hand-over, and the conversation until then is the earlier chat's, as it stood when the new chat
// was made (what the earlier chat did later, an undo among it, is not this chat's), and so on up
// the chain of hand-overs. Oldest first.
std::vector<ConversationPart> earlier_parts(const platform::ProjectDir& project,
                                            const records::Session& chat) {
  std::vector<ConversationPart> parts;
  // Starts with the chat itself, so a chain of parents that leads back to it, or to any chat
  // already visited, ends instead of repeating parts.
  std::vector<std::string> seen{chat.id};
  std::optional<std::string> parent = chat.parent_session_id;
  // Marks the hand-over one step up the chain. If C was made at 300 from B, and B at 100 from A,
  // B's entries count up to 300 and A's up to 100.
  std::uint64_t until = chat.created;
  while (parent && parts.size() < kHandOversFollowed &&
         std::find(seen.begin(), seen.end(), *parent) == seen.end()) {
    const std::optional<records::Session> earlier = store::load_session(project, *parent);
    // A parent that can't be loaded ends the walk; the parts found so far are still used.
    if (!earlier) break;
    seen.push_back(earlier->id);
    std::vector<Json> entries = store::read_transcript(project, earlier->id);
    // This cut must come before entries_still_standing. An undo made in the earlier chat after the
    // hand-over is then already gone and can't remove turns that the new chat was given.
    std::erase_if(entries,
                  [&](const Json& entry) { return base::unsigned_member(entry, "ts").value_or(0) > until; });
    parts.push_back({handoff_agent_name(earlier->harness), entries_still_standing(std::move(entries))});
    until = earlier->created;
    parent = earlier->parent_session_id;
  }
  // The walk goes from the nearest parent to the oldest, while the renderers expect the oldest
  // first.
  std::reverse(parts.begin(), parts.end());
  return parts;
}

// The hand-over text; `project` is the project's data folder, when it has one, for the task list,
// the workspace and the chats this one was handed over from.
std::string handoff_text(const HandoffSources& sources, const std::optional<platform::ProjectDir>& project,
                         const records::Session& chat, const std::vector<Json>& entries,
                         const fs::path& work_folder, HandoffMode mode) {
  const std::string agent = handoff_agent_name(chat.harness);
  // Taken once, so that all headings in the file use the same offset, including those from the
  // other side of a clock change.
  const std::int64_t offset = platform::local_utc_offset_now(sources.data.clock());
  std::vector<ConversationPart> parts =
      project ? earlier_parts(*project, chat) : std::vector<ConversationPart>();
  // Added even when there are no entries, which gives agents_sentence a name to work with. It
  // comes last because the chat's own turns are the newest.
  parts.push_back({agent, entries});
  // Counts by kind across all parts, earlier chats included, to tell the reader how long the file
  // is. Steps and asides don't count.
  std::size_t count = 0;
  for (const ConversationPart& part : parts)
    for (const Json& entry : part.entries) {
      const std::string* kind = base::string_member(entry, "kind");
      if (kind && (*kind == "user" || *kind == "agent")) ++count;
    }
  const auto file =
      write_conversation_file(sources.data, work_folder, chat.id, conversation_markdown(chat, parts, offset));

  // The format string is chosen at run time, so fmt can't check it while compiling and needs
  // fmt::runtime.
  std::string out = fmt::format(fmt::runtime(handoff_header(mode)), agent);
  if (file)
    out += fmt::format(
        "Before anything else, read `{}` — {} ({} messages, oldest first) — and reground on it: what was asked, what "
        "was done, what is left. Then start your reply with 2–3 lines on where things stand.\n\n",
        *file, mode == HandoffMode::Fork ? "the conversation up to the fork point" : "the full conversation so far",
        count);
  out += recent_messages(parts);
  // The sections below are read as they stand now, which would not match a fork's files from an
  // earlier point, so a fork's text ends with the messages.
  if (mode == HandoffMode::Fork) return out;
  if (auto tasks = project ? store::read_chat_tasks(*project, chat.id, sources.todos) : std::nullopt)
    out += fmt::format("Task list (pending / ongoing / done):\n{}\n\n", base::truncate_ellipsis(*tasks, kTaskListMax));
  out += changed_files_section(sources, project, chat);
  return out;
}

}  // namespace

// Uses `entries` exactly as given, undone turns included; cutting them, or stopping at a fork
// point, is up to the caller. The overloads of handoff_context_for_chat read the transcript
// themselves.
std::string build_handoff_context(const HandoffSources& sources, const platform::ProjectDir& project,
                                  const records::Session& chat, const std::vector<Json>& entries,
                                  const fs::path& work_folder, HandoffMode mode) {
  return handoff_text(sources, project, chat, entries, work_folder, mode);
}

std::string handoff_context_for_chat(const HandoffSources& sources, std::string_view project_folder,
                                     const records::Session& chat, const fs::path& work_folder, HandoffMode mode) {
  auto project = sources.data.resolve_project(project_folder);
  // Without the project's data there is no transcript to read and no chain to follow, but the
  // header is still produced and a conversation file still attempted.
  if (!project) return handoff_text(sources, std::nullopt, chat, {}, work_folder, mode);
  return handoff_context_for_chat(sources, *project, chat, work_folder, mode);
}

std::string handoff_context_for_chat(const HandoffSources& sources, const platform::ProjectDir& project,
                                     const records::Session& chat, const fs::path& work_folder,
                                     HandoffMode mode) {
  // Undone turns are dropped first, so the new agent isn't told of work that has been taken back.
  return handoff_text(sources, project, chat,
                      entries_still_standing(store::read_transcript(project, chat.id)), work_folder, mode);
}

// Rebuilds the file from the stored chats instead of copying it. The last of the earlier parts is
// the parent's conversation up to this chat's creation, which is what the parent's hand-over
// covered.
void write_handed_over_conversation(const platform::DataFolder& data, const platform::ProjectDir& project,
                                    const records::Session& chat, const fs::path& work_folder) {
  if (!chat.parent_session_id) return;
  const std::vector<ConversationPart> parts = earlier_parts(project, chat);
  // Loaded for its id and title, which the parts don't carry. The hand-over text was made for the
  // parent, so the file bears the parent's id, and using this chat's id would miss the name that
  // the agent's session refers to.
  const std::optional<records::Session> parent = store::load_session(project, *chat.parent_session_id);
  if (parts.empty() || !parent) return;
  const std::int64_t offset = platform::local_utc_offset_now(data.clock());
  // A file that can't be written leaves the fork with the copied session's own turns.
  (void)write_conversation_file(data, work_folder, parent->id, conversation_markdown(*parent, parts, offset));
}

std::string agent_handoff_sentence(bool lost, std::string_view from, std::string_view to) {
  if (lost) return fmt::format("Couldn't reopen {}'s own session — gave it the conversation instead", from);
  return fmt::format("Continuing with {} — it got the conversation from {}", to, from);
}

bool last_turn_has_tool_use(const std::vector<Json>& entries) {
  // Ends on the last "user" entry whose "said" isn't true. For a typed message, a tool, a relayed
  // message and an agent reply, the turn starts at the typed message, so the tool counts.
  auto start = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    const std::string* kind = base::string_member(*it, "kind");
    const Json* said = base::find_member(*it, "said");
    if (kind && *kind == "user" && !(said && said->is_boolean() && said->get<bool>())) start = it;
  }
  // With no such message the whole transcript counts as one turn; an empty one gives false.
  if (start == entries.end()) start = entries.begin();
  return std::any_of(start, entries.end(), [](const Json& entry) {
    const std::string* kind = base::string_member(entry, "kind");
    return kind && *kind == "tool";
  });
}

bool has_prior_exchange(const platform::DataFolder& data, std::string_view project_folder, std::string_view sid) {
  const auto project = store::chat_project(data, project_folder, sid);
  if (!project || !store::session_dir(*project, sid)) return false;
  // Holds the entries seen so far, less the refused turns, so that each refusal is judged against
  // the turn just before it and not against later ones.
  std::vector<Json> kept;
  for (Json& entry : store::read_transcript(*project, sid)) {
    const std::string* kind = base::string_member(entry, "kind");
    const Json* plan = base::find_member(entry, "plan");
    if (kind && *kind == "model_unavailable" && plan && plan->is_boolean() && plan->get<bool>()) {
      // A turn that ran tools before the refusal did real work and stays; only the refusal entry
      // itself is dropped.
      if (!last_turn_has_tool_use(kept)) {
        // The turn that only ended in the plan's refusal is no exchange.
        auto last_user = std::find_if(kept.rbegin(), kept.rend(), [](const Json& e) {
          const std::string* k = base::string_member(e, "kind");
          const Json* said = base::find_member(e, "said");
          return k && *k == "user" && !(said && said->is_boolean() && said->get<bool>());
        });
        // A reverse iterator's base() lies one past its element, so std::prev gives the message
        // itself: if it is the last of three kept entries, base() is the end and the erase starts
        // at index 2. With no typed message, everything kept so far goes.
        kept.erase(last_user == kept.rend() ? kept.begin() : std::prev(last_user.base()), kept.end());
      }
      continue;
    }
    kept.push_back(std::move(entry));
  }
  std::size_t users = 0;
  for (const Json& entry : kept) {
    const std::string* kind = base::string_member(entry, "kind");
    if (!kind) continue;
    // One tool or agent entry settles it, wherever it stands in what was kept.
    if (*kind == "tool" || *kind == "agent") return true;
    if (*kind == "user") ++users;
  }
  // A single unanswered message is not enough. Unlike the search for a turn's start, this count
  // includes relayed messages.
  return users >= 2;
}

}  // namespace lumo::snapshot

/*
 * Resolves the requested fork point, gets a commit that holds the files as they were there, builds
 * a workspace from it, and then creates a chat whose record, transcript and agent session match.
 * The source transcript is read once, and that one copy serves to find the point, fill the new
 * transcript and write any text hand-over. Whether the agent's own session could be carried over
 * is held in `native`, which decides both what the pending note contains and what the fork entry
 * says. The record is saved before the transcript is written, and the workspace's set-up starts
 * after both.
 */
#include "snapshot/ChatFork.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "harness/histories/AgentSessionFork.h"
#include "harness/histories/OpencodeDb.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "records/HarnessId.h"
#include "records/TranscriptPage.h"
#include "records/WorkingAgent.h"
#include "snapshot/ForkPoint.h"
#include "snapshot/HandoffContext.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/ChatTitles.h"
#include "store/ChatWorkFolder.h"
#include "store/ChatsBeingMade.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "workspace/RootWorkspace.h"
#include "workspace/Services.h"
#include "workspace/SetupRun.h"
#include "workspace/TurnCheckpoints.h"
#include "workspace/WorkspaceFork.h"
#include "workspace/WorkspaceNames.h"
#include "workspace/WorkspaceRecords.h"
#include "workspace/WorkspaceRestores.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace lumo::snapshot {

using Json = nlohmann::ordered_json;

namespace {

// Labels only the snapshot taken of the work folder as it stands; a fork at a checkpoint reuses
// that checkpoint's commit and never needs it.
constexpr std::string_view kForkSnapshotMessage = "lumo fork";

// The agent's name in the fork's entry.
std::string fork_agent_name(std::string_view harness) {
  return records::parse_harness_id(harness) ? records::agent_display_name(harness) : std::string("The agent");
}

// `after` has to be the flag the fork point was resolved with, or the note would misdescribe the
// state of the files to the agent.
std::string fork_note(std::string_view title, std::string_view directory, bool after) {
  return fmt::format(
      "(Lumo: this chat is a fork of “{}” — you now work in {}, a new workspace whose files are as they were {}. "
      "Work only in this folder; paths you saw earlier point at the original chat's workspace.)",
      title, directory, after ? "right after the last reply above" : "before the message below");
}

// The ordered JSON type keeps insertion order, so these entries are written with "ts" first, then
// "kind" and "text".
Json stamped_entry(std::uint64_t now, std::string_view kind, std::string text) {
  Json entry = Json::object();
  entry["ts"] = now;
  entry["kind"] = std::string(kind);
  entry["text"] = std::move(text);
  return entry;
}

}  // namespace

Result<records::ForkResult> fork_chat(const workspace::Services& services, const harness::HistoryCutContext& history_cut,
                                      store::ChatsBeingMade& being_made, std::string_view folder,
                                      std::string_view sid, std::uint64_t at, bool after) {
  const platform::DataFolder& data = services.data;
  // Looked up once for every file of the project the fork reads and writes.
  const std::optional<platform::ProjectDir> project = store::chat_project(data, folder, sid);
  if (!project) return Error("no such chat");
  auto source = store::load_session(*project, sid);
  if (!source) return Error("no such chat");
  const std::vector<Json> transcript = store::read_transcript(*project, sid);
  const std::vector<Json> checkpoints = workspace::read_checkpoints(*project, sid);
  const ForkPoint point =
      TRY(resolve_fork_point(transcript, checkpoint_pairs(checkpoints), after, at));

  records::Workspace base;
  // A chat with no workspace id, or one whose workspace can't be loaded, falls back to the
  // project's root workspace as the base of the fork.
  std::optional<records::Workspace> own =
      source->workspace_id
          ? workspace::load_workspace(services.git, *project, *source->workspace_id)
          : std::nullopt;
  base = own ? std::move(*own) : workspace::ensure_root_workspace(services.git, data, folder);

  const workspace::SnapshotContext snap{data, services.git, services.snapshots};
  std::string commit;
  // A point at a checkpoint takes the commit recorded for it, which may no longer be found; any
  // other point snapshots the source chat's work folder as it is now.
  if (point.kind == ForkPoint::Kind::AtCheckpoint) {
    auto found = workspace::checkpoint_commit(checkpoints, point.checkpoint);
    if (!found) return Error("that checkpoint is gone");
    commit = std::move(*found);
  } else {
    commit = TRY(workspace::take_worktree_snapshot(snap, store::chat_work_folder(*project, *source),
                                                   kForkSnapshotMessage));
  }
  workspace::WorkspaceRestores restores(data, services.git, services.snapshots);
  auto forked = TRY(workspace::create_fork_workspace({snap, restores}, *project, commit, base));
  // This refers into `forked`, so the naming flag set below is also seen by the later steps that
  // use `made`.
  records::Workspace& made = forked.workspace;
  if (workspace::work_names_setting(data)) {
    made.naming = true;
    store::save_workspace(*project, made);
  }

  // From here on nothing fails: the workspace exists and the chat is made to go with it.
  const std::string_view source_title = base::trim(source->title);
  // A title that is empty or only spaces becomes "Chat", so the note and the fork entry have a
  // name to quote.
  const std::string title(source_title.empty() ? std::string_view("Chat") : source_title);
  store::ChatInMaking made_chat = store::create_session(being_made, *project, source->harness);
  records::Session& chat = made_chat.record;
  chat.title = store::base_chat_title(title);
  chat.title_source = std::string(store::kTitleFromHandoff);
  chat.model = source->model;
  chat.provider = source->provider;
  chat.account = source->account;
  chat.effort = source->effort;
  chat.plan_prev = source->plan_prev;
  // The time is copied only along with `plan_prev`; without that, a leftover value in the source
  // is dropped.
  chat.plan_since = source->plan_prev ? source->plan_since : std::nullopt;
  chat.permission_mode = source->permission_mode;
  chat.workspace_id = made.id;

  // With no cut, the largest 64-bit value stands in, so no entry's time lies beyond the bound. The
  // agent session copy gets the optional itself instead.
  const std::uint64_t cut = point.cut.value_or(std::numeric_limits<std::uint64_t>::max());
  std::vector<Json> copied;
  for (const Json& entry : transcript)
    if (records::transcript_entry_kind(entry, cut)) copied.push_back(entry);
  // Only user entries count as messages: copied kinds user, agent, note, user give 2.
  chat.msg_count = static_cast<std::uint64_t>(std::count_if(copied.begin(), copied.end(), [](const Json& entry) {
    const std::string* kind = base::string_member(entry, "kind");
    return kind && *kind == "user";
  }));

  bool native = harness::fork_agent_session(&history_cut, folder, *source, chat, point.cut, made.directory);
  // An agent session with no turn before the fork point holds none of the conversation copied:
  // the chat's earlier turns ran in an earlier session of its agent (one that couldn't be reopened
  // gave a new one the conversation as text). The fork's new session needs it handed over too.
  if (native && source->harness_session_id && !chat.harness_session_id &&
      std::any_of(copied.begin(), copied.end(), records::is_user_or_agent_entry))
    native = false;
  // The copied session began with the hand-over's note, which points at the conversation before
  // the hand-over in the work folder's uploads: the fork's folder gets that file too.
  if (native && chat.harness_session_id)
    write_handed_over_conversation(data, *project, *source, made.directory);
  std::string note = fork_note(title, made.directory, after);
  if (!native) {
    // Clears whatever ids the copy attempt may have left, so the saved record can't point at a
    // session that lacks the conversation now handed over as text.
    chat.harness_session_id.reset();
    chat.claude_resume_at.reset();
    const HandoffSources sources{data, &services.git, harness::opencode_todo_source(data)};
    note +=
        "\n\n" + build_handoff_context(sources, *project, *source, copied, made.directory, HandoffMode::Fork);
  }
  // Must be set before the save below, since the note in the saved record is what shows that the
  // new chat is in use.
  chat.pending_note = std::move(note);
  store::save_session(*project, chat);

  const std::uint64_t now = services.clock.now_unix_ms();
  // `copied` is given up here, after the message count, the session check and the hand-over text
  // have all read it. The entries added below share one time and follow the conversation.
  std::vector<Json> entries = std::move(copied);
  entries.push_back(stamped_entry(
      now, "fork", describe_fork_point(title, after, fork_agent_name(source->harness), native)));
  for (std::string& text : forked.notes)
    entries.push_back(stamped_entry(now, "note", std::move(text)));
  (void)store::rewrite_transcript(*project, chat.id, entries);  // the fork keeps the copied transcript

  // Set-up is given the chat's id, so it waits for the record and transcript; rewriting the
  // transcript after it began could drop lines added in between.
  services.setup_runner.start_workspace_setup(folder, made, chat.id);
  Json properties = Json::object();
  properties["harness"] = chat.harness;
  properties["new_workspace"] = true;
  properties["via"] = "fork";
  properties["chat"] = chat.id;
  services.analytics.track_event("chat_created", properties);

  records::ForkResult result;
  // Moves the record out, so `chat` must not be read past this line; the analytics properties
  // above already took their values.
  result.session = std::move(chat);
  if (point.message) {
    result.draft = point.message->text;
    result.attachments = point.message->attachments;
  }
  return result;
}

}  // namespace lumo::snapshot

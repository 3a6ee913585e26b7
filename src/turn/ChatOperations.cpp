/*
 * Makes, opens, hides and activates chats on top of the store, the workspace code and git. Making
 * a chat follows one order: parse the agent, create the record with its defaults, settle a
 * workspace id, save, and only then let the caller activate it. Opening, hiding and the voice's
 * requests meet in activate_chat whenever a chat becomes the active one, so the stored active
 * chat, the sides and the windows change together. The voice functions first turn words or an id
 * into a folder and a chat, then reuse those steps and return sentences for the voice. The active
 * chat, the watched folder and the set-up table are shared through Services.
 */
#include "turn/ChatOperations.h"

#include "backend/VoiceModes.h"
#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/HarnessId.h"
#include "records/WorkingAgent.h"
#include "snapshot/RouteCandidates.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Services.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "turn/Services.h"
#include "turn/TurnNeighbours.h"
#include "turn/WatchState.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"
#include "workspace/RootWorkspace.h"
#include "workspace/Services.h"
#include "workspace/SetupRun.h"
#include "workspace/SetupTable.h"
#include "workspace/WorkspaceCreation.h"
#include "workspace/WorkspaceCreationWorker.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace lumo::turn {

namespace {

using Json = nlohmann::ordered_json;

// The payload must already be JSON text, since it is broadcast as given: a serialized record, a
// compact object, or the literal "null" when no chat is active.
void announce(Services& services, std::string_view event, std::string payload) {
  services.store.events.broadcast(event, std::move(payload));
}

// The chat as the voice says it: its project, its workspace and its title.
std::string spoken_chat_label(const snapshot::RouteCandidate& chat) {
  return fmt::format("{}/{} \"{}\"", chat.project, chat.workspace, chat.title);
}

// A new chat of `agent` in the making, with the agent's default model and effort.
store::ChatInMaking chat_with_agent_defaults(Services& services, std::string_view folder,
                                             records::HarnessId agent) {
  // The settings are read anew for each chat, so a changed default applies to the next one made.
  // Model and effort are set on the record in memory here; both callers save it once the workspace
  // id is settled.
  const platform::DataFolder& data = services.workspace.data;
  store::ChatInMaking made =
      store::create_session(services.store.chats_being_made, data, folder, records::harness_id_text(agent));
  const harness::AgentDefaults defaults = harness::agent_defaults_for(platform::read_settings(data), agent);
  made.record.model = defaults.model;
  made.record.effort = defaults.effort;
  return made;
}

}  // namespace

ActiveChatSides& no_active_chat_sides() {
  // One stateless object serves everyone who has no sides of their own. Being a function-local
  // static, it is built on first use and outlives the references handed out.
  static ActiveChatSides none;
  return none;
}

Result<void> check_chat_id(std::string_view sid) {
  if (!base::is_valid_chat_id(sid)) return Error("invalid chat id");
  return {};
}

Result<void> check_project_folder(std::string_view folder) {
  // The error_code overload keeps a path that can't be examined from throwing; it counts as no
  // folder, like a missing one. The absolute check comes first, so a relative path is refused even
  // when it exists below the working directory. The folder's bytes may not be valid UTF-8, hence
  // the conversion for the message.
  const std::filesystem::path path{std::string(folder)};
  std::error_code error;
  if (!path.is_absolute() || !std::filesystem::is_directory(path, error))
    return Error(fmt::format("\"{}\" isn't a folder", base::to_valid_utf8(folder)),
                 base::ErrorKind::InvalidInput);
  return {};
}

Result<records::Session> load_chat(const Services& services, std::string_view folder, std::string_view sid,
                                   std::string_view missing) {
  // Whatever keeps the record from loading, the caller gets its own text with the NotFound kind.
  // The id's form isn't checked here; check_chat_id does that.
  auto chat = store::load_session(services.workspace.data, folder, sid);
  if (!chat) return Error(std::string(missing), base::ErrorKind::NotFound);
  return std::move(*chat);
}

void activate_chat(Services& services, std::string_view folder, const records::Session& chat) {
  // The record is taken as handed in, neither loaded nor saved, and it is what the windows
  // receive. Callers therefore pass one that was just read or saved, after changes such as
  // clearing `hidden`, or the windows would show stale fields.
  services.active_chat.activate_chat(folder, chat.id);
  services.sides.save_active_chat(chat);
  announce(services, kSessionChangedEvent, records::session_response(chat));
  services.sides.chat_visited();
}

std::optional<std::string> active_chat_id(const Services& services) {
  return services.active_chat.active_chat_id();
}

Result<std::optional<records::Session>> hide_chat(Services& services, std::string_view folder, std::string_view sid) {
  const platform::DataFolder& data = services.workspace.data;
  // The hidden flag is saved before a successor is sought, so a failed save returns here with the
  // active chat untouched.
  const records::Session hidden = TRY(store::change_session(data, folder, sid, [](records::Session& chat) {
    chat.hidden = true;
    return Result<store::Save>(store::Save::Yes);
  }));
  if (active_chat_id(services) != hidden.id) {
    // The active chat stays, so nothing else brings the chats' voices in line: the hidden chat's
    // own goes unless something still needs it. (A change of the active chat does it below.)
    services.sides.chats_hidden();
    return std::optional<records::Session>();
  }

  // A chat without a workspace id (one written before chats recorded it) works in the root one.
  const auto workspace_of = [](const records::Session& chat) -> std::string_view {
    // An empty id counts as the root workspace, just like an absent one. The view points into the
    // record itself, so it may be used only while that record lives and its id is unchanged.
    return chat.workspace_id && !chat.workspace_id->empty() ? std::string_view(*chat.workspace_id)
                                                            : workspace::kRootWorkspaceId;
  };
  std::vector<records::Session> mates;
  // The hidden chat is excluded by id as well as by its flag, so it can't succeed itself whatever
  // the list returns for it.
  for (records::Session& chat : store::list_sessions(data, folder))
    if (!chat.hidden && chat.id != hidden.id && workspace_of(chat) == workspace_of(hidden))
      mates.push_back(std::move(chat));
  std::ranges::stable_sort(mates, [](const auto& a, const auto& b) { return a.created < b.created; });
  const records::Session* successor = nullptr;
  // The list is ascending, so the last match is the nearest one at or before the hidden chat. With
  // the hidden chat created at 20 and mates at 10, 15 and 30, the one at 15 wins; with mates at 30
  // and 40 nothing matches and the first, 30, is taken below. Among equal times the later in the
  // list wins. The pointer aims into `mates`, which must not grow from here on.
  for (const records::Session& chat : mates)
    if (chat.created <= hidden.created) successor = &chat;
  if (!successor && !mates.empty()) successor = &mates.front();
  if (!successor) {
    // The stored active chat is cleared before the sides and the windows are told, so whoever asks
    // for the active id in response finds none.
    services.active_chat.clear_active_chat();
    services.sides.no_chat_active();
    announce(services, kSessionChangedEvent, "null");
    return std::optional<records::Session>();
  }
  activate_chat(services, folder, *successor);
  return std::optional<records::Session>(*successor);
}

Result<store::ChatInMaking> new_chat_session(Services& services, std::string_view folder,
                                             std::string_view harness, std::string_view workspace) {
  const platform::DataFolder& data = services.workspace.data;
  // The agent and the folder are checked before the record is created, so a bad name or path
  // leaves nothing behind.
  auto agent = records::parse_harness_id(harness);
  if (!agent) return Error(fmt::format("unknown harness: {}", harness));
  TRY(check_project_folder(folder));
  store::ChatInMaking made = chat_with_agent_defaults(services, folder, *agent);
  records::Session& chat = made.record;
  // The starting value doubles as the fallback. It stays when the worktree can't be made, when the
  // folder has no repository, and when `workspace` is an id without a record: an unknown id "w7"
  // ends up as "main" and not as an error.
  chat.workspace_id = "main";
  std::optional<std::string> not_made;
  // A folder outside a git repository has no workspace of its own to make: its chats work in the
  // folder itself, and nothing failed.
  if (workspace == "new" && workspace::repo_toplevel(services.workspace.git, folder)) {
    workspace::SetupContext setup{data, services.workspace.git};
    // This `made` hides the outer one: inside these branches it is the workspace result, while
    // `chat` still refers to the outer record. The chat's id is passed along to the creation.
    auto made = workspace::create_workspace(setup, folder, workspace::CreateWorkspace{.sid = chat.id});
    if (made) {
      chat.workspace_id = made->id;
    } else {
      services.workspace.log.line(
          fmt::format("[lumo] worktree create failed ({}); using the folder itself", made.error().message()));
      // Only remembered for now. The failure is entered in the set-up table after the save below,
      // so the table doesn't get an entry for a chat whose record could not be written.
      not_made = made.error().message();
    }
  } else if (workspace != "main" && store::load_workspace(data, folder, workspace)) {
    chat.workspace_id = std::string(workspace);
  }
  TRY(store::save_session_checked(data, folder, chat));
  // The chat was asked for in a workspace of its own: the page says why it works in the folder.
  if (not_made) services.workspace.setup_table.fail_creation(folder, chat.id, *not_made);
  return made;
}

Result<store::ChatInMaking> new_chat_in_reserved_workspace(Services& services, std::string_view folder,
                                                           std::string_view harness) {
  const platform::DataFolder& data = services.workspace.data;
  auto agent = records::parse_harness_id(harness);
  if (!agent) return Error(fmt::format("unknown harness: {}", harness));
  // Outside a repository the chat is made the plain way.
  if (!workspace::repo_toplevel(services.workspace.git, folder))
    return new_chat_session(services, folder, harness, "main");

  // The folder isn't checked separately on this path, because finding a repository at it has
  // already been required above.
  store::ChatInMaking made = chat_with_agent_defaults(services, folder, *agent);
  records::Session& chat = made.record;
  const workspace::SetupContext setup{data, services.workspace.git};
  // The record exists before git makes anything: a crash while it works leaves a "creating" record
  // that the next start settles.
  auto reserved = workspace::reserve_workspace(setup, folder);
  if (!reserved) {
    services.workspace.log.line(
        fmt::format("[lumo] worktree plan failed ({}); using the folder itself", reserved.error().message()));
    // A failed reservation is not a failed chat: the root workspace's record is ensured, its id
    // goes on the chat, and the caller gets a usable chat whose set-up shows the reason.
    chat.workspace_id = workspace::ensure_root_workspace(services.workspace.git, data, folder).id;
    TRY(store::save_session_checked(data, folder, chat));
    // The chat was asked for in a workspace of its own: the page says why it works in the folder.
    services.workspace.setup_table.fail_creation(folder, chat.id, reserved.error().message());
    return made;
  }
  chat.workspace_id = reserved->id;
  // Saved before the job is queued, since the job receives only the ids and not this record. A
  // failed save returns here, before the set-up table has an entry or a job exists.
  TRY(store::save_session_checked(data, folder, chat));

  workspace::SetupTable& table = services.workspace.setup_table;
  // The entry is begun and shown as running before the job is queued, so steps reported by the job
  // can't be overtaken by this first one.
  table.begin(chat.id, std::string(workspace::kLabelGettingCode));
  table.emit(folder, chat.id, "running");
  // The worktree is made on the blocking pool, which the quit waits for; a fetch that hangs there
  // is ended with the quit.
  services.runtime.spawn_blocking(
      [&services, folder = std::string(folder), id = reserved->id, sid = chat.id] {
        // The job owns copies of the folder and both ids, because the caller's views and the local
        // records may be gone when it runs; the services are held by reference and must outlive
        // it. A moved chat is announced only while it is the active one: this event tells the
        // windows which chat is active, so announcing another would switch them to it.
        workspace::workspace_creation_worker({services.workspace.data, services.workspace.git},
                                             services.workspace.setup_table, services.workspace.setup_runner,
                                             folder, id, sid, [&services](const records::Session& moved) {
                                               if (active_chat_id(services) == moved.id)
                                                 announce(services, kSessionChangedEvent,
                                                          records::session_response(moved));
                                             });
      });
  return made;
}

Result<harness::NewChatAgent> default_agent_for_new_chat(Services& services, std::string_view folder) {
  const platform::DataFolder& data = services.workspace.data;
  const records::HarnessId fallback = harness::default_agent_setting(platform::read_settings(data));
  std::vector<records::Session> chats = store::list_sessions(data, folder);
  std::optional<records::HarnessId> active_agent;
  // The active chat's agent counts only when its record loads from this folder. If the active chat
  // belongs to another project, the choice falls to the last used agent and then to the setting.
  if (auto sid = active_chat_id(services))
    if (auto chat = store::load_session(data, folder, *sid)) active_agent = records::harness_id_from_text(chat->harness);
  auto choice = harness::pick_ready_agent(active_agent, harness::last_used_agent(chats), fallback,
                                          records::kHarnessIds, [&services](records::HarnessId agent) {
                                            return services.store.agent_readiness.harness_readiness(agent);
                                          });
  if (!choice) {
    // An empty message means the choice gave no reason of its own, so a general one with the
    // NoAgentReady kind takes its place; an error with a text is passed on unchanged.
    if (choice.error().message().empty()) return Error("No agent is ready", base::ErrorKind::NoAgentReady);
    return choice.error();
  }
  return choice;
}

Result<void> open_picked_chat(Services& services, std::string_view folder, std::string_view sid,
                              std::string_view missing) {
  // The id is checked before anything changes, so a malformed one leaves the active project as it
  // was.
  TRY(check_chat_id(sid));
  const platform::DataFolder& data = services.workspace.data;
  const std::string project(folder);
  if (services.watch.active_folder() != project) {
    // The project is switched before its chat is activated, so the windows hear of the project
    // first and then of a chat within it. When the folder is already active, the whole step is
    // skipped and no event is sent.
    services.watch.activate_project_folder(project);
    services.sides.project_made_active(project);
    announce(services, "lumo://open-project", base::compact_json(Json{{"folder", project}, {"quiet", true}}));
  }
  auto chat = store::load_session(data, folder, sid);
  if (!chat) return Error(std::string(missing));
  if (chat->hidden) {
    // The saved record replaces the one read before, so the windows get it with `hidden` cleared.
    auto shown = store::change_session(data, folder, sid, [](records::Session& record) {
      record.hidden = false;
      return Result<store::Save>(store::Save::Yes);
    });
    // A record that cannot be saved is still opened, as it was read.
    if (shown) chat = std::move(*shown);
  }
  activate_chat(services, folder, *chat);
  return {};
}

Result<NewVoiceChat> new_chat_in_project(Services& services, std::string_view folder) {
  const platform::DataFolder& data = services.workspace.data;
  const harness::NewChatAgent pick = TRY(default_agent_for_new_chat(services, folder));
  const std::string agent(records::harness_id_text(pick.agent));
  const bool repository = workspace::repo_toplevel(services.workspace.git, folder).has_value();
  // `making` carries the being-made mark and is kept until the function returns, which is after
  // the activation. Letting it go earlier would leave a new, unused chat unprotected from the
  // sweep that activation sets off.
  store::ChatInMaking making = TRY(new_chat_session(services, folder, agent, "new"));
  const records::Session& chat = making.record;
  activate_chat(services, folder, chat);
  const std::optional<records::Workspace> own =
      chat.workspace_id ? store::load_workspace(data, folder, *chat.workspace_id) : std::nullopt;
  NewVoiceChat made{chat, {}, "the new session"};
  // A root workspace or one still waiting for its name adds nothing to the label. A workspace
  // called "oslo" gives "the new session oslo".
  if (own && !own->implicit && !own->naming) made.label += " " + own->name;
  if (!repository)
    made.status = fmt::format(
        "Started a new {} session. This project isn't a git repository, so it shares the same files instead of "
        "getting its own branch — tell the user that in one short sentence.",
        agent);
  else if (own && !own->naming)
    made.status = fmt::format("Created workspace {} on branch {} and started a new {} session there.", own->name,
                              own->branch, agent);
  else
    made.status = "Started a new session.";
  if (pick.note) {
    made.status += " Also tell the user: " + *pick.note;
    // The pick holds either way; the line only tells it.
    (void)store::append_transcript_line(data, folder, chat.id, Json{{"kind", "agent_pick"}, {"text", *pick.note}});
  }
  return made;
}

Result<std::string> open_project_by_voice(Services& services, std::string_view target) {
  const std::string wanted(base::trim(target));
  if (wanted.empty())
    return Error(std::string("Not switched: no chat was named — ask the user which chat they mean (list_targets "
                             "lists them)."));
  const snapshot::RouteCandidates candidates =
      snapshot::route_candidates(services.workspace.data, active_chat_id(services));
  // Ids are compared exactly, the active list before the recent one, and the first match is kept.
  // The pointer aims into `candidates`, so that must stay in scope while it is used.
  const snapshot::RouteCandidate* chat = nullptr;
  for (const auto* list : {&candidates.active, &candidates.recent})
    for (const snapshot::RouteCandidate& candidate : *list)
      if (!chat && candidate.sid == wanted) chat = &candidate;
  if (!chat)
    return Error(fmt::format("Not switched: no chat has the id \"{}\" — ask the user which chat they mean, and "
                             "pass its id from list_targets or find_target.",
                             wanted));
  const std::string label = spoken_chat_label(*chat);
  // A failure keeps its error kind and only has its text rewrapped: "session vanished" becomes
  // "Not switched: session vanished — tell the user."
  if (auto opened = open_picked_chat(services, chat->project_folder, chat->sid, "session vanished"); !opened)
    return opened.error().with_message(
        fmt::format("Not switched: {} — tell the user.", opened.error().message()));
  if (backend::cross_chat_voice_on(services.workspace.data)) return fmt::format("Current session is now {}.", label);
  return fmt::format("Now talking to {} — say goodbye briefly; its own voice takes over.", label);
}

Result<VoiceStartedChat> new_chat_for_voice(Services& services, std::string_view project_words,
                                            std::string_view kind, std::uint64_t number) {
  if ((kind != "pr" && kind != "issue") || number == 0)
    return Error(std::string("need kind (pr | issue) and the number from find_target"));
  // The project: one of the recent projects by its name, else the active one.
  const std::string words = base::to_lower(base::trim(project_words));
  // Names are compared whole and without regard to case, and the first project that matches wins:
  // " Lumo " finds "lumo", but "lum" finds nothing. A name that matches none is an error; it
  // doesn't fall back to the active project, so the chat can't start in the wrong place.
  std::string folder;
  if (!words.empty()) {
    const snapshot::RouteCandidates candidates = snapshot::route_candidates(services.workspace.data, std::nullopt);
    for (const snapshot::RouteProject& project : candidates.projects)
      if (folder.empty() && base::to_lower(project.name) == words) folder = project.folder;
    if (folder.empty())
      return Error(fmt::format("No project is called \"{}\" — ask the user which project they mean.",
                               base::trim(project_words)));
  } else {
    std::optional<std::string> active = services.watch.active_folder();
    if (!active || active->empty())
      return Error(std::string("No project is open — ask the user which project they mean."));
    folder = std::move(*active);
  }
  const std::vector<records::GhItem> items = services.workspace.github.github_items_list(folder);
  // Looked up before an agent is picked or a chat made, so a wrong number costs only an error
  // sentence. The kind must match as well: issue 12 isn't found when "pr" 12 is asked for. `item`
  // points into `items` and is used until the return, so the list must stay alive and unchanged.
  const auto item = std::find_if(items.begin(), items.end(), [&](const records::GhItem& candidate) {
    return candidate.kind == kind && candidate.number == number;
  });
  const std::string_view noun = kind == "pr" ? "pull request" : "issue";
  if (item == items.end())
    return Error(fmt::format("No open {} #{} was found in that project — tell the user.", noun, number));
  const harness::NewChatAgent agent = TRY(default_agent_for_new_chat(services, folder));
  store::ChatInMaking making =
      TRY(new_chat_in_reserved_workspace(services, folder, records::harness_id_text(agent.agent)));
  const records::Session& chat = making.record;
  activate_chat(services, folder, chat);
  std::string status = fmt::format("Started a new {} session on {} #{} ({}); it's reading it now.",
                                   records::agent_display_name(records::harness_id_text(agent.agent)), noun,
                                   number, item->title);
  if (agent.note) status += " Also tell the user: " + *agent.note;
  // The first message is only returned here, not sent; the caller gets the folder and chat id it
  // belongs to. The being-made mark goes with `making` on return.
  return VoiceStartedChat{std::move(status), folder, chat.id, workspace::github_prompt_for(*item)};
}

}  // namespace lumo::turn

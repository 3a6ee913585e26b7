/*
 * Opens, retries and checks the practice chat, which lives in one project folder derived from the
 * user's home. Opening and retrying take their arguments and record analytics first, then work in
 * a blocking job that makes the chat active, shows it in the hub and only then sends the request.
 * Checking judges the result from the saved transcript and the page on disk; the one thing
 * remembered between checks is that success was already recorded. The folder stored as
 * `practice_card` on opening is what a check without a chat id relies on.
 */
#include "commands/PracticeCommands.h"

#include "backend/AnalyticsQueue.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "chains/PracticeOutcome.h"
#include "commands/ChatCommands.h"
#include "commands/ChatOpenCommands.h"
#include "commands/CommandRegistry.h"
#include "commands/HubHandOver.h"
#include "commands/HubOpenCommands.h"
#include "commands/LastStateRestore.h"
#include "commands/OnboardingCommands.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/Settings.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "shell/Shell.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/Transcript.h"
#include "turn/ChatOperations.h"
#include "turn/RequestSending.h"
#include "turn/WatchState.h"
#include "workspace/PracticeProject.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace lumo::commands {

namespace {

using PracticeJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr std::string_view kOpenProjectEvent = "lumo://open-project";
// Must equal the label in OnboardingCommands.cpp, or the "setup" flag sent with the card event
// would not follow the real window.
constexpr std::string_view kOnboardingLabel = "onboarding";

// Empty when no practice folder can be derived from the home folder; the commands that open or
// retry then fail, while a check answers that there is no practice.
std::optional<std::string> practice_folder(const CommandContext& context) {
  auto folder = workspace::practice_dir(context.data.home());
  if (!folder) return std::nullopt;
  return folder->string();
}

// A missing origin counts as "window", the same default that practice_note uses.
std::string analytics_from(const std::optional<std::string>& via) {
  return via ? backend::analytics_value(*via) : std::string("window");
}

// Sends the request and waits while it runs as a turn; a queued or steered request returns at once.
Result<void> send_practice_request(CommandContext& context, const std::string& folder, const std::string& sid,
                                   const std::string& text) {
  TRY(context.turn.sender.send_typed_request(turn::TypedRequest{.folder = folder, .text = text, .sid = sid}));
  return {};
}

// The agent the chat gets: the one named, else the one a new chat of the project gets.
Result<std::string> practice_agent(CommandContext& context, const std::string& folder,
                                   const std::optional<std::string>& harness) {
  const std::string named = harness ? std::string(base::trim(*harness)) : std::string();
  // A missing name, a blank one and " auto " all arrive here as the default choice, so none of
  // them is reported as an unknown harness.
  if (named.empty() || named == "auto") {
    const harness::NewChatAgent choice = TRY(turn::default_agent_for_new_chat(context.turn, folder));
    return std::string(records::harness_id_text(choice.agent));
  }
  // The name is parsed and written back as text, so the chat is given the id's standard spelling
  // and a name that does not parse ends here.
  auto agent = records::parse_harness_id(*harness);
  if (!agent) return Error(fmt::format("unknown harness: {}", *harness));
  return std::string(records::harness_id_text(*agent));
}

// The page reads "order now" in any letter case; an unreadable page reads as empty.
bool practice_page_fixed(CommandContext& context, const std::string& folder, const records::Session& chat) {
  // The page is looked up in the chat's own work folder, which need not be the project folder
  // itself.
  const fs::path page = store::chat_work_folder(context.data, folder, chat) / "index.html";
  auto text = platform::read_file_retry(page, context.clock);
  return text && base::to_lower(*text).find("order now") != std::string::npos;
}

// The agent to suggest after a sign-in, an update or a provider sign-in stopped the chat's agent:
// the user's default when it is another and ready, else the first other ready agent.
PracticeJson alternative_agent(CommandContext& context, const records::Session& chat,
                               const chains::TurnOutcome& outcome) {
  // Without a recognised agent there is nothing to compare the others with, and without a problem
  // kind there is no reason to switch; both give null.
  const auto agent = records::harness_id_from_text(chat.harness);
  if (!agent || !outcome.kind) return nullptr;
  if (*outcome.kind != "login_needed" && *outcome.kind != "update_needed" &&
      *outcome.kind != "provider_signin")
    return nullptr;
  auto ready = [&context](records::HarnessId id) {
    return context.store.agent_readiness.harness_readiness(id) == store::AgentReadiness::Ready;
  };
  auto named = [](records::HarnessId id) {
    return PracticeJson{{"id", records::harness_id_text(id)},
                        {"name", agent_label(records::harness_id_text(id))}};
  };
  const records::HarnessId fallback = harness::default_agent_setting(platform::read_settings(context.data));
  // The default is tried only if it differs from the agent that was stopped. If the chat ran on
  // the default itself, the loop below picks the first other ready agent in the order of
  // kHarnessIds.
  if (fallback != *agent && ready(fallback)) return named(fallback);
  for (records::HarnessId other : records::kHarnessIds)
    if (other != *agent && ready(other)) return named(other);
  return nullptr;
}

// How a chat's last turn went, and whether the page now shows the wanted text. `fixed` can be true
// only when that turn changed files.
struct ChatStatus {
  chains::TurnOutcome outcome;
  bool fixed = false;
};

ChatStatus chat_status(CommandContext& context, const std::string& folder, const records::Session& chat) {
  const std::vector<PracticeJson> entries = store::read_transcript(context.data, folder, chat.id);
  ChatStatus status{chains::last_turn_outcome(entries)};
  // The page is read only after a turn that changed files, so a page that happens to hold the
  // words already does not count as fixed by the agent.
  if (status.outcome.files_changed) status.fixed = practice_page_fixed(context, folder, chat);
  return status;
}

// Builds the full answer for one chat. Most of it comes from the `status` passed in, but "running"
// and "alt" are looked up at the moment of the call, so they can be newer than the transcript
// behind the rest.
std::string status_reply(CommandContext& context, const std::string& folder, const records::Session& chat,
                         const ChatStatus& status) {
  PracticeJson reply = PracticeJson::object();
  reply["practice"] = true;
  reply["folder"] = folder;
  reply["sid"] = chat.id;
  reply["harness"] = chat.harness;
  reply["ran"] = status.outcome.found_request;
  reply["changed"] = status.outcome.files_changed;
  reply["fixed"] = status.fixed;
  reply["failed"] = status.outcome.ended_on_problem;
  reply["reason"] = status.outcome.kind ? PracticeJson(*status.outcome.kind) : PracticeJson(nullptr);
  reply["running"] = context.platform.turns.running_turn(chat.id) != nullptr;
  reply["alt"] = alternative_agent(context, chat, status.outcome);
  return base::compact_json(reply);
}

// The answer when there is no chat to report on. It has no "sid", "harness", "ran", "reason",
// "running" or "alt", so a reader must not count on those keys.
std::string short_status(bool practice, const std::optional<std::string>& folder) {
  PracticeJson reply{{"practice", practice}};
  reply["folder"] = folder ? PracticeJson(*folder) : PracticeJson(nullptr);
  reply["changed"] = false;
  reply["fixed"] = false;
  reply["failed"] = false;
  return base::compact_json(reply);
}

}  // namespace

// Each step relies on those before it: the project must exist before it is activated, and the chat
// needs its agent chosen first. A failure returns at once and undoes nothing, so an unknown
// harness leaves the project set up and active, but with no new chat and the stored card
// untouched.
Result<PracticeOpened> practice_open_work(CommandContext& context, const std::string& folder,
                                          const std::optional<std::string>& harness) {
  TRY(workspace::init_practice_project(context.workspace.git, fs::path(folder)));
  context.turn.watch.activate_project_folder(folder);
  context.app.last_state.save_last_state_folder(folder);
  const std::string agent = TRY(practice_agent(context, folder, harness));
  const store::ChatInMaking made = TRY(turn::new_chat_session(context.turn, folder, agent, "new"));
  const records::Session& chat = made.record;
  turn::activate_chat(context.turn, folder, chat);
  // Stored before the events go out, so a page that reacts by asking practice_card_state already
  // gets this folder.
  TRY(context.data.write_config_value("practice_card", folder));
  emit_event(context, kPracticeCardEvent,
             base::compact_json(
                 PracticeJson{{"folder", folder}, {"setup", context.shell.has_window(kOnboardingLabel)}}));
  // Stays in force after this function returns; finish_onboarding lifts it.
  context.app.hub.set_onboarding_paused(true);
  emit_event(context, kOpenProjectEvent,
             base::compact_json(PracticeJson{{"folder", folder}, {"quiet", true}}));
  // Comes last, when the chat exists and is already the active one, so the hub is pointed at a
  // chat that can be shown.
  TRY(hub_open_chat(context, HubChat{folder, chat.id, "practice"}));
  return PracticeOpened{folder, chat.id};
}

// Goes on in the existing chat: unlike practice_open_work it sets up no project, makes no chat and
// leaves the stored card alone, so the new request joins the same transcript.
Result<void> practice_retry_work(CommandContext& context, const std::string& folder,
                                 const records::Session& chat) {
  // The chat's activation saves the folder with the chat.
  context.turn.watch.activate_project_folder(folder);
  turn::activate_chat(context.turn, folder, chat);
  return hub_open_chat(context, HubChat{folder, chat.id, "practice"});
}

// With a chat id it reports on that chat; without one it picks the chat that best stands for the
// practice. Only the first form records the "done" action.
std::string practice_check(CommandContext& context, PracticeFlags& flags,
                           const std::optional<std::string>& sid) {
  const auto folder = practice_folder(context);
  if (!folder) return R"({"practice":false})";
  std::error_code error;
  // The error_code form keeps an unreadable path from throwing; it simply counts as a folder
  // without a repository.
  const bool has_git = fs::exists(fs::path(*folder) / ".git", error);
  const std::vector<records::Session> chats = store::list_sessions(context.data, *folder);
  if (!sid) {
    const std::optional<std::string> card = platform::read_settings(context.data).practice_card;
    // The stored card must name exactly this folder and the repository must be there. A card left
    // over after the project was deleted therefore reports no practice.
    if (!card || *card != *folder || !has_git) return short_status(false, std::nullopt);
    if (chats.empty()) return short_status(true, folder);
    // The first chat in the list is the fallback. `chosen` points into `chats`, so that list must
    // stay unchanged until the reply is built.
    const records::Session* chosen = &chats.front();
    ChatStatus chosen_status = chat_status(context, *folder, *chosen);
    if (!chosen_status.outcome.files_changed) {
      // Takes the first chat whose last turn changed files. With chats A, B and C, of which B and
      // C changed files, B is reported; if none did, the answer stays with A.
      for (const records::Session& chat : chats) {
        ChatStatus status = chat_status(context, *folder, chat);
        if (status.outcome.files_changed) {
          chosen = &chat;
          chosen_status = status;
          break;
        }
      }
    }
    return status_reply(context, *folder, *chosen, chosen_status);
  }
  const auto chat =
      std::find_if(chats.begin(), chats.end(), [&](const records::Session& c) { return c.id == *sid; });
  // A chat that was deleted, or that belongs to another project, is not in this folder's list and
  // is answered as no practice.
  if (chat == chats.end()) return R"({"practice":false})";
  const ChatStatus status = chat_status(context, *folder, *chat);
  // `fixed` is tested first, so the flag is not used up by a check that finds the page unfixed.
  // The exchange sets the flag and returns its old value in one step: of two checks running at
  // once, only one sees false and records.
  if (status.fixed && !flags.done_recorded.exchange(true))
    context.backend.analytics.track_action("practice", "done", PracticeJson::object());
  return status_reply(context, *folder, *chat, status);
}

namespace {

void add_practice_chat_commands(CommandRegistry& registry, std::shared_ptr<PracticeFlags> flags) {
  registry.add_blocking(
      "practice_open", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
        auto harness = TRY(args.optional<std::string>("harness"));
        auto text = TRY(args.optional<std::string>("text"));
        auto via = TRY(args.optional<std::string>("via"));
        // A named harness means the user is switching agents, so it is counted as that and not as
        // a plain opening. Either is recorded before the job starts, even if the opening fails
        // later.
        if (harness)
          context.backend.analytics.track_action(
              "practice", "switch_agent",
              PracticeJson{{"harness", backend::analytics_value(*harness)}, {"from", analytics_from(via)}});
        else
          context.backend.analytics.track_action("practice", "open", PracticeJson::object());
        auto folder = practice_folder(context);
        if (!folder) return Error("no home folder");
        // The strings are moved into the job, which keeps no reference to `args`.
        return BlockingJob([&context, folder = std::move(*folder), harness = std::move(harness),
                            text = std::move(text)]() -> Result<JsonText> {
          const PracticeOpened opened = TRY(practice_open_work(context, folder, harness));
          // Blank text opens the chat and sends nothing. Otherwise the reply waits for the send,
          // so the chat id may reach the caller only after the turn has ended, and a failed send
          // returns an error although the chat is already open.
          if (text && !base::is_blank(*text))
            TRY(send_practice_request(context, opened.folder, opened.sid, *text));
          return JsonText{base::compact_json(PracticeJson{{"folder", opened.folder}, {"sid", opened.sid}})};
        });
      });

  registry.add_blocking("practice_retry",
                        [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
                          auto sid = TRY(args.get<std::string>("sid"));
                          auto text = TRY(args.get<std::string>("text"));
                          auto via = TRY(args.optional<std::string>("via"));
                          // Placed after the arguments are read, so a call with a missing `sid` or
                          // `text` is not counted as a retry.
                          context.backend.analytics.track_action("practice", "try_again",
                                                                 PracticeJson{{"from", analytics_from(via)}});
                          auto folder = practice_folder(context);
                          if (!folder) return Error("no home folder");
                          // An id that could not name a chat folder names no practice chat either.
                          if (!turn::check_chat_id(sid)) return Error(std::string(kPracticeGoneError));
                          // Loaded before the job is made, so a chat that is gone is refused at
                          // once and neither the active project nor the hub changes.
                          auto chat = store::load_session(context.data, *folder, sid);
                          if (!chat) return Error(std::string(kPracticeGoneError));
                          return BlockingJob([&context, folder = std::move(*folder), chat = std::move(*chat),
                                              text = std::move(text)]() -> Result<JsonText> {
                            TRY(practice_retry_work(context, folder, chat));
                            TRY(send_practice_request(context, folder, chat.id, text));
                            return JsonText::null();
                          });
                        });

  // The lambda holds its own share of the flags, so they live as long as the registered command
  // and carry over from one check to the next.
  registry.add_sync(
      "practice_check",
      [flags](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto sid = TRY(args.optional<std::string>("sid"));
        return JsonText{practice_check(context, *flags, sid)};
      },
      SyncThread::BlockingPool);
}

}  // namespace

// Brings in the onboarding commands as well, so a registry filled here already has them.
void add_practice_commands(CommandRegistry& registry) {
  // One set of flags for the registry the application builds once.
  auto flags = std::make_shared<PracticeFlags>();
  add_practice_chat_commands(registry, flags);
  add_onboarding_commands(registry);
}

}  // namespace lumo::commands

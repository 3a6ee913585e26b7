/*
 * Registers five commands that change how a chat's agent runs or stop its turn. Settings are
 * written through `store::change_session`, whose callback edits the record and answers
 * `Save::Yes`. `model_choice` first does what was picked on a model card and then leaves a note in
 * the transcript, so an action that fails leaves no note. What follows a change differs: the
 * permission command emits a session-changed event, the effort command activates the chat and
 * returns its record, and the model command just returns null.
 */
#include "commands/ChatAgentCommands.h"

#include "base/JsonTree.h"
#include "commands/AccountCommands.h"
#include "commands/AgentTerminalCommands.h"
#include "commands/ChatCommands.h"
#include "commands/ChatStops.h"
#include "commands/CommandRegistry.h"
#include "harness/accounts/AccountRecords.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "platform/Settings.h"
#include "records/HarnessId.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "turn/ChatMode.h"
#include "turn/ChatOperations.h"
#include "turn/QuestionFlow.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;

// Marks the model ids that the free choices accept; `free_model_name` strips it for display.
constexpr std::string_view kFreeModelPrefix = "opencode/";

// Sets or clears (blank or none) the chat's model; "no such session" without a record.
Result<records::Session> set_model(CommandContext& context, std::string_view folder, std::string_view sid,
                                   const std::optional<std::string>& model) {
  // Blank text becomes none through `given_text`, so a model of two spaces clears the setting just
  // as a missing one does; other text is stored untrimmed.
  return store::change_session(context.data, folder, sid, [&](records::Session& chat) {
    chat.model = given_text(model);
    return Result<store::Save>(store::Save::Yes);
  });
}

// The note a model card's answer leaves in the chat, shown at once.
void leave_model_note(CommandContext& context, std::string_view folder, std::string_view sid, std::string text,
                      bool answers) {
  Json entry = {{"kind", "note"}, {"text", std::move(text)}};
  // The sign-in choice is the one that passes false, which leaves the key out.
  if (answers) entry["answers"] = "model";
  // The event goes out only once the line is in the transcript, so the windows aren't shown a note
  // that the stored chat lacks.
  if (store::append_transcript_line(context.data, folder, sid, entry))
    emit_event(context, turn::kSessionEventEvent, base::compact_json(Json{{"sid", sid}, {"event", entry}}));
}

// The free model's name: `name` when given, else the id without its "opencode/" prefixes.
std::string free_model_name(std::string_view model, const std::optional<std::string>& name) {
  // `non_blank` serves only as the test: a usable name is returned as given, surrounding spaces
  // included. Otherwise repeated prefixes come off one by one, so "opencode/opencode/some-model"
  // becomes "some-model".
  if (auto given = non_blank(name)) return *name;
  while (model.starts_with(kFreeModelPrefix)) model.remove_prefix(kFreeModelPrefix.size());
  return std::string(model);
}

// Makes `model` the agent's default for new chats, keeping its default effort, in one locked
// rewrite of the settings file: the defaults are read under the lock, so another agent's default
// written meanwhile (the settings page, another window) is kept.
Result<void> store_free_default(CommandContext& context, std::string_view agent, const std::string& model) {
  // Without a path the call ends here and nothing is written.
  auto path = context.data.config_file_path();
  if (!path) return Error("no home folder");
  return platform::update_json_file(
      *path, platform::JsonShape::Object,
      [&](Json& config) -> Result<void> {
        Json defaults = Json::object();
        // A missing or non-object `agent_defaults` counts as empty. Otherwise it is copied whole,
        // so the other agents' entries go back unchanged.
        if (auto found = config.find("agent_defaults"); found != config.end() && found->is_object())
          defaults = *found;
        std::string effort;
        if (auto entry = defaults.find(agent); entry != defaults.end() && entry->is_object())
          if (auto e = entry->find("effort"); e != entry->end() && e->is_string())
            effort = e->get<std::string>();
        // The agent's entry is replaced, not merged: {"model":"a","effort":"high"} becomes
        // {"model":"b","effort":"high"}. An agent without a stored effort text gets an empty
        // string.
        defaults[std::string(agent)] = Json{{"model", model}, {"effort", effort}};
        config["agent_defaults"] = std::move(defaults);
        return {};
      },
      context.data.clock(), context.data.log());
}

// Does the picked action, then leaves its note. Each branch returns early on an error, and an
// unknown choice is refused without touching the chat.
Result<JsonText> model_choice(CommandContext& context, const std::string& folder, const std::string& sid,
                              const std::string& choice, const std::optional<std::string>& model,
                              const std::optional<std::string>& name) {
  TRY(turn::check_chat_id(sid));
  std::string agent = "claude";
  // The login the chat's turns run under, whose sign-in is the one to fix.
  std::string account(harness::kDefaultAccount);
  // A chat that doesn't load or has an unknown harness id leaves the Claude defaults in place. The
  // account is taken only together with a known harness, so agent and login stay a matching pair;
  // an empty account text counts as none.
  if (auto chat = store::load_session(context.data, folder, sid))
    if (records::harness_id_from_text(chat->harness)) {
      agent = chat->harness;
      if (chat->account && !chat->account->empty()) account = *chat->account;
    }
  const std::string label(agent_label(agent));
  std::string note;
  bool answers = true;
  if (choice == "opus" || choice == "sonnet") {
    TRY(set_model(context, folder, sid, choice));
    note = fmt::format("This chat now uses {} — the newest your Claude Code has.",
                       choice == "opus" ? "Opus" : "Sonnet");
  } else if (choice == "default") {
    // Passing none clears the chat's own model.
    TRY(set_model(context, folder, sid, std::nullopt));
    note = fmt::format("This chat now uses {}'s default model.", label);
  } else if (choice == "keep") {
    // The value is written as one object with both keys, so the stored `asked` is read first and
    // carried over; without one it is an empty array.
    Json asked = Json::array();
    const platform::Settings settings = platform::read_settings(context.data);
    if (const Json& older = settings.claude_older.get(); older.is_object())
      if (auto a = older.find("asked"); a != older.end()) asked = *a;
    // FIXME: the installed Claude Code version, once the commands reach the agents' versions.
    TRY(context.data.write_config_value("claude_older", Json{{"keep", nullptr}, {"asked", asked}}));
    note = "Keeping this model — Lumo won't ask again until Claude Code changes.";
  } else if (choice == "update") {
    // The update is for Claude Code whatever `agent` is, and the chat's record stays as it was.
    TRY(update_agent(context, records::HarnessId::Claude));
    note =
        "Updating Claude Code in a terminal window — when it's done, the next message uses the newest model.";
  } else if (choice == "signin") {
    // `agent` is "claude" or an id that was recognised above, so the fallback only covers the
    // optional.
    const records::HarnessId id = records::harness_id_from_text(agent).value_or(records::HarnessId::Claude);
    TRY(open_account_login(context, id, account));
    note = fmt::format("{}'s login is open in a terminal window — when it's done, press Try again.", label);
    // The sign-in doesn't settle the model: the entry keeps its other fixes.
    answers = false;
  } else if (choice == "free" || choice == "free_all") {
    // Checked before the chat is touched: a missing model, or one outside the free prefix, changes
    // nothing.
    if (!model || model->size() < 9 || !model->starts_with(kFreeModelPrefix)) return Error("no free model");
    TRY(set_model(context, folder, sid, *model));
    const std::string shown = free_model_name(*model, name);
    if (choice == "free") {
      note = fmt::format("This chat now uses {}, {}'s free model.", shown, label);
    } else {
      // The chat's own model is already saved at this point; an error from the settings write ends
      // the command before the note is left.
      TRY(store_free_default(context, agent, *model));
      note = fmt::format("This chat and new {} chats use {}, {}'s free model — change it in Settings → Agents.",
                         label, shown, label);
    }
  } else {
    return Error(fmt::format("unknown choice {}", choice));
  }
  leave_model_note(context, folder, sid, std::move(note), answers);
  return JsonText::null();
}

}  // namespace

void add_chat_agent_commands(CommandRegistry& registry) {
  // The chat keeps its id and transcript; the agent's own session is dropped and the model and
  // effort become the new agent's defaults.
  registry.add_sync(
      "session_set_model",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto model = TRY(args.optional<std::string>("model"));
        TRY(set_model(context, folder, sid, model));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "session_set_permission",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto mode = TRY(args.get<std::string>("mode"));
        auto prev = TRY(args.optional<std::string>("prev"));
        // The time is read once, before the record is opened for the change, and handed to
        // `set_chat_mode`.
        const std::uint64_t now = context.clock.now_unix_ms();
        const records::Session chat = TRY(
            store::change_session(context.data, folder, sid, [&](records::Session& c) -> Result<store::Save> {
              // `previous` views the text of `prev`, which lives in the handler and so outlasts
              // the callback.
              std::optional<std::string_view> previous;
              if (prev) previous = *prev;
              // A mode that is refused leaves the callback here, before it can answer `Save::Yes`.
              TRY(turn::set_chat_mode(c, mode, previous, now));
              return Result<store::Save>(store::Save::Yes);
            }));
        // Built from the record that `change_session` returned, so the windows get the chat as it
        // is after the change.
        emit_event(context, turn::kSessionChangedEvent, records::session_response(chat));
        return JsonText::null();
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "session_set_effort",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto effort = TRY(args.optional<std::string>("effort"));
        const records::Session chat =
            TRY(store::change_session(context.data, folder, sid, [&](records::Session& c) {
              // Blank effort is stored as none, the same rule as for the model.
              c.effort = given_text(effort);
              return Result<store::Save>(store::Save::Yes);
            }));
        // Uses the returned record, so the chat is activated with its new effort, and only when
        // the change went through.
        turn::activate_chat(context.turn, folder, chat);
        return JsonText{records::session_response(chat)};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "chat_model_choice",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto folder = TRY(args.get<std::string>("folder"));
        auto sid = TRY(args.get<std::string>("sid"));
        auto choice = TRY(args.get<std::string>("choice"));
        auto model = TRY(args.optional<std::string>("model"));
        auto name = TRY(args.optional<std::string>("name"));
        return model_choice(context, folder, sid, choice, model, name);
      },
      SyncThread::BlockingPool);

  // True when a turn was running; the chat's question cards are cancelled either way.
  registry.add_sync(
      "turn_stop",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto sid = TRY(args.get<std::string>("sid"));
        // The id is checked before it reaches the running turns and the stop hooks.
        TRY(turn::check_chat_id(sid));
        // The answer is written directly as the JSON text true or false.
        return JsonText{harness::turn_stop(context.platform.turns, sid, chat_stop_hooks(context)) ? "true"
                                                                                                  : "false"};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands

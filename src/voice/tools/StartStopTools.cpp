#include "voice/tools/StartStopTools.h"

#include "backend/BackendRequest.h"
#include "backend/ServerClient.h"
#include "backend/VoiceModes.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "harness/registry/AgentPickTexts.h"
#include "harness/registry/SpokenAgentPick.h"
#include "platform/DataFolder.h"
#include "platform/ProgramSearch.h"
#include "platform/Settings.h"
#include "platform/SystemKind.h"
#include "platform/TurnRegistry.h"
#include "records/HarnessId.h"
#include "records/WorkingAgent.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/Transcript.h"
#include "turn/ChatRelay.h"
#include "turn/RequestSending.h"
#include "turn/VoiceStop.h"
#include "voice/tools/VoiceDelivery.h"
#include "voice/tools/VoiceSocketSender.h"
#include "voice/live/LiveUtilities.h"
#include "voice/live/RelayQueue.h"
#include "voice/live/SpokenRequests.h"
#include "voice/live/ToolAnswers.h"
#include "voice/tools/ToolDispatch.h"
#include "voice/tools/SpokenRouting.h"
#include "voice/routing/StopRouting.h"
#include "voice/routing/VoiceListings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kChainTool = "chain";
constexpr std::string_view kStopTool = "stop_agent";
constexpr std::string_view kNewWorkspaceTool = "new_workspace";
constexpr std::uint64_t kNewChatVoiceDelayMs = 2000;
constexpr std::chrono::seconds kRouteTimeout{12};

Json status_answer(std::string text) {
  return keyed_answer("status", std::move(text));
}

// Starts `job` on a blocking worker (jobs hold copies of what they use: one may outlive the
// dispatcher); a job that never ends (a fault, the runtime shutting down)
// still answers its call, with the runtime's words for what happened.
void spawn_tool_job(const VoiceToolParts& parts, const VoiceContext& context, std::string id, std::string_view tool,
                    std::move_only_function<void()> job) {
  parts.runtime.spawn_blocking(std::move(job), [answers = parts.answers, context, id = std::move(id),
                                                tool = std::string(tool)](base::BlockingEnd end) {
    if (end.how == base::BlockingEnd::How::Finished) return;
    answers.log.line(fmt::format("[gemini] the {} task ended early: {}", tool, end.describe()));
    answer_voice_tool(answers, context, id, tool, tool_error_answer(end.describe()));
  });
}

// ---- chain ------------------------------------------------------------------------------------

// The backend's agent choice for the words, waited for; none when it was skipped or failed.
std::optional<Json> ask_agent_pick(backend::ServerClient* backend, Json body) {
  if (!backend) return std::nullopt;
  std::optional<records::JsonValue> answer =
      backend::backend_call_waited(*backend, "agentpick", records::JsonValue(std::move(body)));
  return answer ? std::optional<Json>(answer->get()) : std::nullopt;
}

Json chain_tool_answer(const VoiceToolParts& parts, const VoiceContext& context, const Json& args) {
  const StartStopParts& tools = parts.start_stop;
  const platform::DataFolder& data = parts.answers.data;
  const platform::Settings settings = platform::read_settings(data);
  if (!settings.chains)
    return tool_error_answer("Chained tasks are off — Settings → General → Experimental → Chained tasks.");
  if (!context.sid || turn::CrossChatVoice::from_settings(settings).mode_name() != "session")
    return tool_error_answer("Chained tasks work in a chat's own voice for now.");
  const std::string job(base::trim(base::string_or_empty(args, "job")));
  const Json* given = args.is_object() && args.contains("steps") ? &args["steps"] : nullptr;
  if (!given || !given->is_array() || given->size() < 2 || given->size() > 3 || job.empty())
    return tool_error_answer("A chain needs the job and 2 to 3 steps. Ask the user for them.");

  std::vector<store::AgentChoice> agents;
  if (tools.readiness && tools.models) agents = store::agent_catalog_snapshot(*tools.readiness, *tools.models);

  std::vector<VoiceChainStep> steps;
  for (std::size_t n = 1; n <= given->size(); ++n) {
    const Json& step = (*given)[n - 1];
    const std::string name = normalize_harness_name(base::string_or_empty(step, "agent"));
    const std::optional<records::HarnessId> id = records::parse_harness_id(name);
    if (!id) return tool_error_answer(fmt::format("Step {}: Lumo doesn't know the agent \"{}\". Ask the user which agent.", n, name));
    const store::AgentReadiness readiness =
        tools.readiness ? tools.readiness->harness_readiness(*id) : store::AgentReadiness::NotInstalled;
    const std::string display = records::agent_display_name(name);
    if (readiness != store::AgentReadiness::Ready)
      return tool_error_answer(fmt::format("Step {}: {} {} on {}. Tell the user and ask for another agent for that step.",
                                      n, display, harness::readiness_text(readiness), platform::this_computer()));
    const std::optional<std::string> model = base::trimmed_string_or_none(step, "model");
    const std::optional<std::string> effort = base::trimmed_string_or_none(step, "effort");
    VoiceChainStep built;
    built.agent = name;
    built.part = std::string(base::trim(base::string_or_empty(step, "part")));
    built.plan = base::bool_or(step, "plan", false) && name == "claude";
    if (model || effort) {
      const std::string said = fmt::format("{} {} {}", display, model.value_or(""), effort ? *effort + " effort" : "");
      const std::vector<std::string> words{std::string(base::trim(said))};
      Json call = Json::object();
      call["harness"] = name;
      call["model"] = model ? Json(*model) : Json(nullptr);
      call["effort"] = effort ? Json(*effort) : Json(nullptr);
      std::optional<Json> answer = ask_agent_pick(tools.backend, harness::agent_pick_request_body(agents, name, words, call));
      if (!answer) return tool_error_answer("Lumo couldn't check the models right now. Ask the user to try again in a moment.");
      if (!answer->is_object()) answer = Json::object();
      if (!answer->contains("agent") || !(*answer)["agent"].is_string()) (*answer)["agent"] = name;
      (*answer)["agent_named"] = true;
      const harness::AgentPick pick = harness::pick_agent_and_model(
          *answer, agents, *id, model ? std::optional<std::string_view>(*model) : std::nullopt, words);
      const auto* picked = std::get_if<harness::AgentPick::Picked>(&pick.value);
      if (!picked)
        return tool_error_answer(fmt::format("Step {}: {}", n, harness::agent_pick_failure_text(pick, model ? *model : effort.value_or(""))));
      built.agent = std::string(records::harness_id_text(picked->agent));
      built.model = picked->model_id;
      built.label = picked->model_label;
      built.effort = picked->effort;
      built.plan = built.plan && built.agent == "claude";
    }
    steps.push_back(std::move(built));
  }

  const Json same_agent = args.is_object() && args.contains("same_agent") ? args["same_agent"] : Json();
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    if (steps[i].agent != steps[i + 1].agent || same_agent.is_string()) continue;
    const std::string display = delivery::agent_name_from_id(steps[i].agent);
    return tool_error_answer(fmt::format(
        "Not started yet — steps {} and {} both use {}. Ask the user: should {} do \"{}\" with helpers (its own "
        "subagents, in one chat), or as a separate step? Then call chain again with same_agent = helpers or steps.",
        i + 1, i + 2, display, display, steps[i + 1].part));
  }
  if (same_agent.is_string() && same_agent.get<std::string>() == "helpers") steps = chain_helper_prompt(steps);

  const std::optional<records::Session> chat = store::load_session(data, context.folder, *context.sid);
  const std::string chat_agent = chat ? chat->harness : std::string();
  if (steps.front().agent != chat_agent && tools.stop && tools.stop->turns.running_turn(*context.sid))
    return tool_error_answer(fmt::format(
        "Not started — {} is still working on this chat. Ask the user: wait until it finishes, or stop it now. If "
        "they say stop, call stop_agent, then chain again.",
        delivery::agent_name_from_id(chat_agent)));

  const std::string plan = chain_plan_text(steps);
  if (!base::bool_or(args, "confirmed", false))
    return status_answer(fmt::format(
        "Not started yet. Say this back to the user in ONE sentence and ask whether to start: {}. If they say yes, "
        "call chain again with the same job and steps and confirmed=true.",
        plan));
  const Result<std::string> started = tools.work.start_chain(context.folder, *context.sid, job, steps);
  if (!started) return tool_error_answer(started.error().message());
  return status_answer(*started + " Tell the user, briefly.");
}

// ---- stop_agent -------------------------------------------------------------------------------

// The one voice for every chat: the stop routing picks the chat the user means, or asks.
Json one_voice_stop(const VoiceToolParts& parts, const VoiceContext& context, const Json& args) {
  std::vector<std::string> conversation;
  {
    std::lock_guard lock(context.cells->voice_notes.lock);
    conversation = context.cells->voice_notes.value;
  }
  std::optional<std::string> chat;
  if (const auto it = args.find("chat"); it != args.end() && it->is_string()) chat = it->get<std::string>();
  const routing::StopRoutingParts stop{parts.routing->router, *parts.start_stop.stop, parts.routing->waiting};
  return routing::mega_stop(stop, chat, conversation);
}

// ---- new_workspace ----------------------------------------------------------------------------

// The new chat's task goes to its agent as a spoken request, whose delivery answers the call with
// the new chat's sentence in front; the agent's result comes back as news for the calling voice.
void new_chat_with_task(const VoiceToolParts& parts, const VoiceContext& context, std::string_view id,
                        std::string_view folder, const NewVoiceChat& made, std::string task) {
  delivery::deliver_voice_request(parts, delivery::SpokenRequest{.voice = context,
                                                                 .call_id = std::string(id),
                                                                 .tool = std::string(kNewWorkspaceTool),
                                                                 .instruction = std::move(task),
                                                                 .folder = std::string(folder),
                                                                 .target = made.chat.id,
                                                                 .route_label = std::nullopt,
                                                                 .new_chat_note = made.status,
                                                                 .leading_note = std::nullopt,
                                                                 .answer_call = {}});
}

// A new, empty chat: its own voice asks the user what to work on, or, for the voice of several
// chats, that voice is told where the next request goes.
void new_empty_chat(const VoiceToolParts& parts, const VoiceContext& context, std::string_view id,
                    std::string_view folder, const NewVoiceChat& made, bool announce) {
  if (context.sid)
    parts.relays.queue_voice_relay(
        made.chat.id, RelayKind::Reply,
        "(Lumo: you are the voice of " + made.label +
            ", a new, empty chat the user just opened by voice — the mic is yours now. Say in one short sentence "
            "that it's ready and ask what they'd like to work on here. Don't call a tool until they answer; what "
            "they say is the work for this chat.)",
        kNewChatVoiceDelayMs, ChatRef{std::string(folder), made.chat.id}, std::nullopt);
  std::string lead = made.status;
  if (announce) {
    lead += " It is in the project " + std::string(platform::path_file_name(folder)) + " — say the project's name.";
  }
  const std::string status =
      context.sid ? lead +
                        " The new chat has its own voice, which takes over now and asks the user what to work on. Say "
                        "only, in a few words, that it's open — don't ask what to do yourself and don't call "
                        "send_claude."
                  : lead + " It is empty and is now the current session (" + made.label + ", target id " +
                        made.chat.id +
                        "). Ask the user, in one short sentence, what they'd like to work on there. When they "
                        "answer, call send_claude with target " +
                        made.chat.id + " — the work goes to the new chat, not the one before.";
  answer_voice_tool(parts.answers, context, id, kNewWorkspaceTool, status_answer(status));
}

// Opens the new chat in the folder and, with a task, hands the task to it. Blocking.
void open_new_chat(const VoiceToolParts& parts, const VoiceContext& context, const std::string& id,
                   const std::string& folder, std::string task, bool announce) {
  const Result<NewVoiceChat> made = parts.start_stop.work.new_chat(folder);
  if (!made) {
    answer_voice_tool(parts.answers, context, id, kNewWorkspaceTool, tool_error_answer(made.error().message()));
    return;
  }
  if (task.empty())
    new_empty_chat(parts, context, id, folder, *made, announce);
  else
    new_chat_with_task(parts, context, id, folder, *made, std::move(task));
}

// The recent projects with their times: last used, and the newest activity of their chats that
// are not archived.
std::vector<RecentProjectTimes> recent_project_times(const platform::DataFolder& data) {
  std::vector<RecentProjectTimes> out;
  const records::JsonValue recent = platform::read_settings(data).recent_projects;
  const Json& list = recent.get();
  if (!list.is_array()) return out;
  for (const Json& item : list) {
    const auto entry = store::recent_project_entry(item);
    if (!entry) continue;
    RecentProjectTimes project{entry->first, entry->second, 0, 0};
    if (const auto used = item.find("last_used"); used != item.end() && used->is_number_unsigned())
      project.last_used_ms = used->get<std::uint64_t>();
    for (const records::Session& chat : store::list_sessions(data, project.folder))
      if (!chat.archived) project.latest_chat_ms = std::max(project.latest_chat_ms, chat.last_activity.value_or(0));
    out.push_back(std::move(project));
  }
  return out;
}

std::string decision_log_form(const NewChatProject& decision) {
  const auto quoted = [](const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(Json(name).dump());
    return fmt::format("[{}]", fmt::join(out, ", "));
  };
  switch (decision.kind) {
    case NewChatProject::Kind::Project:
      return fmt::format("Name({})", Json(decision.labels.front()).dump());
    case NewChatProject::Kind::Unnamed:
      return "Unnamed";
    case NewChatProject::Kind::Ask:
      return "Ask" + quoted(decision.labels);
  }
  return "Ask";
}

// The backend's pick among the choices; none when the request failed.
std::optional<Json> ask_route_projects(const VoiceToolParts& parts, std::string_view words,
                                       const std::vector<std::string>& lines, const std::vector<ProjectChoice>& choices) {
  if (!parts.start_stop.backend) return std::nullopt;
  Json body = Json::object();
  body["mode"] = "projects";
  body["request"] = base::one_line_cut_plus(words, 1900);
  Json convo = Json::array();
  for (std::size_t at = lines.size() > 8 ? lines.size() - 8 : 0; at < lines.size(); ++at)
    convo.push_back(base::one_line_cut_plus(lines[at], 400));
  body["convo"] = std::move(convo);
  std::vector<routing::OfferedProject> offered;
  offered.reserve(choices.size());
  for (const ProjectChoice& choice : choices) offered.push_back({choice.label, choice.folder});
  body["projects"] = routing::project_entries(parts.answers.data, offered);
  auto answer = std::make_shared<std::promise<backend::BackendOutcome>>();
  std::future<backend::BackendOutcome> waiting = answer->get_future();
  parts.start_stop.backend->request(backend::HttpMethod::Post, "/v1/route", records::JsonValue(std::move(body)),
                                    kRouteTimeout,
                                    [answer](backend::BackendOutcome outcome) { answer->set_value(std::move(outcome)); });
  backend::BackendOutcome outcome = waiting.get();
  if (!outcome) {
    parts.answers.log.line(
        fmt::format("[lumo] mega: /v1/route projects failed ({}) — the code match", outcome.error().message));
    return std::nullopt;
  }
  return outcome->get();
}

// The one voice for every chat picks the new chat's project from the user's words, asking the
// backend when several projects are in use, and asks the user when it can't tell. Blocking.
void choose_project_and_open(const VoiceToolParts& parts, const VoiceContext& context, const std::string& id,
                             std::string task) {
  const platform::DataFolder& data = parts.answers.data;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(context.cells->voice_notes.lock);
    lines = context.cells->voice_notes.value;
  }
  const std::optional<std::string> active = parts.start_stop.work.active_project();
  const std::string words(base::trim(last_user_lines(lines).next().value_or("")));
  const std::vector<RecentProjectTimes> entries = recent_project_times(data);
  std::vector<ProjectPair> all;
  for (const RecentProjectTimes& entry : entries) all.push_back({entry.name, entry.folder});
  const std::vector<ProjectChoice> choices = new_chat_project_choices(entries, active, parts.answers.clock.now_unix_ms());
  const std::string fallback = active.value_or(context.folder);

  std::optional<std::string> folder;
  std::optional<std::vector<std::string>> ask;
  bool decided = false;
  if (choices.size() >= 2 && !words.empty()) {
    const base::MonoTime started = parts.answers.clock.mono_now();
    if (const std::optional<Json> answer = ask_route_projects(parts, words, lines, choices)) {
      std::vector<std::string> names;
      for (const ProjectChoice& choice : choices) names.push_back(choice.label);
      const Json none;
      const Json& label = answer->is_object() && answer->contains("label") ? (*answer)["label"] : none;
      const Json& decide = answer->is_object() && answer->contains("decide") ? (*answer)["decide"] : none;
      const NewChatProject decision = resolve_new_chat_project(
          base::string_or_none(*answer, "label"), base::string_or_none(*answer, "decide"), names);
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(parts.answers.clock.mono_now() - started);
      parts.answers.log.line(fmt::format("[lumo] mega: new chat's project — label {} decide {} → {} in {} ms",
                                         label.dump(), decide.dump(), decision_log_form(decision), elapsed.count()));
      decided = true;
      if (decision.kind == NewChatProject::Kind::Project) {
        const auto chosen = std::find_if(choices.begin(), choices.end(),
                                         [&](const ProjectChoice& choice) { return choice.label == decision.labels.front(); });
        folder = chosen != choices.end() ? chosen->folder : fallback;
      } else if (decision.kind == NewChatProject::Kind::Unnamed) {
        folder = fallback;
      } else {
        ask = decision.labels;
      }
    }
  }
  if (!decided) {
    ProjectCandidates local = new_chat_project_candidates(words, all, active, context.folder);
    if (auto* one = std::get_if<std::string>(&local))
      folder = std::move(*one);
    else
      ask = std::get<std::vector<std::string>>(std::move(local));
  }
  if (ask) {
    answer_voice_tool(parts.answers, context, id, kNewWorkspaceTool,
                      status_answer("Not created yet — " + new_chat_project_question(*ask)));
    return;
  }
  open_new_chat(parts, context, id, *folder, std::move(task), true);
}

}  // namespace

Result<NewVoiceChat> NoStartStopWork::new_chat(std::string_view) {
  return Error("Lumo can't open a chat by voice here — tell the user.");
}

Result<std::string> NoStartStopWork::start_chain(std::string_view, std::string_view, std::string_view,
                                                 const std::vector<VoiceChainStep>&) {
  return Error(
      "Lumo can't run chained tasks in this version — tell the user, and offer to pass the job to the agent with "
      "send_claude instead.");
}

StartStopWork& no_start_stop_work() {
  static NoStartStopWork none;
  return none;
}

std::string normalize_harness_name(std::string_view text) {
  std::string name = base::to_lower(base::trim(text));
  if (name == "claudecode" || name == "claude code" || name == "claude-code") return "claude";
  if (name == "antigravity" || name == "anti gravity") return "gemini";
  if (name == "open code" || name == "open-code") return "opencode";
  return name;
}

std::string chain_plan_text(const std::vector<VoiceChainStep>& steps) {
  std::vector<std::string> parts;
  for (const VoiceChainStep& step : steps) {
    const std::string agent = delivery::agent_name_from_id(step.agent);
    const std::string label = step.label ? fmt::format("{} ({})", agent, *step.label) : agent;
    parts.push_back(label + " — " + step.part);
  }
  return fmt::format("{}", fmt::join(parts, ", then "));
}

std::vector<VoiceChainStep> chain_helper_prompt(const std::vector<VoiceChainStep>& steps) {
  std::vector<VoiceChainStep> out;
  for (const VoiceChainStep& step : steps) {
    if (out.empty() || out.back().agent != step.agent) {
      out.push_back(step);
      continue;
    }
    VoiceChainStep& first = out.back();
    std::string model_phrase;
    if (first.agent == "claude" && step.model) {
      const std::string lowered = base::to_lower(*step.model);
      const std::string_view family = lowered.find("haiku") != std::string::npos    ? "haiku"
                                      : lowered.find("sonnet") != std::string::npos ? "sonnet"
                                                                                    : "opus";
      model_phrase = fmt::format(" on the {} model (the Agent tool with model \"{}\")", step.label.value_or(*step.model),
                                 family);
    }
    first.part = fmt::format("{}, then have this done by a helper and check it: {}", first.part, step.part);
    first.helper = fmt::format(
        "Use a helper for the next part: after your own part, give “{}” to a subagent{}, then check its result "
        "yourself before you hand over.",
        step.part, model_phrase);
  }
  return out;
}

std::string new_chat_project_question(const std::vector<std::string>& names) {
  if (names.size() == 1) return "is it for " + names.front() + "? Ask the user which project.";
  if (names.empty()) return "which project?";
  return fmt::format("which project: {}? Ask the user.", fmt::join(names, " or "));
}

void run_chain_tool(const VoiceToolParts& parts, VoiceContext context, std::string id, Json args) {
  spawn_tool_job(parts, context, id, kChainTool, [parts, context, id, args = std::move(args)] {
    answer_voice_tool(parts.answers, context, id, kChainTool, chain_tool_answer(parts, context, args));
  });
}

void run_stop_tool(const VoiceToolParts& parts, VoiceContext context, std::string id, Json args) {
  const bool one_voice = !context.sid && backend::voice_mega_on(parts.answers.data);
  if (!parts.start_stop.stop || (one_voice && !parts.routing)) {
    answer_voice_tool(parts.answers, context, id, kStopTool, tool_error_answer("Lumo can't stop agents by voice here."));
    return;
  }
  if (one_voice) {
    spawn_tool_job(parts, context, id, kStopTool, [parts, context, id, args = std::move(args)] {
      answer_voice_tool(parts.answers, context, id, kStopTool, one_voice_stop(parts, context, args));
    });
    return;
  }
  turn::spawn_stop_turn(parts.runtime, *parts.start_stop.stop, context.folder, context.sid,
                        [answers = parts.answers, context, id](Json report) {
                          answer_voice_tool(answers, context, id, kStopTool, std::move(report));
                        });
}

void run_new_workspace_tool(const VoiceToolParts& parts, VoiceContext context, std::string id, Json args) {
  std::string task(base::trim(base::string_or_empty(args, "task")));
  const bool one_voice = !context.sid && backend::voice_mega_on(parts.answers.data);
  spawn_tool_job(parts, context, id, kNewWorkspaceTool, [parts, context, id, task = std::move(task), one_voice]() mutable {
    if (one_voice)
      choose_project_and_open(parts, context, id, std::move(task));
    else
      open_new_chat(parts, context, id, context.folder, std::move(task), false);
  });
}

}  // namespace lumo::voice::live

/*
 * Builds the tool declarations for the live model from constant texts and a few small schema
 * builders. voice_tool_declaration finds the branch for a name, object_schema assembles the
 * parameters from param_schema pieces, and catalogue_entry wraps them with name and description.
 * Every call builds a fresh value, so there is no shared state and callers may change what they
 * get. The name check reads a separate table, so a new tool needs both a branch and an entry in
 * kNames.
 */
#include "voice/live/ToolCatalogue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <initializer_list>
#include <string>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

// The descriptions go to the model word for word: their dashes, arrows, quotes and backticks are
// part of what it is told.
constexpr std::string_view kSendClaude =
    "Delegate a task to Claude, the agent with a real terminal on the user's project. Call whenever "
    "the user wants anything built, changed, fixed, run/executed, tested, installed, explained, or "
    "investigated. Claude does the work; its result returns for you to relay.";
// Goes with send_claude's one declared parameter, which is also required.
constexpr std::string_view kInstruction =
    "A faithful restatement of what the USER actually asked for, translated to English. Capture ONLY "
    "their request — do NOT invent or add commands, file names, ports, flags, or steps, and do NOT "
    "decide HOW to do it (Claude decides that). Example: if the user said 'look at the project in "
    "detail', the instruction is 'Look at the project in detail' — never a made-up command list.";
constexpr std::string_view kReadTasks =
    "Read the tasks Claude maintains for this project (ongoing + completed, with status). Use to "
    "answer status/progress questions.";
constexpr std::string_view kScreenshot =
    "Capture the user's screen so you can see it. Use when the user refers to something on their "
    "screen ('this', 'here', 'what is wrong with this').";
// The text refers to `task`, send_claude and switch_harness by name. Renaming the parameter or one
// of the tools means changing these words too, as nothing ties them to the schema.
constexpr std::string_view kSwitchHarness =
    "Continue the current work with a different coding agent (same workspace, with a handoff of the "
    "conversation), OR change this chat's model or effort level. Call when the user asks to switch "
    "to / use / continue in Codex, Antigravity, OpenCode, Cursor, pi or Claude — AND whenever they "
    "ask for a model or an effort level, even without naming an agent ('use Sonnet', 'think harder', "
    "'low effort', 'continue in Codex with 6 Luna, high effort'). Lumo decides: this chat's own "
    "agent → the change is made in this chat; another agent → a new chat with a handoff. Never say "
    "it is done before Lumo answers. If they also said what the agent should do next, pass it as "
    "`task`: Lumo sends it — do not call send_claude for it afterwards. If Lumo answers that the "
    "model is unclear, not there, or the agent isn't ready, tell the user exactly that and ask; then "
    "call switch_harness again with their answer.";
// The agent names are given in words, not as an enum, so the schema itself accepts any string.
// kStepAgent repeats the same list for chain steps; the two have to be changed together.
constexpr std::string_view kHarnessParam =
    "The agent the user NAMED — one of: claude, codex, gemini (= Antigravity), opencode, cursor, pi. "
    "When they named none (only a model or an effort level), THIS chat's agent.";
// Asks for the user's wording rather than a model id, so the value is free text that still has to
// be matched to a model.
constexpr std::string_view kModelParam =
    "The model the user named for it, in their own words ('GPT 6 Luna', 'opus', 'the 1M one'). Leave "
    "out when they named none — Lumo then uses their default.";
// Free text like the model: 'think harder' is as valid here as 'high', so the value can't be
// compared with a fixed set of levels.
constexpr std::string_view kEffortParam =
    "The effort / reasoning level the user asked for, in their own words ('high', 'think harder', "
    "'max'). Leave out when they asked for none.";
// The parameter is not in switch_harness's required list, which is what lets the model leave it
// out for a plain switch.
constexpr std::string_view kSwitchTaskParam =
    "What the user wants the new agent to do next, in their words. Leave out when they only asked to "
    "switch.";
// Like switch_harness, this promises that a passed `task` is sent on without a send_claude call.
// If that stopped being so, the model would still hold back its own call and the work would not be
// handed over.
constexpr std::string_view kNewWorkspace =
    "Start a NEW SESSION (chat) in this project. Call whenever the user asks to start a new "
    "session/chat, to branch, fork, or try something separately. On a git project it also gets its "
    "own worktree + branch; on a project that isn't a git repository the session simply shares the "
    "folder — either way a new session IS created, so never tell the user this cannot be done. If "
    "the user already described work for it, pass it as `task`: Lumo then sends that work to the new "
    "session's agent right away (with this conversation) — do not call send_claude for it afterwards.";
constexpr std::string_view kNewWorkspaceTask =
    "The work the user wants done in the new session, in their words. Leave out when they only asked "
    "for a new chat.";
constexpr std::string_view kListSessions =
    "List this project's sessions (title, agent, workspace, status). Use when the user asks what "
    "sessions or work exist.";
constexpr std::string_view kStopAgent =
    "Stop the coding agent's current turn immediately. Call when the user says stop, cancel, abort, "
    "or wait — never ask for confirmation first.";
constexpr std::string_view kAnswerAsk =
    "The user answered a question the coding agent is waiting on (you were told the question and its "
    "options). Pass what they said — an option, 'yes'/'no', 'the second one', or free text. Never "
    "answer on the user's behalf.";
constexpr std::string_view kAnswerParam = "The user's reply, as spoken";
// The three outcomes described here are the enum values approve, cancel and edit in the
// declaration. An approve may carry text too, and then the text is the request to send, not the
// one shown before.
constexpr std::string_view kAnswerReview =
    "The Review window is open (you were told the request in it) and the user decided: approve / "
    "send it, cancel / never mind, or a change to the request. For a change pass the WHOLE revised "
    "request as text (decision edit shows it; approve with text sends the revision). Never decide "
    "for them.";
constexpr std::string_view kReviewText = "The full revised request (edit, or approve with a change)";
constexpr std::string_view kListTargets =
    "The sessions you can route to: ACTIVE (can be talked to now, with what each is about and its "
    "id), RECENT (closed, reopenable) and the projects. Call before routing anywhere other than the "
    "current session, or when the user asks what's going on.";
// The words route, ask and none tell the model how to read the tool's result, so they must stay
// the same as the decisions that result carries.
constexpr std::string_view kFindTarget =
    "Resolve the user's words to ONE session: returns decision route (use send_claude with that "
    "target id, and say its name), ask (ask the user which of the candidates), or none (stay on the "
    "current session). Binding.";
// Asks for the naming part only, so that the words of the task don't take part in the search. In
// "tell deneb to run the tests" that part is "deneb".
constexpr std::string_view kTargetQuery =
    "Only the part of what the user said that names or describes WHICH session — a name ('deneb', "
    "'testrepo pollux') or what it's about ('the python list one') — not the task itself. Keep their "
    "words and language. Pass the whole sentence only if you can't tell which part that is.";
constexpr std::string_view kStartFrom =
    "Start a NEW session from a GitHub issue or pull request (from find_target's start / ask_start "
    "result or list_targets' OPEN ON GITHUB list) — a workspace on the PR's branch or a fresh branch "
    "for the issue, the agent reads it and begins. Only after the user has confirmed which one.";
// Given in words and without an enum, unlike the decision of answer_review, so the schema doesn't
// limit the value to these two.
constexpr std::string_view kKindParam = "pr | issue";
constexpr std::string_view kSwitchSession =
    "Make a session current ('switch to deneb', 'talk to the vega one', 'reopen the dictation one'). "
    "Pass the user's words or a target id from find_target / list_targets.";
constexpr std::string_view kSwitchVoice =
    "The user wants to talk to another session ('talk to deneb', 'switch to the vega one'). Pass "
    "their words; the mic moves to that session's own voice.";
// Describes a two-step exchange: the steps are first said back, and only a yes leads to a call
// with confirmed=true. It also draws the line to switch_harness, whose text covers a single change
// of agent, so the two descriptions should be changed with each other in mind.
constexpr std::string_view kChain =
    "Run a CHAINED task: 2 or 3 steps one after another, each by its own coding agent (and model), "
    "each starting by itself when the step before is done — 'plan it with Opus, then let Codex build "
    "it', 'build it with Codex, then have Claude review it', 'Codex builds the API, then Claude "
    "builds the UI'. Use this, NOT switch_harness, when the user names several steps in order. FIRST "
    "say the steps back in one sentence and ask whether to start; call with confirmed=true only "
    "after they say yes. When two steps in a row use the same agent, ask whether that agent should "
    "use helpers (its own subagents, in one chat) or run them as separate steps, and pass "
    "same_agent. Mark a step that only plans with plan=true.";
constexpr std::string_view kChainJob = "The whole job, in the user's words.";
// The count is stated in words only; the array schema carries no length limits.
constexpr std::string_view kChainSteps = "2 or 3 steps, in order.";
constexpr std::string_view kStepAgent = "One of: claude, codex, gemini (= Antigravity), opencode, cursor, pi";
constexpr std::string_view kStepModel =
    "The model the user named for this step, in their words. Leave out when none.";
constexpr std::string_view kStepEffort =
    "The effort level the user named for this step. Leave out when none.";
constexpr std::string_view kStepPart =
    "This step's part of the job ('plan it', 'build it to the plan', 'review the build').";
constexpr std::string_view kStepPlan = "true when this step only plans (no code).";
constexpr std::string_view kChainConfirmed = "true only after the user said yes to the steps said back.";
// The allowed values, helpers and steps, are in the enum of the declaration. They answer the
// question kChain tells the model to ask when neighbouring steps share an agent.
constexpr std::string_view kChainSameAgent =
    "Only when two steps in a row use the same agent: what the user chose.";
// Explains the same four words that chain_control's enum lists; a new action needs both places.
constexpr std::string_view kChainControl =
    "The user's word on a running chained task: continue (go on to the next step after a pause), "
    "hand_over (the waiting step is done — move on), cancel (stop the chain), status (where it is).";
// Sets an order between tools: find_name runs first and its result goes into send_claude's
// instruction. An empty result is a normal outcome, for which the model is told to keep the user's
// words.
constexpr std::string_view kFindName =
    "Resolve something the user said to the exact file, function, class or type name in this project "
    "(speech mangles names: 'count dot pie' → count.py, 'fetch users handler' → fetchUsersHandler). "
    "Call it BEFORE send_claude whenever the request mentions a file, function, class, or anything "
    "that sounds like code, then use the exact name returned. Empty result = no such name; keep the "
    "user's words.";
constexpr std::string_view kFindNameQuery = "The name as the user said it";
// One of two opposite rules for the same target argument; send_target_description picks which one
// applies.
constexpr std::string_view kTargetOptional =
    "OPTIONAL — leave it out: Lumo picks the chat from the user's own words and tells you where it "
    "went. Give it only when Lumo asked the user which chat and they chose one (that chat's id or "
    "name).";
constexpr std::string_view kTargetRequired =
    "REQUIRED — the session id this goes to: from find_target (decision route, or its `current` for "
    "none) or list_targets. For the current session give ITS id (CURRENT in list_targets) — never "
    "leave it out.";

// One parameter schema: its keys in the declaration format's order (type, enum, description,
// items, properties, required), each only where it has one.
Json param_schema(std::string_view type, std::string_view description = {},
                  std::initializer_list<std::string_view> values = {}) {
  Json out = Json::object();
  out["type"] = std::string(type);
  // With no values the key is left out, not written as an empty list. The decision of
  // answer_review, which has values but no description, becomes
  // {"type":"STRING","enum":["approve","cancel","edit"]}.
  if (values.size() != 0) {
    Json list = Json::array();
    for (std::string_view value : values)
      list.push_back(std::string(value));
    out["enum"] = std::move(list);
  }
  if (!description.empty()) out["description"] = std::string(description);
  return out;
}

// One named property for object_schema. The name is only a view, so its characters must live until
// that call has copied them; the callers here pass literals.
struct CatalogueParam {
  std::string_view name;
  Json schema;
};

// `properties` is written even when empty, while `required` is left out: object_schema({}, {})
// gives {"type":"OBJECT","properties":{}}. The required names are not checked against the
// parameters, so a misspelt one would end up in the declaration unnoticed.
Json object_schema(std::initializer_list<CatalogueParam> params,
                   std::initializer_list<std::string_view> required) {
  Json out = Json::object();
  out["type"] = "OBJECT";
  Json properties = Json::object();
  // Properties appear in the order they are listed. The schemas are copied because the elements of
  // an initializer_list are const and can't be moved from.
  for (const CatalogueParam& param : params)
    properties[std::string(param.name)] = param.schema;
  out["properties"] = std::move(properties);
  if (required.size() != 0) {
    Json list = Json::array();
    for (std::string_view name : required)
      list.push_back(std::string(name));
    out["required"] = std::move(list);
  }
  return out;
}

Json catalogue_entry(std::string_view name, std::string_view description, Json parameters) {
  Json out = Json::object();
  out["name"] = std::string(name);
  out["description"] = std::string(description);
  out["parameters"] = std::move(parameters);
  return out;
}

// Nests two schemas: the object for one step becomes the `items` of the array. Only agent and part
// are required, so a step may come without model, effort or plan, and whoever reads it needs a
// default for each.
Json chain_step_schema() {
  Json step = object_schema({{"agent", param_schema("STRING", kStepAgent)},
                             {"model", param_schema("STRING", kStepModel)},
                             {"effort", param_schema("STRING", kStepEffort)},
                             {"part", param_schema("STRING", kStepPart)},
                             {"plan", param_schema("BOOLEAN", kStepPlan)}},
                            {"agent", "part"});
  Json steps = param_schema("ARRAY", kChainSteps);
  steps["items"] = std::move(step);
  return steps;
}

// The size is written by hand. Too small a number doesn't compile, but too large a one leaves
// empty views at the end, and is_voice_tool_name would then accept an empty name.
constexpr std::array<std::string_view, 17> kNames = {
    "send_claude",    "read_tasks",   "screenshot",    "switch_harness", "new_workspace", "list_sessions",
    "stop_agent",     "answer_ask",   "answer_review", "list_targets",   "find_target",   "start_from",
    "switch_session", "switch_voice", "chain",         "chain_control",  "find_name"};

}  // namespace

bool is_voice_tool_name(std::string_view name) {
  // This name is accepted although it has no declaration here: voice_tool_declaration gives none
  // for it. A known name therefore doesn't guarantee a declaration, and callers have to check the
  // result.
  if (name == "chat_details") return true;
  for (std::string_view known : kNames)
    if (known == name) return true;
  return false;
}

// The view points to a constant, so it stays valid for the program's life.
std::string_view send_target_description(bool target_optional) {
  return target_optional ? kTargetOptional : kTargetRequired;
}

// Names are compared exactly, upper and lower case included. The optional and required parameters
// of a tool differ only in the second list passed to object_schema.
std::optional<Json> voice_tool_declaration(std::string_view name) {
  // No target parameter is declared here; its description comes separately from
  // send_target_description.
  if (name == "send_claude")
    return catalogue_entry(
        name, kSendClaude,
        object_schema({{"instruction", param_schema("STRING", kInstruction)}}, {"instruction"}));
  if (name == "read_tasks") return catalogue_entry(name, kReadTasks, object_schema({}, {}));
  if (name == "screenshot") return catalogue_entry(name, kScreenshot, object_schema({}, {}));
  if (name == "switch_harness")
    return catalogue_entry(name, kSwitchHarness,
                           object_schema({{"harness", param_schema("STRING", kHarnessParam)},
                                          {"model", param_schema("STRING", kModelParam)},
                                          {"effort", param_schema("STRING", kEffortParam)},
                                          {"task", param_schema("STRING", kSwitchTaskParam)}},
                                         {"harness"}));
  if (name == "new_workspace")
    return catalogue_entry(name, kNewWorkspace,
                           object_schema({{"task", param_schema("STRING", kNewWorkspaceTask)}}, {}));
  if (name == "list_sessions") return catalogue_entry(name, kListSessions, object_schema({}, {}));
  if (name == "stop_agent") return catalogue_entry(name, kStopAgent, object_schema({}, {}));
  if (name == "answer_ask")
    return catalogue_entry(name, kAnswerAsk,
                           object_schema({{"answer", param_schema("STRING", kAnswerParam)}}, {"answer"}));
  // `text` stays optional because a plain approve or a cancel has none. The schema can't say that
  // an edit needs it, so only the descriptions do.
  if (name == "answer_review")
    return catalogue_entry(
        name, kAnswerReview,
        object_schema({{"decision", param_schema("STRING", {}, {"approve", "cancel", "edit"})},
                       {"text", param_schema("STRING", kReviewText)}},
                      {"decision"}));
  if (name == "list_targets") return catalogue_entry(name, kListTargets, object_schema({}, {}));
  if (name == "find_target")
    return catalogue_entry(name, kFindTarget,
                           object_schema({{"query", param_schema("STRING", kTargetQuery)}}, {"query"}));
  // All three values are required, as together they name one issue or pull request. NUMBER also
  // admits fractions and negative values, so the reader of `number` has to deal with those.
  if (name == "start_from")
    return catalogue_entry(name, kStartFrom,
                           object_schema({{"project", param_schema("STRING")},
                                          {"kind", param_schema("STRING", kKindParam)},
                                          {"number", param_schema("NUMBER")}},
                                         {"project", "kind", "number"}));
  if (name == "switch_session")
    return catalogue_entry(name, kSwitchSession,
                           object_schema({{"target", param_schema("STRING")}}, {"target"}));
  if (name == "switch_voice")
    return catalogue_entry(name, kSwitchVoice,
                           object_schema({{"target", param_schema("STRING")}}, {"target"}));
  // `confirmed` is not required, so a call without it fits the schema and must not be taken for a
  // yes.
  if (name == "chain")
    return catalogue_entry(
        name, kChain,
        object_schema({{"job", param_schema("STRING", kChainJob)},
                       {"steps", chain_step_schema()},
                       {"confirmed", param_schema("BOOLEAN", kChainConfirmed)},
                       {"same_agent", param_schema("STRING", kChainSameAgent, {"helpers", "steps"})}},
                      {"job", "steps"}));
  if (name == "chain_control")
    return catalogue_entry(
        name, kChainControl,
        object_schema({{"action", param_schema("STRING", {}, {"continue", "hand_over", "cancel", "status"})}},
                      {"action"}));
  if (name == "find_name")
    return catalogue_entry(name, kFindName,
                           object_schema({{"query", param_schema("STRING", kFindNameQuery)}}, {"query"}));
  // Reached for unknown names and for chat_details alike, so none doesn't by itself mean that the
  // name is unknown.
  return std::nullopt;
}

}  // namespace lumo::voice::live

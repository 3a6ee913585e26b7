/*
 * Builds the JSON that opens a live voice socket and the text turns sent over it. The set-up
 * message is assembled from nested objects, with its tool list chosen by the kind of voice and the
 * current settings. A chat's own voice then passes the finished message through the upgrade, which
 * edits it in place, so the upgrade has to come after the build and before sending.
 */
#include "voice/live/ClientMessages.h"

#include "backend/VoiceModes.h"
#include "platform/DataFolder.h"
#include "voice/live/ToolDeclarations.h"

#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kNewWorkspaceText =
    "Start a NEW chat — in the project the user names, else the project on screen (Lumo picks it from the "
    "user's own words). Call whenever the user asks for a new session / chat, to branch, fork or try "
    "something separately. If they already described work for it, pass it as `task`: Lumo sends it to the "
    "new chat's agent right away — do not call send_claude for it afterwards. If Lumo asks which project, "
    "ask the user.";
// This text tells the model to repeat the call with `chat`, so that name must match the property
// adjust_for_mega declares for stop_agent.
constexpr std::string_view kStopAgentText =
    "Stop a coding agent's current turn immediately — never ask for confirmation first. Call when the user "
    "says stop, cancel, abort or wait. Lumo picks the chat from the user's own words (the chat they name or "
    "describe, else the only one working) and answers what it did — say only that. If Lumo asks which chat, "
    "ask the user, then call stop_agent again with their choice as `chat`.";
constexpr std::string_view kReadTasksText =
    "A chat's state (working / waiting on the user / idle), its tasks and its last headline. Call for "
    "status or progress questions; Lumo picks the chat from the user's own words (the chat they name, else "
    "the Talk chat or the one on screen).";
constexpr std::string_view kStopChatText =
    "ONLY when Lumo just asked which chat to stop: the chat the user chose. Leave out otherwise — Lumo "
    "picks the chat from the user's words.";
constexpr std::string_view kChatDetailsText =
    "The full card of one chat (Lumo's notes: what was done, numbers, files, decisions, what is open). "
    "Call before answering anything about a chat that the digest doesn't say.";

Json string_property(std::string_view description) {
  Json property = Json::object();
  property["type"] = "STRING";
  property["description"] = description;
  return property;
}

// The one-voice mode's own words for the tools that pick their chat from the user's words, and
// the chat card tool it alone has.
void adjust_for_mega(Json& tools) {
  // Tools of an unexpected shape are left entirely unchanged, which also means that chat_details
  // is not added.
  if (!tools.is_array() || tools.empty() || !tools[0].is_object()) return;
  auto declarations = tools[0].find("functionDeclarations");
  if (declarations == tools[0].end() || !declarations->is_array()) return;
  for (Json& declaration : *declarations) {
    if (!declaration.is_object()) continue;
    auto name = declaration.find("name");
    if (name == declaration.end() || !name->is_string()) continue;
    const std::string& tool = name->get_ref<const std::string&>();
    if (tool == "new_workspace") declaration["description"] = kNewWorkspaceText;
    if (tool == "read_tasks") declaration["description"] = kReadTasksText;
    if (tool == "stop_agent") {
      declaration["description"] = kStopAgentText;
      // Replaces the tool's whole parameter object, so nothing declared there before remains.
      // "chat" is not listed as required, since the model should normally leave it out.
      Json parameters = Json::object();
      parameters["type"] = "OBJECT";
      parameters["properties"] = Json::object();
      parameters["properties"]["chat"] = string_property(kStopChatText);
      declaration["parameters"] = std::move(parameters);
    }
  }
  Json details = Json::object();
  details["name"] = "chat_details";
  details["description"] = kChatDetailsText;
  Json parameters = Json::object();
  parameters["type"] = "OBJECT";
  parameters["properties"] = Json::object();
  parameters["properties"]["chat"] = string_property("The chat's name (workspace), e.g. alioth");
  // Unlike stop_agent, this tool can't work without a name, so the argument is required.
  parameters["required"] = Json::array({"chat"});
  details["parameters"] = std::move(parameters);
  // Appended after the loop, because growing the array while iterating over it would invalidate
  // the loop's iterators.
  declarations->push_back(std::move(details));
}

// Picks one of three tool sets. A single-chat voice reads neither setting here. A cross-chat voice
// passes the super-plus setting on, unless the mega setting is on: then that flag is true whatever
// its own setting says, and the descriptions are adjusted afterwards.
Json setup_tools(bool cross_chat, const platform::DataFolder& data) {
  if (!cross_chat) return voice_function_declarations(data, false, false);
  const bool mega = backend::voice_mega_on(data);
  if (!mega) return voice_function_declarations(data, true, backend::voice_super_plus_on(data));
  Json tools = voice_function_declarations(data, true, true);
  adjust_for_mega(tools);
  return tools;
}

}  // namespace

Json live_setup_message(std::string_view system_instruction, std::string_view voice_name, bool cross_chat,
                        std::string_view modality, Json resumption, const std::vector<std::string>& language_codes,
                        const platform::DataFolder& data) {
  Json setup = Json::object();
  setup["model"] = kLiveModel;

  Json generation = Json::object();
  // The modality goes in as a list of one, since the field takes an array.
  generation["responseModalities"] = Json::array({modality});
  Json prebuilt = Json::object();
  prebuilt["voiceName"] = voice_name;
  Json voice_config = Json::object();
  voice_config["prebuiltVoiceConfig"] = std::move(prebuilt);
  Json speech = Json::object();
  speech["voiceConfig"] = std::move(voice_config);
  generation["speechConfig"] = std::move(speech);
  setup["generationConfig"] = std::move(generation);

  Json part = Json::object();
  part["text"] = system_instruction;
  Json instruction = Json::object();
  instruction["parts"] = Json::array({std::move(part)});
  setup["systemInstruction"] = std::move(instruction);

  setup["tools"] = setup_tools(cross_chat, data);

  Json input = Json::object();
  // With no codes the key is left out rather than sent as an empty list; the transcription object
  // itself is still sent.
  if (!language_codes.empty()) input["languageCodes"] = language_codes;
  setup["inputAudioTranscription"] = std::move(input);
  // The empty object is enough to ask for a transcript of the spoken output; leaving the key out
  // would turn it off.
  setup["outputAudioTranscription"] = Json::object();

  Json detection = Json::object();
  // With automatic detection off, the server doesn't find the start and end of speech itself, so
  // the client has to mark both.
  detection["disabled"] = true;
  Json realtime = Json::object();
  realtime["automaticActivityDetection"] = std::move(detection);
  setup["realtimeInputConfig"] = std::move(realtime);
  setup["sessionResumption"] = std::move(resumption);

  Json message = Json::object();
  message["setup"] = std::move(setup);
  return message;
}

// Expects the full message with its "setup" key, not the inner object. Without that key, or if it
// isn't an object, the message stays as it was.
void upgrade_setup_to_live_38(Json& message) {
  auto setup = message.find("setup");
  if (setup == message.end() || !setup->is_object()) return;
  (*setup)["model"] = kLiveModel38;
  auto tools = setup->find("tools");
  // The tool list is moved out, rewritten and assigned back to the same place, so its position
  // among the keys is kept.
  if (tools != setup->end()) *tools = set_declarations_behavior(std::move(*tools), "BLOCKING");
}

std::optional<Json> context_turns_message(const std::vector<std::pair<std::string, std::string>>& turns,
                                          bool turn_complete) {
  // No turns means no message at all, even if turn_complete is true, so the caller must check
  // before sending.
  if (turns.empty()) return std::nullopt;
  Json list = Json::array();
  // The order of the pairs becomes the order of the conversation. Each pair makes one turn with a
  // single part: ("user", "hi") gives a turn with role "user" and one part holding "hi".
  for (const auto& [role, text] : turns) {
    Json part = Json::object();
    part["text"] = text;
    Json turn = Json::object();
    turn["role"] = role;
    turn["parts"] = Json::array({std::move(part)});
    list.push_back(std::move(turn));
  }
  Json content = Json::object();
  content["turns"] = std::move(list);
  // True tells the model that the input is complete and it may answer; false adds the turns as
  // context while more may follow.
  content["turnComplete"] = turn_complete;
  Json message = Json::object();
  message["clientContent"] = std::move(content);
  return message;
}

}  // namespace lumo::voice::live

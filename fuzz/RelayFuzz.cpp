// The relay's server messages on a voice's live connection, one frame a line, read as the
// connection reads them (parse_live_server_message) into a chat's voice or the cross-chat voice
// (the last byte picks, and whether the speaker could be opened); the tool calls' arguments then
// go through what the dispatcher and the send check read them with.
// Where a frame is one JSON object to a full parser (within the reader's nesting), the reader must
// take it, and what it makes of the frame must be what the parser's value says: the relay's own
// member alone, a goAway alone, the usage, the resumption handle, and every function call in order
// with its id, name and arguments, less those whose id came already. The reader must refuse what
// the parser refuses. A call's key for the repeat guard must not depend on the order of members.
#include "FuzzKit.h"
#include "backend/AnalyticsQueue.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "voice/logs/VoiceDiagnostics.h"
#include "voice/audio/ReplyAudio.h"
#include "voice/audio/SpeakerStats.h"
#include "voice/tools/SendCheckRules.h"
#include "voice/live/ConversationRecords.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/ServerMessages.h"
#include "voice/live/ToolCallStarts.h"
#include "voice/live/ToolArgs.h"
#include "voice/live/VoiceContext.h"
#include "voice/live/detail/ServerFrame.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <optional>

using namespace lumo;
using Json = nlohmann::ordered_json;
namespace live = voice::live;

namespace {

// The same value with every object's members in the reverse order, at every depth.
Json reversed_members(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto item = value.rbegin(); item != value.rend(); ++item) out[item.key()] = reversed_members(item.value());
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(reversed_members(item));
    return out;
  }
  return value;
}

void check_args(const std::string& name, const Json& args) {
  FUZZ_CHECK(args.is_object(), "a call's arguments that are not an object: " + fuzz::dump(args));
  const Json canonical = live::canonical_json(args);
  FUZZ_CHECK(live::canonical_json(canonical) == canonical, "the canonical arguments change when made canonical again");
  const std::string key = live::voice_call_key(name, args);
  FUZZ_CHECK(live::voice_call_key(name, reversed_members(args)) == key,
             "the repeat guard's key depends on the order of the members: " + key);
  FUZZ_CHECK(live::tool_call_is_send(name, args) == live::tool_call_is_send(name, canonical),
             "a send told apart by the order of members");
  for (auto item = args.begin(); item != args.end(); ++item) {
    const std::uint64_t number = live::number_arg(args, item.key());
    if (!item->is_number()) FUZZ_CHECK(number == 0, "a number read from a value that is no number");
    if (item->is_number_unsigned()) FUZZ_CHECK(number == item->get<std::uint64_t>(), "a whole number read wrong");
  }
  if (auto note = voice::delivery::send_check_action_note(name, args))
    FUZZ_CHECK(base::is_valid_utf8(*note), "a send check note that is not UTF-8");
}

// What the frame is to the voice, as a full parse of it says.
struct Expected {
  std::optional<Json> backend;
  std::optional<std::uint64_t> go_away_ms;
  std::optional<Json> usage;
  std::optional<std::string> handle;
  bool tool_call = false;
  struct Call {
    std::string id, name;
    Json args;
  };
  std::vector<Call> calls;
};

std::string string_or_empty(const Json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Expected expect(const Json& frame) {
  Expected out;
  if (auto lumo = frame.find("lumo"); lumo != frame.end()) {
    out.backend = *lumo;
    return out;
  }
  if (auto update = frame.find("sessionResumptionUpdate"); update != frame.end() && update->is_object()) {
    if (auto handle = update->find("newHandle"); handle != update->end() && handle->is_string())
      out.handle = handle->get<std::string>();
  }
  if (auto go_away = frame.find("goAway"); go_away != frame.end() && go_away->is_object()) {
    std::optional<std::string> left;
    if (auto time_left = go_away->find("timeLeft"); time_left != go_away->end() && time_left->is_string())
      left = time_left->get<std::string>();
    out.go_away_ms = live::go_away_time_left_ms(left);
    return out;
  }
  if (auto usage = frame.find("usageMetadata"); usage != frame.end()) out.usage = *usage;
  if (auto tool = frame.find("toolCall"); tool != frame.end() && tool->is_object()) {
    out.tool_call = true;
    if (auto calls = tool->find("functionCalls"); calls != tool->end() && calls->is_array()) {
      for (const Json& call : *calls) {
        if (!call.is_object()) continue;
        auto args = call.find("args");
        out.calls.push_back({string_or_empty(call, "id"), string_or_empty(call, "name"),
                             args != call.end() && args->is_object() ? *args : Json::object()});
      }
    }
  }
  return out;
}

// Whether a value holds an object with a member given twice (a parser keeps the last; so does the
// reader, but a check that compares values can't tell which one it kept).
bool has_repeated_members(std::string_view text) {
  struct Sax : nlohmann::json_sax<Json> {
    std::vector<std::vector<std::string>> open;
    bool repeated = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      open.emplace_back();
      return true;
    }
    bool key(string_t& key) override {
      auto& keys = open.back();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) repeated = true;
      keys.push_back(key);
      return true;
    }
    bool end_object() override {
      open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override {
      open.emplace_back();
      return true;
    }
    bool end_array() override {
      open.pop_back();
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } sax;
  Json::sax_parse(text.begin(), text.end(), &sax);
  return sax.repeated;
}

struct Voice {
  explicit Voice(bool chat_voice) {
    const std::string key = chat_voice ? std::string("sid-1") : std::string(live::kRouterKey);
    std::optional<std::string> sid;
    if (chat_voice) sid = "sid-1";
    std::filesystem::create_directories(home / "p");
    context = live::VoiceContext{
        key, (home / "p").string(), "Puck", sid,
        std::make_shared<live::VoiceCells>(replies, route, std::make_shared<std::atomic<std::uint64_t>>(0),
                                           std::make_shared<std::atomic<bool>>(false))};
  }

  std::filesystem::path home = fuzz::Scratch::fresh("home");
  fuzz::StepClock clock;
  fuzz::SilentLogger log;
  platform::DataFolder data{home, clock, log};
  voice::VoiceDiagnostics diag{data};
  backend::NoAnalyticsSender sender;
  backend::AnalyticsQueue analytics{data, sender};
  voice::audio::ReplyAudio replies;
  voice::audio::PlaybackStats playback;
  std::atomic<bool> speaker_failed{false};
  live::ToolCallStarts starts;
  live::VoiceActivityFlags flags;
  live::MicRoute route{flags, [](voice::audio::TurnStats, std::string_view, std::uint8_t) {}};
  live::VoiceContext context;
  // The send check's notes go nowhere.
  struct NoSendCheckNotes final : live::SendCheckNotes {
    void send_check_note(std::string_view, std::string_view, std::string_view) override {}
  } send_check;
  live::RecordParts record_parts{
      .clock = clock,
      .diag = diag,
      .data = data,
      .send_check = send_check,
  };
  live::LiveReadParts parts{record_parts, log, analytics, playback, speaker_failed, starts};
  std::string user_words;
  std::string reply_words;
  // The ids of the calls handed on, as many as the voice remembers.
  std::deque<std::string> recent_ids;
};

void read_frame(Voice& voice, std::string_view frame) {
  const bool parsed = fuzz::strict_accepts(frame) && fuzz::nesting_depth(frame) <= base::kMaxJsonDepth;
  const bool read = live::detail::read_server_frame(frame).has_value();
  if (parsed) {
    const Json value = Json::parse(frame);
    FUZZ_CHECK(read == value.is_object(), "the reader and a parser disagree on whether the frame is an object");
  } else if (fuzz::nesting_depth(frame) <= base::kMaxJsonDepth) {
    FUZZ_CHECK(!read, "the reader took a frame that is not JSON");
  }

  const std::vector<std::string> known_before(voice.recent_ids.begin(), voice.recent_ids.end());
  const live::LiveEvents events =
      live::parse_live_server_message(voice.parts, voice.context, frame, voice.user_words, voice.reply_words);

  std::vector<const live::LiveEvent::ToolCall*> calls;
  for (const live::LiveEvent& event : events) {
    if (const auto* call = std::get_if<live::LiveEvent::ToolCall>(&event.kind)) {
      calls.push_back(call);
      check_args(call->name, call->args.get());
      FUZZ_CHECK(std::find(voice.recent_ids.begin(), voice.recent_ids.end(), call->id) == voice.recent_ids.end(),
                 "a call handed on twice: " + call->id);
      voice.recent_ids.push_back(call->id);
      if (voice.recent_ids.size() > live::kMaxToolCallRecords) voice.recent_ids.pop_front();
    }
  }
  {
    std::lock_guard lock(voice.replies.lock);
    FUZZ_CHECK(voice.replies.samples.size() <= live::kMaxQueuedReplySamples, "more reply audio queued than kept");
  }

  if (!read || !parsed || fuzz::nesting_depth(frame) > fuzz::kCheckDepth || has_repeated_members(frame)) return;
  const Expected want = expect(Json::parse(frame));
  if (want.backend) {
    FUZZ_CHECK(events.size() == 1, "the relay's own message and more");
    const auto* backend = std::get_if<live::LiveEvent::Backend>(&events[0].kind);
    FUZZ_CHECK(backend && backend->value.get() == *want.backend, "the relay's own message read wrong");
    return;
  }
  if (want.handle) {
    std::lock_guard lock(voice.context.link().resume_handle.lock);
    FUZZ_CHECK(voice.context.link().resume_handle.value == *want.handle, "the resumption handle read wrong");
  }
  if (want.go_away_ms) {
    FUZZ_CHECK(events.size() == 1, "a goAway and more");
    const auto* go_away = std::get_if<live::LiveEvent::GoAway>(&events[0].kind);
    FUZZ_CHECK(go_away && go_away->time_left_ms == *want.go_away_ms, "a goAway's time read wrong");
    return;
  }
  if (want.usage) {
    FUZZ_CHECK(!events.empty(), "usage without a report");
    const auto* usage = std::get_if<live::LiveEvent::UsageReport>(&events[0].kind);
    FUZZ_CHECK(usage && usage->usage.get() == *want.usage, "the usage read wrong");
  }
  // The calls the voice hands on: those with an id (a text) that it has not seen, each id once; a
  // call without one is refused where it stands.
  std::vector<std::string> seen = known_before;
  std::size_t at = 0;
  std::size_t refused = 0;
  for (const Expected::Call& call : want.calls) {
    if (call.id.empty()) {
      ++refused;
      continue;
    }
    if (std::find(seen.begin(), seen.end(), call.id) != seen.end()) continue;
    seen.push_back(call.id);
    if (seen.size() > live::kMaxToolCallRecords) seen.erase(seen.begin());
    FUZZ_CHECK(at < calls.size(), "a function call was not handed on: " + call.id);
    FUZZ_CHECK(calls[at]->id == call.id && calls[at]->name == call.name && calls[at]->args.get() == call.args,
               "a function call read wrong: " + call.id + " " + call.name + " " + fuzz::dump(call.args) + " as " +
                   calls[at]->id + " " + calls[at]->name + " " + calls[at]->args.dump());
    ++at;
  }
  FUZZ_CHECK(at == calls.size(), "a function call handed on that the frame doesn't hold");
  std::size_t answered = 0;
  for (const live::LiveEvent& event : events)
    if (const auto* again = std::get_if<live::LiveEvent::ToolAnswerAgain>(&event.kind);
        again && again->id.empty())
      ++answered;
  FUZZ_CHECK(answered == refused, "a call without an id left unanswered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const bool chat_voice = provider.ConsumeBool();
  const bool speaker_failed = provider.ConsumeBool();
  const std::string bytes = provider.ConsumeRemainingBytesAsString();

  Voice voice(chat_voice);
  voice.speaker_failed = speaker_failed;
  for (std::string_view frame : fuzz::split_lines(bytes)) read_frame(voice, frame);
  return 0;
}

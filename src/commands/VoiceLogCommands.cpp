/*
 * Registers four commands that answer the page in JSON about the stored voice log and the voice
 * use totals. Arguments are decoded before the log is read, so one that can't be decoded ends the
 * call with its error. All four run on the blocking pool and find their files through the
 * context's data folder. Only the clearing command changes anything, and it also broadcasts an
 * event.
 */
#include "commands/VoiceLogCommands.h"

#include "base/JsonTree.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "store/EventSink.h"
#include "store/Services.h"
#include "voice/logs/VoiceLogRead.h"
#include "voice/logs/VoicePaceFile.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace lumo::commands {

namespace {

using Json = nlohmann::ordered_json;
// Used only when the page sends no n; a given n is passed on as it is, 0 included.
constexpr std::uint64_t kPageSize = 100;

}  // namespace

void add_voice_log_commands(CommandRegistry& registry) {
  registry.add_sync(
      "voice_log_page",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto before = TRY(args.optional<std::string>("before"));
        auto after = TRY(args.optional<std::string>("after"));
        auto around = TRY(args.optional<std::string>("around"));
        auto from_ts = TRY(args.optional<std::uint64_t>("fromTs"));
        auto n = TRY(args.optional<std::uint64_t>("n"));
        const auto request = voice::VoiceLogRequest::first_of(before, after, around, from_ts);
        return JsonText{
            base::compact_json(voice::page_voice_log(context.data, request, n.value_or(kPageSize)))};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "voice_log_days",
      [](CommandContext& context, const Args& args) -> Result<JsonText> {
        auto offset = TRY(args.optional<std::int64_t>("offsetMin"));
        // A missing offset counts as 0 minutes. The number is signed, as time zones lie on both
        // sides of UTC.
        return JsonText{base::compact_json(Json(voice::voice_log_days(context.data, offset.value_or(0))))};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "voice_log_clear",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        voice::clear_voice_log(context.data);
        // Sent after the clearing, so a listener that reads the log again on this event doesn't
        // get the old entries.
        context.store.events.broadcast("lumo://voice-log-cleared", "null");
        return JsonText{"null"};
      },
      SyncThread::BlockingPool);

  registry.add_sync(
      "voice_pace",
      [](CommandContext& context, const Args&) -> Result<JsonText> {
        const records::VoicePaceTotals totals = voice::voice_pace(context.data);
        Json result = Json::object();
        result["talk_credits"] = totals.talk_credits;
        // Whole seconds read as whole numbers.
        result["talk_s"] = static_cast<std::int64_t>(totals.talk_s);
        // The cast cuts a fraction off and doesn't round: 59.9 would give 59.
        result["open_s"] = static_cast<std::int64_t>(totals.open_s);
        result["days"] = totals.days;
        return JsonText{base::compact_json(result)};
      },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands

/*
 * Registers the commands that read a transcript and those that append to it. The reads take their
 * arguments first and return a job that owns the moved strings and reaches the context by
 * reference, so a bad argument fails before there is a job. The two appending commands share one
 * helper and differ only in the entry's kind.
 */
#include "commands/ChatTranscriptCommands.h"

#include "base/JsonTree.h"
#include "commands/ChatCommands.h"
#include "commands/CommandRegistry.h"
#include "platform/DataFolder.h"
#include "records/TranscriptPage.h"
#include "store/Transcript.h"
#include "store/TranscriptPages.h"
#include "turn/ChatOperations.h"

#include <nlohmann/json.hpp>

namespace lumo::commands {

namespace {

// Copies the rows into one array in their given order; no rows give an empty array, not null.
JsonText rows_reply(const std::vector<nlohmann::ordered_json>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& row : rows) list.push_back(row);
  return JsonText{base::compact_json(list)};
}

// Appends one entry of `kind` to the chat's transcript, without touching its record.
Result<JsonText> append_entry(CommandContext& context, const Args& args, std::string_view kind) {
  auto folder = TRY(args.get<std::string>("folder"));
  auto sid = TRY(args.get<std::string>("sid"));
  auto text = TRY(args.get<std::string>("text"));
  // Checked before the write, so a refused id leaves the transcript untouched.
  TRY(turn::check_chat_id(sid));
  // A list of pairs that start with a string becomes an object, here {"kind":"note","text":"hi"}
  // for a note "hi"; the ordered type keeps the kind first.
  nlohmann::ordered_json entry = {{"kind", kind}, {"text", std::move(text)}};
  if (!store::append_transcript_line(context.data, folder, sid, std::move(entry)))
    return Error("the chat's transcript couldn't be written");
  return JsonText::null();
}

}  // namespace

void add_chat_transcript_commands(CommandRegistry& registry) {
  registry.add_blocking("transcript_read", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.optional<std::string>("sessionId"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid)]() -> Result<JsonText> {
      // Without a session id the reply holds the project's own transcript lines instead of one
      // chat's.
      if (!sid) return rows_reply(context.data.project_transcript_lines(folder));
      return rows_reply(store::read_transcript(context.data, folder, std::string_view(*sid)));
    });
  });

  registry.add_blocking("transcript_since", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sessionId"));
    // Unlike the page command's positions, the offset is required: a poll has to say where it left
    // off.
    auto offset = TRY(args.get<std::uint64_t>("offset"));
    auto gen = TRY(args.get<std::uint64_t>("gen"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid), offset, gen]() -> Result<JsonText> {
      return JsonText{records::transcript_since_response(
          store::read_transcript_since(context.data, folder, sid, offset, gen))};
    });
  });

  registry.add_blocking("transcript_page", [](CommandContext& context, const Args& args) -> Result<BlockingJob> {
    auto folder = TRY(args.get<std::string>("folder"));
    auto sid = TRY(args.get<std::string>("sessionId"));
    auto before = TRY(args.optional<std::uint64_t>("before"));
    auto after = TRY(args.optional<std::uint64_t>("after"));
    auto n = TRY(args.optional<std::uint64_t>("n"));
    auto gen = TRY(args.get<std::uint64_t>("gen"));
    return BlockingJob([&context, folder = std::move(folder), sid = std::move(sid), before, after, n,
                        gen]() -> Result<JsonText> {
      // `before` and `after` go on as given, absent or not; only `n` is first turned into a page
      // size, which also settles the size when it is absent.
      return JsonText{records::transcript_page_response(store::read_chat_transcript_page(
          context.data, folder, sid, before, after, records::transcript_page_size(n), gen))};
    });
  });

  // The pool keeps the file write off the event loop.
  registry.add_sync(
      "chat_command_note",
      [](CommandContext& context, const Args& args) { return append_entry(context, args, "note"); },
      SyncThread::BlockingPool);
  registry.add_sync(
      "chat_command_log",
      [](CommandContext& context, const Args& args) { return append_entry(context, args, "command"); },
      SyncThread::BlockingPool);
}

}  // namespace lumo::commands

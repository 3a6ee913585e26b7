// Chat search across the user's projects (chats by title, project and workspace name; messages
// by what was said, with a snippet around the match) and one chat's rows for export. Both only
// read the store: chat records, transcripts and workspace records.
#pragma once

#include "base/Result.h"
#include "platform/Forward.h"
#include "records/ChatSearch.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumo::store {

// A project to search, with the name it is shown by.
struct SearchProject {
  std::string folder;
  std::string name;

  bool operator==(const SearchProject&) const = default;
};

// How much transcript text one search reads: newer chats first, a transcript larger than
// `file_bytes` is passed over, and one that would take the total above `total_bytes` too (a
// later, smaller one may still fit).
struct SearchBudget {
  std::uint64_t total_bytes = 64ull << 20;
  std::uint64_t file_bytes = 8ull << 20;
};

// Every chat of the projects whose "<title> <project> <workspace>" holds the query (all of them
// for a blank query), newest `updated` first; and the transcript messages of kind "user", "agent"
// and "command" whose text holds it, each chat's newest first, at most `limit` of them with a
// snippet, while `total_messages` counts every match. Letter case is ignored (Unicode lower
// case). Chats whose transcripts the budget passed over are counted in `unsearched_chats`.
// Unreadable chats, workspaces and transcripts drop out; the search never fails. `voice` stays
// empty.
records::ChatSearchResult search_chats(const platform::DataFolder& data,
                                       std::span<const SearchProject> projects, std::string_view query,
                                       std::uint64_t limit, const SearchBudget& budget = {});

// The text around the first match of the query, counted in Unicode scalar values: Markdown links
// reduced to their labels, "#", "*", ">" and "`" removed and white space collapsed (in the text
// and in the query alike), then up to 40 characters before the match and 80 after it, with "…"
// where text was cut. When lower-casing changes the number of characters, or the query is found
// only in the text as it was (in a link's target, or split by marks), the first 120 characters
// instead. nullopt when the text does not hold the query.
std::optional<std::string> search_snippet(std::string_view text, std::string_view query);

// Brings an imported chat's transcript up to date from its agent's own session store before it
// is read (project folder, chat id).
using HistorySync = std::function<void(std::string_view folder, std::string_view sid)>;

// How much of a transcript one page of an export reads: no reply grows with the chat.
inline constexpr std::uint64_t kExportPageBytes = 4u << 20;

// The chat's head and one page of its transcript entries for export (entries of kind "thought"
// left out, and "output" taken from each): the entries of the whole lines from byte `from` of the
// transcript, up to kExportPageBytes of them (a longer line alone), with `next` the byte where the
// next page begins, none after the last. An imported chat is first brought up to date through
// `sync_history` (when one is given), for the first page. Fails only when the chat's record can't
// be loaded, with "That chat is gone.".
// What an export reads: the chat's head and where its transcript is (none before it has one). An
// imported chat is first brought up to date through `sync_history` (when one is given). Fails
// only when the chat's record can't be loaded, with "That chat is gone.".
struct ExportSource {
  records::ExportMeta meta;
  std::optional<std::filesystem::path> transcript;
};
Result<ExportSource> export_chat_source(const platform::DataFolder& data, std::string_view folder,
                                        std::string_view sid, const HistorySync& sync_history);

Result<records::ExportRows> export_chat_rows(const platform::DataFolder& data, std::string_view folder,
                                             std::string_view sid, const HistorySync& sync_history,
                                             std::uint64_t from = 0);

}  // namespace lumo::store

// What the voice is told about chats, built from their stored state: the status phrase of a
// chat, its one-line digest, the update note after its about line changed, the chat_details
// card answer, the spoken word for its workspace and the labels a news turn shows. All of them
// only read, and every failure gives a default text.
#pragma once

#include "platform/Forward.h"
#include "snapshot/RouteSummaries.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::live {

// A chat the one voice may route to: its router name ("<project name>/<workspace label>", with
// "#<n>" where two chats would share one), its description, its last activity (0 when unknown)
// and why it is listed.
struct RouterChat {
  // In the order the router sorts by: pinned, the talk chat, the chat on screen, another recent one.
  enum class Reason : std::uint8_t { Pinned, Talk, Viewed, Recent };
  std::string router_name;
  snapshot::RouteCandidate chat;
  std::uint64_t last_activity_ms = 0;
  Reason reason = Reason::Recent;
};

// The last `max_bytes` of the chat's transcript, starting at a whole line (the whole file when it
// is no larger; empty when the tail holds no line feed or the file can't be read).
std::string transcript_tail_bytes(const platform::DataFolder& data, std::string_view folder, std::string_view sid,
                                  std::size_t max_bytes);

// "<n> min ago", "<n> h ago" (under 48 hours) or "<n> days ago"; "unknown" when `then_ms` is 0.
std::string activity_age_phrase(std::uint64_t now_ms, std::uint64_t then_ms);

// "working", "waiting on the user", or "finished", "failed" or "stopped by the user" with the
// age of the chat's last activity, from the last of its user, agent, error and stopped lines.
std::string chat_status_phrase(const platform::DataFolder& data, const RouterChat& chat, bool working,
                               bool waiting_on_user, std::uint64_t now_ms);

// The chat's digest line: agent, status, age, title, what it is about (or its last request) and
// the open work its memory's summary names.
std::string chat_notes_summary(const platform::DataFolder& data, const RouterChat& chat, std::uint64_t now_ms);

// "(Lumo update, not from the user: <digest line>)" for the listed chat with that id; none when
// it is not listed.
std::optional<std::string> chat_update_note(const platform::DataFolder& data, const std::vector<RouterChat>& chats,
                                            std::string_view sid, std::uint64_t now_ms);

// The chat_details answer for a spoken chat name: {"card": <the chat's card>} for the listed chat
// it names, else {"error": "No chat named <name>. The chats are: <names>."}.
using ChatCard = std::function<std::string(const RouterChat& chat, std::uint64_t now_ms)>;
nlohmann::ordered_json chat_details_answer(const std::vector<RouterChat>& chats, std::string_view spoken_name,
                                           const ChatCard& card, std::uint64_t now_ms);

// The spoken word for a chat's workspace: "root", "new chat" while it is being named, or its name.
std::string chat_workspace_label(const platform::DataFolder& data, std::string_view folder, std::string_view sid);

// (workspace label, full label) of a chat by its id: the full label is the project folder's
// name, " · " and the workspace label, or the workspace label alone without a project name.
std::pair<std::string, std::string> chat_speech_labels(const platform::DataFolder& data, std::string_view sid);

}  // namespace lumo::voice::live

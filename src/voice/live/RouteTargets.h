// The program's own rules around the backend's routing answer in the one-voice mode: which chat a
// spoken request or stop goes to (only when both deciders agree), a stop that names the chat the
// previous stop has just stopped, and whether a routing call may carry only the summaries that
// changed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumo::voice::live {

// The result of routing: send to (or stop) one chat, ask the user which chat (the choices to
// offer, possibly none), or nothing (the words are no request for any chat). Chats are named by
// their router names.
struct RouteDecision {
  enum class Kind : std::uint8_t { Route, Ask, Nothing };
  Kind kind = Kind::Nothing;
  std::vector<std::string> names;  // Route: exactly one; Ask: the choices; Nothing: none

  static RouteDecision route(std::string name) { return {Kind::Route, {std::move(name)}}; }
  static RouteDecision ask(std::vector<std::string> names) { return {Kind::Ask, std::move(names)}; }
  static RouteDecision nothing() { return {Kind::Nothing, {}}; }
  bool operator==(const RouteDecision&) const = default;
};

// The "decide" part of the routing answer.
struct RouteDecide {
  std::string decision;
  std::optional<std::string> chat;
};

// The first chat name equal to the trimmed spoken name ignoring ASCII case; otherwise the single
// name whose part after its last "/" (cut at its first "#") equals the spoken name's part after
// its last "/", both lowercased; none when nothing or more than one name matches.
std::optional<std::string> find_chat_by_name(const std::vector<std::string>& names, std::string_view spoken);

// How the routing reads its label on its own: the label, with the chat names, the routing context
// and the request words bound by the caller ("unclear" asks, "no_request" is nothing, "unnamed"
// goes to the context's chat, any other text is looked up as a chat name).
using LabelDecision = std::function<RouteDecision(std::string_view label)>;

// One decision from the two deciders' answers (`label`, `decide`) and the verifier's `clearly`:
// a route only when both agree, a question otherwise (the candidates offered as further choices
// only when they are chat names), nothing when both say the words are no request.
RouteDecision resolve_route_target(const std::optional<std::string>& label, const std::optional<RouteDecide>& decide,
                                   std::optional<bool> clearly, const std::vector<std::string>& chat_names,
                                   const LabelDecision& label_decision, const std::vector<std::string>& candidates);

// What a spoken stop does: stop one chat, ask the user which of these chats (in order), or
// nothing (there is nothing to stop). Chats are named by their router names.
struct StopTarget {
  enum class Kind : std::uint8_t { Stop, Ask, Nothing };
  Kind kind = Kind::Nothing;
  std::vector<std::string> names;  // Stop: exactly one; Ask: the choices; Nothing: none

  static StopTarget stop(std::string name) { return {Kind::Stop, {std::move(name)}}; }
  static StopTarget ask(std::vector<std::string> names) { return {Kind::Ask, std::move(names)}; }
  static StopTarget nothing() { return {Kind::Nothing, {}}; }
  bool operator==(const StopTarget&) const = default;
};

// One chat a spoken stop may stop: it runs a turn, or was active in the last ten minutes.
struct StopCandidate {
  std::string name;
  std::string label;  // "<project>/<workspace>": chats with one label are one place to the user
  bool working = false;
  std::uint64_t last_activity = 0;  // ms since the Unix epoch; 0 when unknown
};

// The stop the router's decision (an Ask of no chats when the router gave none) and its label
// come to among the candidates. A route stops that chat; a question among chats of one place
// stops the one working there, or else the one active last; with no chat chosen, a lone working
// chat is stopped only when the label says the words were no clear request (or there is none).
StopTarget stop_target(const RouteDecision& decision, const std::optional<std::string>& label,
                       const std::vector<StopCandidate>& candidates);

// The chat the last spoken stop stopped, when that stop was at most 9,999 ms ago and the new
// target stops exactly that chat or offers it among its choices.
struct RememberedStop {
  std::string name;
  std::uint64_t at_ms = 0;
};
std::optional<std::string> recently_stopped_chat(const StopTarget& target, const std::optional<RememberedStop>& stop,
                                                 std::uint64_t now_ms);

// (router name, summary text), as a routing call sends each chat.
using ChatSummaryPair = std::pair<std::string, std::string>;
struct SummaryCache {
  std::uint64_t at_ms = 0;
  std::vector<ChatSummaryPair> pairs;
};
// "changes" with the pairs that changed since the cache, or "full" (no cache, other chats or
// another order, a cache 270 s old or more, or changes more than a fifth of the cached bytes).
struct SummaryChanges {
  bool full = true;
  std::vector<ChatSummaryPair> changes;
  bool operator==(const SummaryChanges&) const = default;
};
SummaryChanges route_summary_changes(std::uint64_t now_ms, const std::vector<ChatSummaryPair>& current,
                                     const std::optional<SummaryCache>& cache);

}  // namespace lumo::voice::live

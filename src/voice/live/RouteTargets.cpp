/*
 * Turns uncertain answers about which chat was meant into a route, a question or nothing.
 * resolve_route_target weighs the label's reading against the "decide" answer, and stop_target
 * takes such a decision and narrows it with what the candidate chats are doing.
 * recently_stopped_chat then compares a stop target with the stop before it, while
 * route_summary_changes separately decides how much summary text a routing call carries. The
 * functions keep no state; times, caches and chat lists come in as arguments.
 */
#include "voice/live/RouteTargets.h"

#include "base/Clock.h"
#include "base/Text.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumo::voice::live {

namespace {

// The part after the last "/", lowercased (the spoken name's; a chat name's is also cut at "#").
std::string short_name(std::string_view name) {
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return base::to_lower(name);
}

// The slash is cut first, so a "#" in an earlier part doesn't count: "a#1/Web#2" gives "web".
std::string short_name_without_number(std::string_view name) {
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (std::size_t hash = name.find('#'); hash != std::string_view::npos) name = name.substr(0, hash);
  return base::to_lower(name);
}

bool names_hold(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The names a decision offers: its chat for a route, its list for a question, none for nothing.
void append_names(const RouteDecision& decision, std::vector<std::string>& out) {
  out.insert(out.end(), decision.names.begin(), decision.names.end());
}

// Candidates must equal a chat name exactly, case included; others are left out without a trace.
void append_chat_candidates(const std::vector<std::string>& candidates, const std::vector<std::string>& chat_names,
                            std::vector<std::string>& out) {
  for (const std::string& candidate : candidates) {
    if (names_hold(chat_names, candidate)) out.push_back(candidate);
  }
}

// The first occurrence keeps its place, so the order in which callers append names is the order
// the user is offered them.
std::vector<std::string> each_once(std::vector<std::string> names) {
  std::vector<std::string> out;
  for (std::string& name : names) {
    if (!names_hold(out, name)) out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

// With "shop/api#2" and "shop/web", a spoken "API" finds "shop/api#2" in the second pass; if
// "blog/api" is there too, the short name fits both and the result is none. Only the listed names
// lose their number, so a spoken "api#2" doesn't match "shop/api#2" by its short name.
std::optional<std::string> find_chat_by_name(const std::vector<std::string>& names, std::string_view spoken) {
  std::string_view trimmed = base::trim(spoken);
  for (const std::string& name : names) {
    if (base::equals_ignoring_ascii_case(name, trimmed)) return name;
  }
  const std::string wanted = short_name(trimmed);
  const std::string* found = nullptr;
  for (const std::string& name : names) {
    if (short_name_without_number(name) != wanted) continue;
    if (found) return std::nullopt;
    found = &name;
  }
  if (!found) return std::nullopt;
  return *found;
}

RouteDecision resolve_route_target(const std::optional<std::string>& label, const std::optional<RouteDecide>& decide,
                                   std::optional<bool> clearly, const std::vector<std::string>& chat_names,
                                   const LabelDecision& label_decision, const std::vector<std::string>& candidates) {
  std::optional<RouteDecision> by_label;
  // `label_decision` must hold a callable whenever there is a label; calling an empty
  // std::function throws.
  if (label) by_label = label_decision(*label);

  std::optional<RouteDecision> by_decide;
  if (decide) {
    std::optional<std::string> chat;
    if (decide->decision == "route" && decide->chat) chat = find_chat_by_name(chat_names, *decide->chat);
    if (chat) {
      by_decide = RouteDecision::route(std::move(*chat));
    } else if (decide->decision == "none") {
      by_decide = RouteDecision::nothing();
    } else {
      // Reached by a route without a chat or with one that matches no single name, and by any
      // decision word other than "route" and "none". It still counts as an answer, so the label's
      // choice is offered below as a question.
      by_decide = RouteDecision::ask({});
    }
  }

  // One decider alone never routes: its chat becomes the only choice.
  if (!by_label || !by_decide) {
    const std::optional<RouteDecision>& alone = by_label ? by_label : by_decide;
    // An Ask or Nothing from a lone decider becomes a question without choices; its names are not
    // passed on.
    if (alone && alone->kind == RouteDecision::Kind::Route) return RouteDecision::ask(alone->names);
    return RouteDecision::ask({});
  }

  using Kind = RouteDecision::Kind;
  if (by_label->kind == Kind::Route && by_decide->kind == Kind::Route && by_label->names == by_decide->names) {
    const std::string& chat = by_label->names.front();
    // The label naming the chat itself is a guess from its words unless the verifier calls it clear.
    std::optional<std::string> named = find_chat_by_name(chat_names, *label);
    // A missing `clearly` counts as not clear. If label and decide both give "shop/api" and the
    // label was "api", the result is a question with "shop/api" first, unless `clearly` is true.
    if (named && *named == chat && clearly != true) {
      std::vector<std::string> names{chat};
      append_chat_candidates(candidates, chat_names, names);
      return RouteDecision::ask(each_once(std::move(names)));
    }
    return RouteDecision::route(chat);
  }
  if (by_label->kind == Kind::Nothing && by_decide->kind == Kind::Nothing) return RouteDecision::nothing();

  // The deciders disagree or at least one of them asks. A label routing to "shop/api" against a
  // decide of "none" gives a question offering "shop/api", followed by the candidates that are
  // chat names.
  std::vector<std::string> names;
  append_names(*by_label, names);
  append_names(*by_decide, names);
  append_chat_candidates(candidates, chat_names, names);
  return RouteDecision::ask(each_once(std::move(names)));
}

StopTarget stop_target(const RouteDecision& decision, const std::optional<std::string>& label,
                       const std::vector<StopCandidate>& candidates) {
  std::vector<std::string> working;
  for (const StopCandidate& candidate : candidates)
    if (candidate.working) working.push_back(candidate.name);
  // A route is final here: whether that chat is a candidate or is working plays no part.
  if (decision.kind == RouteDecision::Kind::Route) return StopTarget::stop(decision.names.front());
  if (decision.kind == RouteDecision::Kind::Ask && !decision.names.empty()) {
    std::vector<const StopCandidate*> matched;
    for (const StopCandidate& candidate : candidates)
      if (names_hold(decision.names, candidate.name)) matched.push_back(&candidate);
    // Fewer than two matches leave nothing to compare, so the router's choices are passed on
    // unchanged, even a single one.
    if (matched.size() < 2) return StopTarget::ask(decision.names);
    const bool one_place = std::ranges::all_of(
        matched, [&](const StopCandidate* candidate) { return candidate->label == matched.front()->label; });
    if (!one_place) return StopTarget::ask(decision.names);
    // Among chats of one place the user can't tell apart, work decides: one working chat is
    // stopped, several are offered without the idle ones.
    std::vector<std::string> working_there;
    for (const StopCandidate* candidate : matched)
      if (candidate->working) working_there.push_back(candidate->name);
    if (working_there.size() == 1) return StopTarget::stop(working_there.front());
    if (working_there.size() > 1) return StopTarget::ask(std::move(working_there));
    const StopCandidate* latest = matched.front();
    // With ">=" the later candidate wins a tie: activity times 5, 9, 9 pick the third, and if all
    // are 0 (unknown) the last one is picked.
    for (const StopCandidate* candidate : matched)
      if (candidate->last_activity >= latest->last_activity) latest = candidate;
    return StopTarget::stop(latest->name);
  }
  // No chat chosen: a real label means the words were a request the router could not place.
  const std::string_view trimmed = label ? base::trim(*label) : std::string_view();
  const bool real_label = !trimmed.empty() && trimmed != "unnamed" && trimmed != "no_request";
  if (working.empty()) return StopTarget::nothing();
  // Even a single working chat is asked about here, because the words seemed to mean something
  // else.
  if (real_label) return StopTarget::ask(std::move(working));
  if (working.size() == 1) return StopTarget::stop(working.front());
  return StopTarget::ask(std::move(working));
}

std::optional<std::string> recently_stopped_chat(const StopTarget& target, const std::optional<RememberedStop>& stop,
                                                 std::uint64_t now_ms) {
  // For a stop at 50,000 ms, 59,999 still counts and 60,000 no longer does.
  if (!stop || base::ms_since(now_ms, stop->at_ms) > 9'999) return std::nullopt;
  if (target.kind == StopTarget::Kind::Nothing || !names_hold(target.names, stop->name)) return std::nullopt;
  if (target.kind == StopTarget::Kind::Stop && target.names.size() != 1) return std::nullopt;
  return stop->name;
}

SummaryChanges route_summary_changes(std::uint64_t now_ms, const std::vector<ChatSummaryPair>& current,
                                     const std::optional<SummaryCache>& cache) {
  // A default SummaryChanges has `full` set, so an empty return asks for all summaries.
  if (!cache) return {};
  // The sizes are compared first because this form of std::equal reads as many cached pairs as
  // there are current ones.
  const bool same_names =
      current.size() == cache->pairs.size() &&
      std::equal(current.begin(), current.end(), cache->pairs.begin(),
                 [](const ChatSummaryPair& a, const ChatSummaryPair& b) { return a.first == b.first; });
  std::vector<ChatSummaryPair> changes;
  std::size_t change_size = 0;
  for (const ChatSummaryPair& pair : current) {
    // Name and text must both match, so a chat with a new text counts with the whole of that text.
    if (std::find(cache->pairs.begin(), cache->pairs.end(), pair) != cache->pairs.end()) continue;
    change_size += pair.second.size();
    changes.push_back(pair);
  }
  std::size_t old_size = 0;
  for (const ChatSummaryPair& pair : cache->pairs) old_size += pair.second.size();
  // With no cached text, only changes of zero bytes pass the test below.
  if (old_size == 0) old_size = 1;
  const bool fresh = base::ms_since(now_ms, cache->at_ms) < 270'000;
  // With 1,000 cached bytes, 200 changed bytes pass (5 * 200 = 1,000) and 201 call for the full
  // list. No changes at all gives an empty list with `full` false.
  if (same_names && fresh && 5 * change_size <= old_size) return {false, std::move(changes)};
  return {};
}

}  // namespace lumo::voice::live

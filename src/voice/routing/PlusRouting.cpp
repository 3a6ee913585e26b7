/*
 * Settles which chat a spoken request goes to, or ends in a question or a decline. The router sees
 * chats under labels and its verdicts are resolved to labels; to_sids turns the merged verdict
 * back into session ids, which is what callers get. plus_decide tries the voice's target against
 * the chats last offered, then the router, then code_route_decision when the call fails or gives
 * no verdict. The offered ids are shared by the whole process, so one call's question decides
 * which target a later call accepts.
 */
#include "voice/routing/PlusRouting.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "store/ChatTasks.h"
#include "store/Transcript.h"
#include "voice/routing/ChatLabels.h"
#include "voice/routing/RouterCall.h"
#include "voice/routing/SessionNames.h"
#include "voice/routing/TalkChat.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;
using live::RouteDecision;

constexpr std::chrono::seconds kPlusRouteTimeout{12};
constexpr std::size_t kPlusChats = 40;

// The session ids the plus mode's last question offered the user.
struct PlusAskedChats {
  std::mutex lock;
  std::vector<std::string> sids;
};
// One record for the process, built on first use. Hold `lock` while reading or changing `sids`.
PlusAskedChats& plus_asked_chats() {
  static PlusAskedChats record;
  return record;
}

// The latest request of the chat's last few transcript entries; empty without one.
std::string last_request(const platform::DataFolder& data, const snapshot::RouteCandidate& chat) {
  const std::vector<Json> tail = store::read_transcript_tail(data, chat.project_folder, chat.sid, 6);
  // Walks back from the newest entry, passing over blank texts, so the first hit is the latest
  // request. One older than these six entries is not found, and the description then leaves that
  // part out.
  for (auto entry = tail.rbegin(); entry != tail.rend(); ++entry) {
    const std::string* kind = base::string_member(*entry, "kind");
    const std::string* text = base::string_member(*entry, "text");
    if (kind && text && (*kind == "user" || *kind == "handoff") && !base::trim(*text).empty()) return *text;
  }
  return {};
}

// The names of a decision: its chat, its choices, or none.
std::vector<std::string> names_of(const RouteDecision& decision) {
  // A decline adds no names to a merge, so a route to A against a decline becomes a question
  // offering A alone.
  if (decision.kind == RouteDecision::Kind::Nothing) return {};
  return decision.names;
}

// The pointer goes into `entries` and holds only while that vector is left unchanged.
const PlusChatEntry* entry_labelled(const std::vector<PlusChatEntry>& entries, std::string_view label) {
  for (const PlusChatEntry& entry : entries)
    if (entry.chat_label == label) return &entry;
  return nullptr;
}

const PlusChatEntry* entry_with_sid(const std::vector<PlusChatEntry>& entries, std::string_view sid) {
  for (const PlusChatEntry& entry : entries)
    if (entry.session_id == sid) return &entry;
  return nullptr;
}

// The decision over labels turned into one over session ids.
RouteDecision to_sids(const RouteDecision& by_label, const std::vector<PlusChatEntry>& entries) {
  if (by_label.kind == RouteDecision::Kind::Route) {
    // A route must carry at least one name, since front() on an empty list is undefined. A label
    // that matches no entry becomes a question without choices.
    const PlusChatEntry* chosen = entry_labelled(entries, by_label.names.front());
    return chosen ? RouteDecision::route(chosen->session_id) : RouteDecision::ask({});
  }
  if (by_label.kind == RouteDecision::Kind::Ask) {
    std::vector<std::string> sids;
    // Labels without an entry are dropped, so the question can end up with fewer choices, or none.
    for (const std::string& label : by_label.names)
      if (const PlusChatEntry* offered = entry_labelled(entries, label)) sids.push_back(offered->session_id);
    return RouteDecision::ask(std::move(sids));
  }
  return RouteDecision::nothing();
}

}  // namespace

std::string plus_chat_description(const platform::DataFolder& data, const snapshot::RouteCandidate& chat,
                                  const store::TodoSource& todos) {
  std::string text = "project " + chat.project + ", workspace " + chat.workspace + ", agent " + chat.agent +
                     ", title \"" + one_line_cut(chat.title, 90) + "\"";
  if (!base::trim(chat.about).empty()) text += "; about: " + one_line_cut(chat.about, 220);
  if (const std::optional<std::string> tasks = store::read_chat_tasks(data, chat.project_folder, chat.sid, todos))
    text += "; tasks: " + one_line_cut(*tasks, 160);
  if (const std::string request = last_request(data, chat); !request.empty())
    text += "; last request: " + one_line_cut(request, 140);
  // The four cuts add up to 610 characters and the fixed words to 72. With every part full, 8 of
  // the 690 remain for the project, workspace and agent names; longer names cost the end of the
  // text, which is the last request.
  return one_line_cut(text, 690);
}

std::vector<PlusChatEntry> plus_chat_entries(const platform::DataFolder& data,
                                             const snapshot::RouteCandidates& candidates,
                                             const store::TodoSource& todos) {
  std::vector<snapshot::RouteCandidate> listed;
  for (const snapshot::RouteCandidate* chat : snapshot::all_route_candidates(candidates)) {
    if (listed.size() == kPlusChats) break;
    listed.push_back(*chat);
  }
  // Labels are made over the shortened list, as they need to differ only within it. `labels[at]`
  // belongs to `listed[at]`, so both must keep the same order and length.
  const std::vector<std::string> labels = unique_chat_labels(listed);
  std::vector<PlusChatEntry> entries;
  for (std::size_t at = 0; at < listed.size(); ++at)
    entries.push_back(PlusChatEntry{labels[at], listed[at].sid, listed[at].project_folder,
                                    plus_chat_description(data, listed[at], todos)});
  return entries;
}

std::optional<RouteDecision> merge_route_decisions(const std::optional<RouteDecision>& first,
                                                   const std::optional<RouteDecision>& second) {
  // With both verdicts absent this gives back an empty optional, which plus_decide takes as the
  // sign to decide in code.
  if (!first) return second;
  if (!second) return first;
  if (*first == *second) return first;
  // Different verdicts never pick a winner: a route to A and a route to B become a question
  // offering A then B, and a route to A with an open question becomes a question offering A.
  std::vector<std::string> names;
  for (const RouteDecision* decision : {&*first, &*second})
    for (const std::string& name : names_of(*decision))
      if (names.empty() || names.back() != name) names.push_back(name);
  return RouteDecision::ask(std::move(names));
}

RouteDecision code_route_decision(const snapshot::RouteCandidates& candidates, std::string_view request,
                                  const std::optional<std::string>& target) {
  // A target that is no candidate's id is ignored here, and the words of the request decide
  // instead.
  if (target)
    if (const snapshot::RouteCandidate* chat = snapshot::find_route_candidate(candidates, base::trim(*target)))
      return RouteDecision::route(chat->sid);
  const SessionNameDecision named = find_session_by_name(request, candidates);
  if (named.decision == "ask") {
    std::vector<std::string> sids;
    for (const snapshot::RouteCandidate& option : named.options) sids.push_back(option.sid);
    return RouteDecision::ask(std::move(sids));
  }
  if (named.decision == "route" && named.target) return RouteDecision::route(named.target->sid);
  // A request that names no chat stays with the active one; without an active chat the question
  // has no choices.
  if (candidates.current) return RouteDecision::route(*candidates.current);
  return RouteDecision::ask({});
}

PlusDecision plus_decide(const RouterParts& parts, std::string_view instruction,
                         const std::optional<std::string>& voice_target, const std::vector<std::string>& conversation) {
  // Read once, so the candidates and the viewed chat sent to the router agree on which chat is
  // active.
  const std::optional<std::string> active = parts.screen.active_chat_id();
  snapshot::RouteCandidates candidates = snapshot::route_candidates(parts.data, active);
  const std::vector<PlusChatEntry> entries = plus_chat_entries(parts.data, candidates, parts.todos);
  if (entries.empty()) return {RouteDecision::ask({}), std::move(candidates)};
  std::vector<std::string> names;
  for (const PlusChatEntry& entry : entries) names.push_back(entry.chat_label);

  // The voice's own target counts only as the answer to Lumo's last question.
  if (voice_target) {
    const std::string target(base::trim(*voice_target));
    if (!target.empty()) {
      // The voice may give a session id or a spoken name; the id is tried first, then the name
      // against the labels.
      const PlusChatEntry* chosen = entry_with_sid(entries, target);
      if (!chosen)
        if (const std::optional<std::string> found = find_chat_by_name(names, target))
          chosen = entry_labelled(entries, *found);
      if (chosen) {
        PlusAskedChats& asked = plus_asked_chats();
        std::lock_guard guard(asked.lock);
        // A target that was not offered is passed over and the router decides. An accepted one
        // empties the list, so one question is answered once; `chosen` points into `entries`, so
        // moving `candidates` out leaves it intact.
        if (std::ranges::find(asked.sids, chosen->session_id) != asked.sids.end()) {
          asked.sids.clear();
          return {RouteDecision::route(chosen->session_id), std::move(candidates)};
        }
      }
    }
  }

  const std::string request = router_request(instruction, conversation);
  // The talk chat or the viewed chat may lie beyond the 40 listed. It then has no label, stays
  // unset here and goes to the router as null.
  RouteState state;
  if (const std::optional<std::string> talk = talk_chat_sid())
    if (const PlusChatEntry* entry = entry_with_sid(entries, *talk)) state.talk = entry->chat_label;
  if (active)
    if (const PlusChatEntry* entry = entry_with_sid(entries, *active)) state.viewed = entry->chat_label;
  state.front = parts.screen.hub_window_focused();

  Json body = Json::object();
  body["request"] = one_line_cut(request, 1900);
  body["convo"] = router_convo(conversation);
  Json chats = Json::array();
  for (const PlusChatEntry& entry : entries) {
    Json chat = Json::object();
    chat["id"] = entry.chat_label;
    chat["desc"] = entry.description;
    chats.push_back(std::move(chat));
  }
  body["chats"] = std::move(chats);
  Json state_json = Json::object();
  state_json["talk"] = state.talk ? Json(*state.talk) : Json();
  state_json["view"] = state.viewed ? Json(*state.viewed) : Json();
  state_json["front"] = state.front;
  body["state"] = std::move(state_json);

  const base::MonoTime started = parts.clock.mono_now();
  // This can block for up to 12 seconds, so the lock on the asked chats is not held across it.
  const backend::BackendOutcome outcome = call_router(parts.server, std::move(body), kPlusRouteTimeout);
  std::optional<RouteDecision> decision;
  if (!outcome) {
    parts.log.line("[lumo] plus: /v1/route failed (" + outcome.error().message + ") \u2014 today's router decides");
    // Already over session ids, so this result must not go through to_sids.
    decision = code_route_decision(candidates, request, voice_target);
  } else {
    const Json& answer = outcome->get();
    const RouterVerdicts verdicts = read_router_verdicts(answer);
    std::optional<RouteDecision> first;
    if (verdicts.label) first = resolve_route_decision(*verdicts.label, names, state, request);
    std::optional<RouteDecision> second;
    if (verdicts.decide) {
      const std::string& word = verdicts.decide->decision;
      if (word == "route") {
        std::optional<std::string> found;
        if (verdicts.decide->chat) found = find_chat_by_name(names, *verdicts.decide->chat);
        // A "route" without a chat, or with one that matches no label, counts as an open question.
        second = found ? RouteDecision::route(*found) : RouteDecision::ask({});
      } else if (word == "none") {
        second = RouteDecision::nothing();
      } else {
        // Words other than "route" and "none" are read as a question too.
        second = RouteDecision::ask({});
      }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(parts.clock.mono_now() - started);
    parts.log.line(fmt::format("[lumo] plus: label {} decide {} in {} ms", answer_member(answer, "label").dump(),
                               answer_member(answer, "decide").dump(), elapsed.count()));
    if (std::optional<RouteDecision> merged = merge_route_decisions(first, second))
      decision = to_sids(*merged, entries);
    else
      decision = code_route_decision(candidates, request, voice_target);
  }
  // Each path above has set `decision`. A new question replaces the earlier offer, and one without
  // choices empties it, so no voice target is accepted on the next call.
  if (decision->kind == RouteDecision::Kind::Ask) {
    PlusAskedChats& asked = plus_asked_chats();
    std::lock_guard guard(asked.lock);
    asked.sids = decision->names;
  }
  return {std::move(*decision), std::move(candidates)};
}

Json plus_unsure_texts(const RouteDecision& decision, const snapshot::RouteCandidates& candidates) {
  std::vector<std::string> choices;
  // Ids not found among `candidates` are left out, and a route or a decline passes no choices on.
  if (decision.kind == RouteDecision::Kind::Ask)
    for (const std::string& sid : decision.names)
      if (const snapshot::RouteCandidate* offered = snapshot::find_route_candidate(candidates, sid))
        choices.push_back(offered->project + "/" + offered->workspace + " \"" + one_line_cut(offered->title, 60) + "\"");
  return not_sent_answer(decision, choices);
}

}  // namespace lumo::voice::routing

/*
 * Picks the chat for a request by trying cheap evidence first: a reply to the pending question,
 * then the words and the talk chat, and only then the backend's router. mega_decide works on
 * routing names throughout, and settle turns the result into session ids and records the chats of
 * a question. Three process-wide records carry state between requests, each under its own lock:
 * the chats last offered, the router's notes and the chat snapshot. mega_unsure_texts reads those
 * notes, so it belongs right after the decision it words, with the candidates returned beside it.
 */
#include "voice/routing/RouterDecision.h"

#include "base/CharClasses.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "voice/live/ProjectCandidates.h"
#include "voice/routing/ChatLabels.h"
#include "voice/routing/RouterCall.h"
#include "voice/routing/RouterChatSummary.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;

// The session ids Lumo's last question offered the user.
struct AskedChats {
  // Guards sids, which each settled Ask replaces and which a matching answer empties.
  std::mutex lock;
  std::vector<std::string> sids;
};
AskedChats& asked_chats() {
  static AskedChats record;
  return record;
}

// How each chat differs from the others, as the router last said; none after a decision in code.
struct RouterChatNotes {
  std::mutex lock;
  std::optional<std::map<std::string, std::string>> notes;
};
RouterChatNotes& router_chat_notes() {
  static RouterChatNotes record;
  return record;
}

// The chat picture the router last saw whole.
struct RouterSnapshot {
  // Names exactly the cards stored beside it; the two are replaced together, so an id never goes
  // out with other cards.
  std::string id;
  live::SummaryCache cards;
};
struct RouterSnapshotRecord {
  std::mutex lock;
  std::optional<RouterSnapshot> snapshot;
};
RouterSnapshotRecord& router_snapshot() {
  static RouterSnapshotRecord record;
  return record;
}

// An empty list is meaningful: after a question that offers no chats, no voice target can pass as
// an answer to an earlier one.
void set_asked(std::vector<std::string> sids) {
  AskedChats& asked = asked_chats();
  std::lock_guard guard(asked.lock);
  asked.sids = std::move(sids);
}

void set_notes(std::optional<std::map<std::string, std::string>> notes) {
  RouterChatNotes& record = router_chat_notes();
  std::lock_guard guard(record.lock);
  record.notes = std::move(notes);
}

// The result points into the vector and is valid only while the vector is neither changed nor
// destroyed.
const RouteCandidate* candidate_named(const std::vector<RouteCandidate>& candidates, std::string_view name) {
  for (const RouteCandidate& candidate : candidates)
    if (candidate.router_name == name) return &candidate;
  return nullptr;
}

const RouteCandidate* candidate_with_sid(const std::vector<RouteCandidate>& candidates, std::string_view sid) {
  for (const RouteCandidate& candidate : candidates)
    if (candidate.chat.sid == sid) return &candidate;
  return nullptr;
}

// Translates names to session ids without ever guessing: a Route to an unknown name becomes an Ask
// with no chats, and an Ask drops the unknown names and keeps the rest in order. A Route must
// carry at least one name, since front() is read unchecked.
RouteDecision decision_to_sids(const RouteDecision& decision, const std::vector<RouteCandidate>& candidates) {
  if (decision.kind == RouteDecision::Kind::Route) {
    const RouteCandidate* chosen = candidate_named(candidates, decision.names.front());
    return chosen ? RouteDecision::route(chosen->chat.sid) : RouteDecision::ask({});
  }
  if (decision.kind == RouteDecision::Kind::Ask) {
    std::vector<std::string> sids;
    for (const std::string& name : decision.names)
      if (const RouteCandidate* offered = candidate_named(candidates, name)) sids.push_back(offered->chat.sid);
    return RouteDecision::ask(std::move(sids));
  }
  return RouteDecision::nothing();
}

// The decision over session ids; an Ask becomes Lumo's last question.
RoutedDecision settle(const RouteDecision& by_name, std::vector<RouteCandidate> candidates) {
  // The lookup needs the candidates, so it comes before they are moved into the result.
  RouteDecision decision = decision_to_sids(by_name, candidates);
  if (decision.kind == RouteDecision::Kind::Ask) set_asked(decision.names);
  return {std::move(decision), std::move(candidates)};
}

// The chat the voice named: a candidate by its id or whole name, else by a loose name.
const RouteCandidate* voice_target_chat(const std::vector<RouteCandidate>& candidates,
                                        const std::vector<std::string>& names, std::string_view target) {
  // Exact matches are tried over the whole list first, so a loose match on an early candidate
  // can't beat an exact one further down.
  for (const RouteCandidate& candidate : candidates)
    if (candidate.chat.sid == target || base::equals_ignoring_ascii_case(candidate.router_name, target))
      return &candidate;
  if (auto found = find_chat_by_name(names, target)) return candidate_named(candidates, *found);
  return nullptr;
}

// Settles what needs no router, over routing names. With talk chat A, a text naming only B asks "A
// or B", one naming only A goes to A, and one naming nobody goes to A as well. Without a talk
// chat, a text naming only B goes to B.
std::optional<RouteDecision> decide_without_router(std::string_view text, const std::vector<std::string>& names,
                                                   const RouteState& state, const EditDistance& distance) {
  const std::vector<std::string> named = chats_named_in_text(text, names, distance);
  if (named.size() == 1) {
    if (state.talk && named.front() != *state.talk) return RouteDecision::ask({*state.talk, named.front()});
    return RouteDecision::route(named.front());
  }
  // Two or more named chats lead to a question even when the talk chat is among them.
  if (named.size() >= 2) return RouteDecision::ask(named);
  // The only way to the router: no chat was named and no talk chat is among the candidates.
  if (!state.talk) return std::nullopt;
  if (state.viewed && *state.viewed != *state.talk && is_deictic_request(text))
    return RouteDecision::ask({*state.talk, *state.viewed});
  return RouteDecision::route(*state.talk);
}

// The router's answer turned into a decision over names; its notes replace router_chat_notes.
RouteDecision read_router_answer(const RouterParts& parts, const Json& answer, const std::vector<std::string>& names,
                                 const RouteState& state, const std::string& request,
                                 std::chrono::milliseconds elapsed) {
  const Json& decide = answer_member(answer, "decide");
  RouterOffers offers = read_router_offers(decide, names);
  // Replaces the notes even when the answer has none, so notes from an earlier answer can't
  // describe these chats.
  set_notes(std::move(offers.notes));

  const RouterVerdicts verdicts = read_router_verdicts(answer);
  // Stays none when the member is missing or no boolean, which keeps "not stated" apart from a
  // stated false.
  std::optional<bool> clearly;
  if (const Json& value = answer_member(answer_member(answer, "verify"), "clearly"); value.is_boolean())
    clearly = value.get<bool>();
  parts.log.line(fmt::format("[lumo] mega: label {} decide {} verify {} in {} ms", answer_member(answer, "label").dump(),
                             decide.dump(), answer_member(answer, "verify").dump(), elapsed.count()));
  return live::resolve_route_target(
      verdicts.label, verdicts.decide, clearly, names,
      [&](std::string_view said) { return resolve_route_decision(said, names, state, request); }, offers.offered);
}

}  // namespace

std::vector<std::string> chats_named_in_text(std::string_view text, const std::vector<std::string>& names,
                                             const EditDistance& distance) {
  // The words of four or more characters: the lower-cased text split at every character that is
  // no letter or digit.
  std::vector<std::string> words = base::letter_digit_runs(base::to_lower(base::to_valid_utf8(text)));
  // Counts characters, not bytes, so a short word with accented letters doesn't pass by its
  // encoded length.
  std::erase_if(words, [](const std::string& word) { return base::scalar_count(word) < 4; });

  std::vector<std::string> named;
  for (const std::string& name : names) {
    std::string_view part = std::string_view(name).substr(0, name.find('#'));
    std::string lowered = base::to_lower(part);
    // "Shop/Harbor#2" is compared as "harbor". Names that differ only after the "#" therefore
    // match together, and the caller then asks which one is meant.
    if (std::size_t slash = lowered.find('/'); slash != std::string::npos) lowered.erase(0, slash + 1);
    if (lowered == "root" || lowered == "main" || lowered == "default") continue;
    const std::size_t part_chars = base::scalar_count(lowered);
    if (part_chars < 4) continue;
    const bool mentioned = std::ranges::any_of(words, [&](const std::string& w) {
      // "harbour" reaches "harbor" at distance 1, but a four-character part needs the exact word.
      // An empty distance function leaves only exact matches.
      return w == lowered || (part_chars >= 5 && distance && distance(w, lowered) < 2);
    });
    if (mentioned && std::ranges::find(named, name) == named.end()) named.push_back(name);
  }
  return named;
}

RoutedDecision mega_decide(const RouterParts& parts, std::string_view instruction,
                           const std::optional<std::string>& voice_target, const std::vector<std::string>& conversation) {
  const std::optional<std::string> active = parts.screen.active_chat_id();
  const std::optional<std::string> talk_sid = talk_chat_sid();
  std::vector<RouteCandidate> candidates = router_candidate_chats(parts.data, active, talk_sid);
  if (candidates.empty()) return {RouteDecision::ask({}), {}};
  std::vector<std::string> names;
  for (const RouteCandidate& candidate : candidates) names.push_back(candidate.router_name);

  if (voice_target) {
    const std::string target(base::trim(*voice_target));
    if (!target.empty()) {
      const RouteCandidate* chosen = voice_target_chat(candidates, names, target);
      bool answers_question = false;
      if (chosen) {
        AskedChats& asked = asked_chats();
        std::lock_guard guard(asked.lock);
        // Searched and emptied under one lock, so a question is answered at most once, even by two
        // requests at the same time.
        if (std::ranges::find(asked.sids, chosen->chat.sid) != asked.sids.end()) {
          asked.sids.clear();
          answers_question = true;
        }
      }
      if (answers_question) {
        parts.log.line("[lumo] mega: the user's answer to Lumo's question \u2192 " + target);
        // `chosen` points into the candidates, so the id is copied out before they are moved.
        std::string sid = chosen->chat.sid;
        return {RouteDecision::route(std::move(sid)), std::move(candidates)};
      }
      parts.log.line("[lumo] mega: ignored the voice's own target " + Json(target).dump() +
                     " (Lumo asked nothing about it) \u2014 deciding");
    }
  }

  const std::string request = router_request(instruction, conversation);
  RouteState state;
  // A talk chat that is not among the candidates leaves state.talk empty, and the request is then
  // decided as if there were none.
  if (talk_sid)
    if (const RouteCandidate* chat = candidate_with_sid(candidates, *talk_sid)) state.talk = chat->router_name;
  if (active)
    if (const RouteCandidate* chat = candidate_with_sid(candidates, *active)) state.viewed = chat->router_name;
  state.front = parts.screen.hub_window_focused();
  // Cleared before deciding, so that a question decided in code falls back to the chats' titles.
  set_notes(std::nullopt);

  if (auto local = decide_without_router(request + " " + std::string(instruction), names, state,
                                         live::char_edit_distance)) {
    parts.log.line("[lumo] mega: decided in code: " + debug_form(*local));
    return settle(*local, std::move(candidates));
  }

  // The chat picture: the snapshot stays while the chats change little, and only what changed
  // goes beside it.
  const std::uint64_t now = parts.clock.now_unix_ms();
  std::vector<live::ChatSummaryPair> cards;
  // The slow part, with file reads and perhaps git for each chat, done before the snapshot lock is
  // taken.
  for (const RouteCandidate& candidate : candidates)
    cards.emplace_back(candidate.router_name, router_chat_summary(parts.data, parts.git, candidate, now));
  RouterSnapshot sent;
  std::vector<live::ChatSummaryPair> changed;
  {
    RouterSnapshotRecord& record = router_snapshot();
    std::lock_guard guard(record.lock);
    std::optional<live::SummaryCache> kept;
    if (record.snapshot) kept = record.snapshot->cards;
    // Compared with the snapshot and not with the last request: a partial change leaves the
    // snapshot as it is, so every later request again carries all that differs from it.
    live::SummaryChanges changes = live::route_summary_changes(now, cards, kept);
    if (changes.full) {
      record.snapshot = RouterSnapshot{router_snapshot_id(now), live::SummaryCache{now, cards}};
    } else {
      changed = std::move(changes.changes);
    }
    // Needs route_summary_changes to report a full change when nothing was kept, since the
    // snapshot is read unchecked. The copy lets the body be built and the router called without
    // the lock.
    sent = *record.snapshot;
  }

  Json body = Json::object();
  body["mode"] = "mega";
  body["request"] = one_line_cut(request, 1900);
  body["convo"] = router_convo(conversation);
  // Left empty: the cards travel in "snapshot", with the differing ones in "changed".
  body["chats"] = Json::array();
  Json snapshot = Json::object();
  snapshot["id"] = sent.id;
  snapshot["chats"] = router_card_objects(sent.cards.pairs);
  body["snapshot"] = std::move(snapshot);
  body["changed"] = router_card_objects(changed);
  Json state_json = Json::object();
  state_json["talk"] = state.talk ? Json(*state.talk) : Json();
  state_json["viewed"] = state.viewed ? Json(*state.viewed) : Json();
  state_json["front"] = state.front;
  body["state"] = std::move(state_json);
  body["verify"] = true;

  const base::MonoTime started = parts.clock.mono_now();
  const backend::BackendOutcome outcome = call_router(parts.server, std::move(body));
  if (!outcome) {
    parts.log.line("[lumo] mega: /v1/route failed (" + outcome.error().message + ") \u2014 asking");
    // Goes through settle, so the failure also withdraws the chats offered by an earlier question.
    return settle(RouteDecision::ask({}), std::move(candidates));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(parts.clock.mono_now() - started);
  const RouteDecision decided = read_router_answer(parts, outcome->get(), names, state, request, elapsed);
  return settle(decided, std::move(candidates));
}

// Expects a settled decision, whose names are session ids. A chat in workspace "harbor" with the
// note "login fix" becomes "harbor (login fix)"; other kinds of decision pass on no choices.
Json mega_unsure_texts(const RouteDecision& decision, const std::vector<RouteCandidate>& candidates) {
  std::vector<std::string> choices;
  if (decision.kind == RouteDecision::Kind::Ask) {
    std::map<std::string, std::string> notes;
    {
      RouterChatNotes& record = router_chat_notes();
      std::lock_guard guard(record.lock);
      // Copied so that the lock is released before the texts are put together.
      if (record.notes) notes = *record.notes;
    }
    for (const std::string& sid : decision.names) {
      const RouteCandidate* offered = candidate_with_sid(candidates, sid);
      if (!offered) continue;
      auto note = notes.find(offered->router_name);
      const std::string why = note != notes.end() ? note->second : one_line_cut(offered->chat.title, 60);
      choices.push_back(offered->chat.workspace + " (" + why + ")");
    }
  }
  return not_sent_answer(decision, choices);
}

}  // namespace lumo::voice::routing

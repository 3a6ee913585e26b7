/*
 * Turns a spoken stop into at most one stopped chat and a JSON answer holding the line the voice
 * says. mega_stop keeps the chats that work or ran recently, gives each a state, and takes its
 * target from the user's answer to the previous question or, failing that, from the router. A Stop
 * target goes to stop_chosen; an Ask target is put to the user and its session ids are remembered
 * for the next call. The last question and the last stopped chat outlive a call in process-wide
 * records, and one lock held for the whole call keeps two stops from mixing them.
 */
#include "voice/routing/StopRouting.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"
#include "harness/claude/ChatTurnStop.h"
#include "platform/TurnRegistry.h"
#include "turn/StopSummary.h"
#include "turn/VoiceStop.h"
#include "voice/routing/ChatLabels.h"
#include "voice/routing/RouterCall.h"
#include "voice/routing/RouterChatSummary.h"
#include "voice/live/SpokenLanguage.h"
#include "voice/routing/VoiceListings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace lumo::voice::routing {

namespace {

using Json = nlohmann::ordered_json;
using live::StopCandidate;
using live::StopTarget;

// A chat that ran in the last ten minutes may still be what the user wants stopped.
constexpr std::uint64_t kRecentlyActiveMs = 600'000;

constexpr std::string_view kLastMessageNote =
    "last_message = the agent's last words before the stop \u2014 only if the user asks what it was doing; never "
    "say it on your own.";
constexpr std::string_view kAnswerNote = "When the user answers, call stop_agent again with `chat` = the chat they chose.";

// One stop at a time, from its first look at the chats to its answer: a second stop waits (on its
// own blocking thread) until the first has answered.
std::mutex& stop_lock() {
  static std::mutex lock;
  return lock;
}

// The chats Lumo's last "which chat to stop" question offered, and the chat a spoken stop stopped
// last, are kept by their ids: a chat's router name follows its place in the list, which a stop
// (or any chat's work) changes.
struct StopQuestion {
  // Guards `sids`. The list is replaced when a new question is asked and emptied when a chat is
  // chosen to stop; the other answers leave it as it was.
  std::mutex lock;
  std::vector<std::string> sids;
};
StopQuestion& stop_question() {
  static StopQuestion record;
  return record;
}

struct LastStoppedChat {
  std::string sid;
  // Unix time at which the stop was made, not when the agent's turn had ended.
  std::uint64_t at_ms = 0;
};
struct LastStop {
  std::mutex lock;
  // Empty until the first stop of this process; later stops overwrite it and nothing clears it.
  std::optional<LastStoppedChat> stop;
};
LastStop& last_stop() {
  static LastStop record;
  return record;
}

// The user's words: the rest of the latest line that begins "User: ", trimmed; empty when that
// rest is blank or no line begins so.
std::string latest_user_line(const std::vector<std::string>& conversation) {
  // Searches from the newest line back, and the first "User: " line found decides even when its
  // rest is blank: after "User: stop" and then a blank "User: " line the result is empty, not
  // "stop". The 6 is the length of that prefix.
  for (auto line = conversation.rbegin(); line != conversation.rend(); ++line)
    if (line->size() >= 6 && line->starts_with("User: ")) return std::string(base::trim(std::string_view(*line).substr(6)));
  return {};
}

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  // Below a second one decimal of milliseconds is shown, from there on seconds: 87.34 ms gives
  // "87.3ms" and 1250 ms gives "1.250s".
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  return ms >= 1000.0 ? fmt::format("{:.3f}s", ms / 1000.0) : fmt::format("{:.1f}ms", ms);
}

// The stop's view of the candidates: which may be stopped, how each is spoken of, in what state.
class StopChats {
 public:
  // Names and candidates are built in the order of the chats, one for each, so each candidate's
  // name can be found again with named(). The chats don't change after this, which keeps the
  // pointers handed out by the lookups below valid as long as this object stays in place.
  StopChats(std::vector<live::RouterChat> stoppable, const std::vector<std::string>& working_names)
      : m_chats(std::move(stoppable)) {
    for (const live::RouterChat& chat : m_chats) {
      m_names.push_back(chat.router_name);
      m_candidates.push_back(StopCandidate{
          .name = chat.router_name,
          .label = chat.chat.project + "/" + chat.chat.workspace,
          .working = std::ranges::find(working_names, chat.router_name) != working_names.end(),
          .last_activity = chat.last_activity_ms});
    }
  }

  bool empty() const { return m_chats.empty(); }
  const std::vector<live::RouterChat>& chats() const { return m_chats; }
  const std::vector<std::string>& names() const { return m_names; }
  const std::vector<StopCandidate>& candidates() const { return m_candidates; }

  // Exact comparison, for names that came from this list; what the voice said goes through find()
  // instead.
  const live::RouterChat* named(std::string_view name) const {
    for (const live::RouterChat& chat : m_chats)
      if (chat.router_name == name) return &chat;
    return nullptr;
  }
  // Finds a chat remembered from an earlier call, whose router name may have changed since.
  const live::RouterChat* with_sid(std::string_view sid) const {
    for (const live::RouterChat& chat : m_chats)
      if (chat.chat.sid == sid) return &chat;
    return nullptr;
  }
  // The chat's workspace, the name the voice speaks of it by; the name itself for no chat here.
  std::string spoken(std::string_view name) const {
    const live::RouterChat* chat = named(name);
    return chat ? chat->chat.workspace : std::string(name);
  }
  // The chat named in the voice's `chat` argument.
  const live::RouterChat* find(std::string_view said) const {
    // The loose match only yields one of the exact names, which is then looked up; null when
    // nothing matches.
    const std::optional<std::string> name = live::find_chat_by_name(m_names, said);
    return name ? named(*name) : nullptr;
  }

  // States come after construction, because working them out needs to know which chats wait on the
  // user, and that is asked for with the folders of the chats held here.
  void set_state(const std::string& name, std::string state) { m_states[name] = std::move(state); }
  std::optional<std::string> state(const std::string& name) const {
    auto found = m_states.find(name);
    if (found == m_states.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::vector<live::RouterChat> m_chats;
  std::vector<std::string> m_names;
  std::vector<StopCandidate> m_candidates;
  std::map<std::string, std::string> m_states;
};

// The answers, each with the sentence the voice says in the user's language.
class StopAnswers {
 public:
  // Only a view of the language is kept, so the text behind it must outlive this object.
  explicit StopAnswers(std::optional<std::string_view> language) : m_language(language) {}

  Json nothing_running() const {
    Json answer = Json::object();
    answer["result"] = "nothing_running";
    answer["speak"] = speak("that no chat is working right now");
    return answer;
  }
  // The short form, without files or last words: used when the wait brought back no finished turn,
  // and when a stop is repeated.
  Json stopped(const std::string& chat) const {
    Json answer = Json::object();
    answer["result"] = "stopped";
    answer["chat"] = chat;
    answer["speak"] = speak("that " + chat + " is stopped");
    return answer;
  }
  Json stopped(const std::string& chat, const std::vector<std::string>& changed, const std::string& summary,
               const std::optional<std::string>& last_message) const {
    Json answer = Json::object();
    answer["result"] = "stopped";
    answer["chat"] = chat;
    answer["changed"] = changed;
    answer["speak"] = speak("that " + summary);
    // A missing last message is sent as null, so the key is there either way and the note below
    // always has something to refer to.
    answer["last_message"] = last_message ? Json(*last_message) : Json();
    answer["note"] = kLastMessageNote;
    return answer;
  }
  // For a chat that was chosen but had no turn to stop, such as one listed only because it ran a
  // few minutes ago.
  Json not_working(const std::string& chat, const std::string& state) const {
    Json answer = Json::object();
    answer["result"] = "not_working";
    answer["chat"] = chat;
    answer["state"] = state;
    answer["speak"] = speak("that " + chat + " isn't working (" + state + ") \u2014 nothing was stopped");
    return answer;
  }
  Json not_stopped(const std::vector<std::string>& which) const {
    Json answer = Json::object();
    answer["result"] = "not_stopped";
    answer["which"] = which;
    answer["speak"] =
        speak("that nothing is stopped yet, and ask which chat to stop: " + fmt::format("{}", fmt::join(which, " or ")));
    answer["note"] = kAnswerNote;
    return answer;
  }

 private:
  std::string speak(std::string_view statement) const { return speak_line(m_language, statement); }
  std::optional<std::string_view> m_language;
};

// The stop request the router reads: the user's words, the conversation, and one card per
// stoppable chat with the state this stop worked out.
Json stop_request_body(const StopRoutingParts& parts, const StopChats& chats, std::string_view words,
                       const std::vector<std::string>& conversation, std::uint64_t now) {
  Json body = Json::object();
  body["mode"] = "mega";
  // Without a user line the request would be blank, so the plain word "stop" stands in for it.
  body["request"] = one_line_cut(words.empty() ? std::string_view("stop") : words, 1900);
  body["convo"] = router_convo(conversation);
  body["chats"] = Json::array();
  std::vector<live::ChatSummaryPair> cards;
  // Each chat is copied, so that the state worked out by this stop can replace its status on the
  // card without touching the list the lookups use.
  for (live::RouterChat chat : chats.chats()) {
    chat.chat.status = chats.state(chat.router_name).value_or(std::string());
    cards.emplace_back(chat.router_name, router_chat_summary(parts.router.data, parts.router.git, chat, now));
  }
  Json snapshot = Json::object();
  snapshot["id"] = "stop-" + router_snapshot_id(now);
  snapshot["chats"] = router_card_objects(cards);
  body["snapshot"] = std::move(snapshot);
  body["changed"] = Json::array();
  // No talk chat, no viewed chat and no focus are reported, in step with the empty RouteState that
  // ask_router uses to read the verdict.
  Json state = Json::object();
  state["talk"] = Json();
  state["viewed"] = Json();
  state["front"] = false;
  body["state"] = std::move(state);
  body["verify"] = false;
  return body;
}

// Where the router sends the stop, or where the stop goes on its own when it can't be asked.
struct RouterStop {
  StopTarget target;
  std::map<std::string, std::string> notes;  // this stop's only: never kept for the requests
};
RouterStop ask_router(const StopRoutingParts& parts, const StopChats& chats, const std::string& words,
                      const std::vector<std::string>& conversation, std::uint64_t now) {
  base::Logger& log = parts.router.log;
  // Measured on the monotonic clock, so a change of the system time can't distort the logged
  // duration.
  const base::MonoTime started = parts.router.clock.mono_now();
  const backend::BackendOutcome outcome =
      call_router(parts.router.server, stop_request_body(parts, chats, words, conversation, now));
  if (!outcome) {
    log.line("[lumo] mega: stop \u2014 /v1/route failed (" + outcome.error().message + ")");
    // A failed call counts as a question with no choices and no label, which leaves stop_target
    // only the candidates, with their working flags and activity times, to decide by.
    return {live::stop_target(live::RouteDecision::ask({}), std::nullopt, chats.candidates()), {}};
  }
  const Json& answer = outcome->get();
  const Json& decide = answer_member(answer, "decide");
  RouterOffers offers = read_router_offers(decide, chats.names());
  const RouterVerdicts verdicts = read_router_verdicts(answer);
  // Left empty on purpose of the stop: with neither a talk chat nor a viewed chat, the verdict
  // "unnamed" resolves to a question instead of a route to the talk chat, so an unnamed stop isn't
  // tied to the chat the user talks to.
  const RouteState state;
  const live::RouteDecision decision = live::resolve_route_target(
      verdicts.label, verdicts.decide, true, chats.names(),
      [&](std::string_view said) { return resolve_route_decision(said, chats.names(), state, words); },
      offers.offered);
  StopTarget target = live::stop_target(decision, verdicts.label, chats.candidates());
  log.line(fmt::format("[lumo] mega: stop \u2014 label {} decide {} \u2192 {} \u2192 {} in {}",
                       answer_member(answer, "label").dump(), decide.dump(), debug_form(decision), debug_form(target),
                       elapsed_text(parts.router.clock.mono_now() - started)));
  return {std::move(target), std::move(offers.notes)};
}

// Stops the chosen chat and says what came of it.
Json stop_chosen(const StopRoutingParts& parts, const StopChats& chats, const StopAnswers& answers,
                 const std::string& name) {
  {
    // Choosing a chat settles the open question, even if that chat turns out to have no turn. The
    // block ends the lock before the stop, which may take a while.
    StopQuestion& question = stop_question();
    std::lock_guard guard(question.lock);
    question.sids.clear();
  }
  const live::RouterChat* chat = chats.named(name);
  // A name outside the stoppable chats stops nothing.
  if (!chat) return answers.nothing_running();
  const std::string spoken = chat->chat.workspace;
  const turn::VoiceStopServices& stop = parts.stop;
  const platform::StopOutcome stopped = harness::stop_chat_for_voice(stop.turns, chat->chat.sid, stop.hooks);
  // The state is the phrase mega_stop set before routing; "not working" is used only when none was
  // set.
  if (!stopped.found) return answers.not_working(spoken, chats.state(name).value_or("not working"));
  {
    // Recorded only once a turn was really found, and before the wait below, so the time a repeat
    // is measured from is that of the stop and not of the agent's end.
    LastStop& last = last_stop();
    std::lock_guard guard(last.lock);
    last.stop = LastStoppedChat{chat->chat.sid, parts.router.clock.now_unix_ms()};
  }
  // The turn id ties the wait to the turn just stopped in this chat.
  const std::optional<turn::StoppedTurn> turn =
      turn::wait_for_stopped_turn(stop, chat->chat.project_folder, chat->chat.sid, stopped.turn_id);
  // The stop has been made even when no finished turn comes back, so the answer is still
  // "stopped", only without files and last words.
  if (!turn) return answers.stopped(spoken);
  return answers.stopped(spoken, turn->summary.files,
                         turn::stop_sentence(spoken, turn->summary.files, turn->already_finished, turn->unsent),
                         turn->summary.said);
}

}  // namespace

// StopRoutingParts holds a reference, which can't be null, so a caller with no source of waiting
// chats passes this one shared object.
WaitingChats& no_waiting_chats() {
  static NoWaitingChats none;
  return none;
}

Json mega_stop(const StopRoutingParts& parts, const std::optional<std::string>& chat,
               const std::vector<std::string>& conversation) {
  // Held until the answer is returned, through the router call and the wait for the stopped turn.
  // The records' own locks are taken under it, one at a time and briefly.
  std::lock_guard one_at_a_time(stop_lock());
  const RouterParts& router = parts.router;
  const std::optional<std::string> active = router.screen.active_chat_id();
  const std::optional<std::string> talk = talk_chat_sid();
  // A chat counts as working when the turn registry has a running turn for its session id.
  CandidateOverview overview =
      candidate_overview(router_candidate_chats(router.data, active, talk), talk, active,
                         [&](std::string_view sid) { return parts.stop.turns.running_turn(sid) != nullptr; });
  // Read after the lock is gained, so a stop that had to wait judges by the present. The same
  // moment serves the recency test, the state phrases, the router request and the repeat test.
  const std::uint64_t now = router.clock.now_unix_ms();

  std::vector<live::RouterChat> stoppable;
  for (live::RouterChat& candidate : overview.candidates) {
    const bool working = std::ranges::find(overview.working_names, candidate.router_name) != overview.working_names.end();
    // An activity time of 0 means none is known, so such a chat qualifies only by working.
    // Otherwise a chat last active 599,999 ms ago is kept and one at 600,000 ms is dropped, unless
    // it works.
    const bool recent = candidate.last_activity_ms != 0 &&
                        base::ms_since(now, candidate.last_activity_ms) < kRecentlyActiveMs;
    // The chat is moved out of the overview, so both tests must come before this; the list of
    // working names is separate and still whole for StopChats.
    if (working || recent) stoppable.push_back(std::move(candidate));
  }
  StopChats chats(std::move(stoppable), overview.working_names);
  const std::string words = latest_user_line(conversation);
  const StopAnswers answers(detect_indic_language(words));
  // Leaves before the waiting chats are refreshed or the router is called, since there is nothing
  // to choose from.
  if (chats.empty()) return answers.nothing_running();

  // A set, so that a folder shared by several chats is asked about once.
  std::set<std::string> folders;
  for (const live::RouterChat& candidate : chats.chats()) folders.insert(candidate.chat.project_folder);
  const std::vector<std::string> waiting =
      parts.waiting.refresh_attention(std::vector<std::string>(folders.begin(), folders.end()));
  // Has to run before ask_router, which copies these states onto the cards, and before
  // stop_chosen, which may speak them. Setting a state changes only the state map, so the
  // candidates being walked stay put.
  for (const StopCandidate& candidate : chats.candidates()) {
    // Never null: the candidates were built from these same chats and names.
    const live::RouterChat& record = *chats.named(candidate.name);
    const bool waits = std::ranges::find(waiting, record.chat.sid) != waiting.end();
    chats.set_state(candidate.name, live::chat_status_phrase(router.data, record, candidate.working, waits, now));
  }

  // The user's answer to Lumo's last question stops the chat they chose at once.
  std::optional<StopTarget> target;
  // Stays empty when the user's answer picks the chat; otherwise holds the router's reasons by
  // router name, for the question below.
  std::map<std::string, std::string> notes;
  // A blank `chat` is treated like a missing one.
  const std::string said = chat ? std::string(base::trim(*chat)) : std::string();
  if (!said.empty()) {
    std::vector<std::string> offered;
    {
      StopQuestion& question = stop_question();
      std::lock_guard guard(question.lock);
      offered = question.sids;
    }
    const live::RouterChat* found = chats.find(said);
    // The named chat skips the router only if the last question offered it, compared by session
    // id. After a question about "app" and "site", "site" is stopped directly, while "docs" goes
    // to the router like any new request.
    if (found && std::ranges::find(offered, found->chat.sid) != offered.end()) {
      router.log.line("[lumo] mega: stop \u2014 the user's answer to Lumo's question \u2192 " + found->router_name);
      target = StopTarget::stop(found->router_name);
    }
  }
  if (!target) {
    // The router is given the user's own words and the conversation, not the voice's `chat`
    // argument.
    RouterStop routed = ask_router(parts, chats, words, conversation, now);
    target = std::move(routed.target);
    notes = std::move(routed.notes);
  }

  std::optional<LastStoppedChat> last;
  {
    LastStop& record = last_stop();
    std::lock_guard guard(record.lock);
    last = record.stop;
  }
  std::optional<live::RememberedStop> remembered;
  // The stopped chat's id is turned back into the name it has in this call, because the target
  // speaks in names. If it is no longer among the stoppable chats, there is nothing to compare
  // with.
  if (last)
    if (const live::RouterChat* stopped = chats.with_sid(last->sid))
      remembered = live::RememberedStop{stopped->router_name, last->at_ms};
  // Comes before the switch, so a repeat, however its target was found, returns without stopping
  // anything or asking a new question.
  if (const std::optional<std::string> again = live::recently_stopped_chat(*target, remembered, now)) {
    router.log.line("[lumo] mega: stop \u2014 " + *again + " was stopped just now; the same answer");
    return answers.stopped(chats.spoken(*again));
  }

  switch (target->kind) {
    case StopTarget::Kind::Stop:
      // Relies on a Stop target holding at least one name.
      return stop_chosen(parts, chats, answers, target->names.front());
    case StopTarget::Kind::Ask: {
      {
        // Kept by id for the next call's answer; a name that matches no chat here has no id and is
        // left out.
        std::vector<std::string> sids;
        for (const std::string& name : target->names)
          if (const live::RouterChat* offered = chats.named(name)) sids.push_back(offered->chat.sid);
        StopQuestion& question = stop_question();
        std::lock_guard guard(question.lock);
        question.sids = std::move(sids);
      }
      std::vector<std::string> which;
      for (const std::string& name : target->names) {
        // The router's note for this stop comes first, then the chat's title cut to 60. A chat in
        // workspace "app" titled "Fix login", with no note, is offered as "app (Fix login)".
        std::string why;
        if (auto note = notes.find(name); note != notes.end())
          why = note->second;
        else if (const live::RouterChat* offered = chats.named(name))
          why = one_line_cut(offered->chat.title, 60);
        which.push_back(chats.spoken(name) + " (" + why + ")");
      }
      return answers.not_stopped(which);
    }
    case StopTarget::Kind::Nothing:
      break;
  }
  // Reached when the target is Nothing: chats could have been stopped, but none was meant.
  return answers.nothing_running();
}

}  // namespace lumo::voice::routing

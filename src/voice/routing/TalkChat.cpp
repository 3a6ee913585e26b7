/*
 * Holds the process's talk chat in one locked record, which is copied out, replaced or taken as a
 * whole, and reads router labels into a route, a question or nothing. The decision doesn't look at
 * that record: the caller passes the chats' names in a RouteState, and may pass an empty one.
 */
#include "voice/routing/TalkChat.h"

#include "base/Assert.h"
#include "base/Regex.h"
#include "base/Text.h"

#include <map>
#include <mutex>
#include <utility>

namespace lumo::voice::routing {

namespace {

struct TalkRecord {
  std::mutex lock;
  std::optional<TalkChat> chat;
};

TalkRecord& talk_record() {
  static TalkRecord record;
  return record;
}

const base::Regex& deictic_pattern() {
  // Compiled once, at first use. Only the English words stand between word boundaries, so "this"
  // isn't found in "thistle"; the other words also match inside longer ones.
  static const base::Regex pattern = [] {
    auto compiled = base::Regex::compile(
        "(?i)\\b(this|here|this one)\\b|ithil|ivide|indha|inge|yahan|yahaan|"
        "\u092F\u0939\u093E\u0901|\u092F\u0939\u093E\u0902|\u0907\u0938\u092E\u0947\u0902|\u0907\u0925\u0947|"
        "\u0D07\u0D24\u0D3F\u0D7D|\u0D07\u0D35\u0D3F\u0D1F\u0D46|\u0B87\u0BA8\u0BCD\u0BA4|\u0B87\u0B99\u0BCD\u0B95|"
        "\u0C07\u0C15\u0C4D\u0C15\u0C21|\u0C87\u0CB2\u0CCD\u0CB2\u0CBF|\u098F\u0996\u09BE\u09A8\u09C7");
    LUMO_ASSERT(compiled.has_value(), "the deictic pattern compiles");
    return std::move(*compiled);
  }();
  return pattern;
}

}  // namespace

std::optional<TalkChat> viewed_chat() {
  TalkRecord& record = talk_record();
  std::lock_guard guard(record.lock);
  return record.chat;
}

void replace_talk_chat(std::optional<TalkChat> chat) {
  TalkRecord& record = talk_record();
  std::lock_guard guard(record.lock);
  record.chat = std::move(chat);
}

std::optional<TalkChat> take_talk_chat() {
  TalkRecord& record = talk_record();
  std::lock_guard guard(record.lock);
  return std::exchange(record.chat, std::nullopt);
}

RouteDecision resolve_route_decision(std::string_view label, const std::vector<std::string>& names,
                                     const RouteState& state, std::string_view request) {
  // The verdict words are tested before the names, so a chat called "unclear" can't be reached by
  // that label.
  if (label.empty() || label == "unclear") return RouteDecision::ask({});
  if (label == "no_request") return RouteDecision::nothing();
  if (label == "unnamed") {
    if (state.talk) {
      // Talking to "app" while viewing "site", "stop this" asks between the two; "stop it" goes to
      // "app".
      if (state.viewed && *state.viewed != *state.talk && is_deictic_request(request))
        return RouteDecision::ask({*state.talk, *state.viewed});
      return RouteDecision::route(*state.talk);
    }
    // Without a talk chat, the viewed chat counts only while the window has the focus.
    if (state.viewed && state.front) return RouteDecision::route(*state.viewed);
    return RouteDecision::ask({});
  }
  if (auto name = find_chat_by_name(names, label)) return RouteDecision::route(std::move(*name));
  return RouteDecision::ask({});
}

std::vector<std::string> unique_chat_labels(const std::vector<snapshot::RouteCandidate>& candidates) {
  std::vector<std::string> bases;
  std::map<std::string, std::size_t> total;
  // Counted in a first pass, since the first of several equal labels needs its number too: a/x,
  // b/y, a/x become a/x#1, b/y, a/x#2.
  for (const snapshot::RouteCandidate& candidate : candidates) {
    bases.push_back(candidate.project + "/" + candidate.workspace);
    ++total[bases.back()];
  }
  std::map<std::string, std::size_t> met;
  std::vector<std::string> labels;
  for (std::string& base : bases) {
    const std::size_t count = ++met[base];
    // Both counts are looked up by the bare label, so they must be read before the number is
    // appended.
    if (total[base] > 1) base += "#" + std::to_string(count);
    labels.push_back(std::move(base));
  }
  return labels;
}

bool is_deictic_request(std::string_view text) {
  return deictic_pattern().is_match(base::to_valid_utf8(text));
}

std::optional<std::string> talk_chat_sid() {
  std::optional<TalkChat> talk = viewed_chat();
  if (!talk) return std::nullopt;
  return std::move(talk->session_id);
}

}  // namespace lumo::voice::routing

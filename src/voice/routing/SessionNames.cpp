#include "voice/routing/SessionNames.h"

#include "base/CharClasses.h"
#include "base/Text.h"
#include "voice/routing/NameMatching.h"
#include "voice/routing/VocabLookup.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <array>

namespace lumo::voice::routing {

using NamedChat = snapshot::RouteCandidate;

namespace {

constexpr std::uint32_t kNameKept = 60;
constexpr std::uint32_t kStrongName = 95;
constexpr std::uint32_t kTopicKept = 40;

constexpr std::array<std::string_view, 23> kTopicStopWords = {
    "the", "a",  "an",  "to",     "in",  "on",  "of",   "and",  "for",    "with",   "it",    "that",
    "this", "one", "please", "can", "you", "add", "make", "fix", "run", "update", "change"};

std::vector<std::string> name_tokens(std::string_view text) {
  return base::letter_digit_runs(text, "-/_");
}

std::vector<std::string> topic_words(std::string_view text) {
  std::vector<std::string> words;
  for (std::string& word : base::letter_digit_runs(base::to_lower(text))) {
    if (word.size() < 3) continue;
    if (std::ranges::find(kTopicStopWords, std::string_view(word)) != kTopicStopWords.end()) continue;
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> candidate_names(const NamedChat& chat) {
  std::vector<std::string> names;
  auto add = [&](std::string name) {
    if (!name.empty()) names.push_back(std::move(name));
  };
  add(chat.workspace);
  const std::size_t slash = chat.branch.rfind('/');
  add(slash == std::string::npos ? chat.branch : chat.branch.substr(slash + 1));
  add(chat.project);
  add(chat.sid);
  names.push_back(chat.project + " " + chat.workspace);
  return names;
}

std::size_t title_words(std::string_view title) {
  std::size_t count = 0;
  bool in_word = false;
  for (char c : title) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!blank && !in_word) ++count;
    in_word = !blank;
  }
  return count;
}

SessionNameDecision none(std::string note) {
  return SessionNameDecision{"none", {}, std::move(note), std::nullopt, 0};
}

SessionNameDecision route_to(const NamedChat& chat, std::uint32_t score, std::string note) {
  return SessionNameDecision{"route", {}, std::move(note), chat, score};
}

SessionNameDecision route_to_empty_current(const NamedChat& chat) {
  return route_to(chat, 100, "The current session \u2014 a new, empty chat; new work goes there.");
}

struct Scored {
  const NamedChat* chat;
  std::uint32_t score;
};

void sort_by_score(std::vector<Scored>& scored) {
  std::ranges::stable_sort(scored, [](const Scored& a, const Scored& b) { return a.score > b.score; });
}

SessionNameDecision ask_among(const std::vector<Scored>& scored, std::string note) {
  SessionNameDecision asked{"ask", {}, std::move(note), *scored.front().chat, scored.front().score};
  for (std::size_t at = 0; at < scored.size() && at < 3; ++at) asked.options.push_back(*scored[at].chat);
  return asked;
}

std::string place_of(const NamedChat& chat) {
  return chat.project + "/" + chat.workspace + " \"" + chat.title + "\"";
}

}  // namespace

std::uint32_t chat_name_score(std::string_view words, const NamedChat& chat) {
  const std::vector<std::string> tokens = name_tokens(words);
  const std::vector<std::string> names = candidate_names(chat);
  const std::size_t title_count = title_words(chat.title);
  std::uint32_t best = 0;
  for (std::size_t window = 1; window <= 3 && window <= tokens.size(); ++window) {
    const std::uint32_t title_cap = title_count < 2 || window == 1 ? 90 : 100;
    for (std::size_t start = 0; start + window <= tokens.size(); ++start) {
      std::string joined = tokens[start];
      for (std::size_t at = start + 1; at < start + window; ++at) joined += " " + tokens[at];
      const std::string spoken = normalize_spoken_forms(joined);
      if (spoken.size() < 3) continue;
      const std::string phrase = normalize_name_words(spoken);
      for (const std::string& name : names) best = std::max(best, name_match_score(spoken, phrase, name));
      best = std::max(best, std::min(title_cap, name_match_score(spoken, phrase, chat.title)));
    }
  }
  return best;
}

std::uint32_t chat_topic_score(std::string_view words, const NamedChat& chat, const CodeNamesMentioned& code_names) {
  std::uint32_t by_words = 0;
  const std::vector<std::string> content = topic_words(words);
  if (!content.empty()) {
    const std::string text = base::to_lower(chat.title + " " + chat.about);
    std::size_t held = 0;
    for (const std::string& word : content)
      if (text.find(word) != std::string::npos) ++held;
    by_words = static_cast<std::uint32_t>(held * 100 / content.size());
  }
  std::uint32_t by_code = 0;
  if (code_names) by_code = static_cast<std::uint32_t>(std::min<std::size_t>(100, 40 * code_names(chat, words)));
  return std::max(by_words, by_code);
}

CodeNamesMentioned vocabulary_code_names(ProjectVocabulary* vocabulary) {
  if (!vocabulary) return {};
  return [vocabulary](const snapshot::RouteCandidate& chat, std::string_view words) -> std::size_t {
    std::error_code missing;
    if (chat.work_folder.empty() || !std::filesystem::is_directory(chat.work_folder, missing)) return 0;
    return find_code_names_in_text(*vocabulary, chat.work_folder, words).size();
  };
}

SessionNameDecision find_session_by_name(std::string_view words, const snapshot::RouteCandidates& candidates,
                                         const CodeNamesMentioned& code_names) {
  const std::vector<const NamedChat*> pool = snapshot::all_route_candidates(candidates);
  if (pool.empty() || base::trim(words).empty()) return none("No sessions to route to.");

  const NamedChat* empty_current = nullptr;
  if (candidates.current)
    if (const NamedChat* current = snapshot::find_route_candidate(candidates, *candidates.current))
      if (base::trim(current->about).empty()) empty_current = current;
  auto is_current = [&](const NamedChat& chat) { return candidates.current && chat.sid == *candidates.current; };

  std::vector<Scored> kept;
  for (const NamedChat* chat : pool)
    if (const std::uint32_t score = chat_name_score(words, *chat); score >= kNameKept) kept.push_back({chat, score});
  sort_by_score(kept);

  if (kept.empty()) {
    if (empty_current) return route_to_empty_current(*empty_current);
    std::vector<Scored> topics;
    for (const NamedChat& chat : candidates.active)
      if (const std::uint32_t score = chat_topic_score(words, chat, code_names); score >= kTopicKept)
        topics.push_back({&chat, score});
    sort_by_score(topics);
    if (topics.empty()) return none("No session matches \u2014 stay on the current one and say so.");
    if (is_current(*topics.front().chat)) return route_to(*topics.front().chat, topics.front().score, "The current session.");
    return ask_among(topics, "This seems to be about " + place_of(*topics.front().chat) +
                                 " \u2014 confirm with the user before sending.");
  }

  const Scored& best = kept.front();
  if (is_current(*best.chat)) return route_to(*best.chat, best.score, "The current session.");
  if (best.score >= kStrongName) {
    std::size_t strong = 0;
    bool one_place = true;
    for (const Scored& match : kept) {
      if (match.score < kStrongName) continue;
      ++strong;
      if (match.chat->project != best.chat->project || match.chat->workspace != best.chat->workspace) one_place = false;
    }
    if (one_place) {
      const NamedChat& chat = *best.chat;
      return route_to(chat, best.score,
                      strong == 1 ? "Named: " + place_of(chat) + "."
                                  : fmt::format("Named: {}/{} \u2014 its latest chat \"{}\" ({} chats there).",
                                                chat.project, chat.workspace, chat.title, strong));
    }
  }
  if (empty_current) return route_to_empty_current(*empty_current);
  return ask_among(kept, "Several sessions match that name \u2014 ask the user which one.");
}

std::optional<nlohmann::ordered_json> route_ask_answer(const SessionNameDecision& named,
                                                       const std::optional<std::string>& current_sid) {
  if (!named.target) return std::nullopt;
  if (current_sid && *current_sid == named.target->sid) return std::nullopt;
  if (named.decision != "ask" && named.decision != "route") return std::nullopt;
  auto chat_line = [](const NamedChat& chat) { return place_of(chat) + " (id " + chat.sid + ")"; };
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["error"] = "Not sent. This may belong to " + chat_line(*named.target) +
                    ", not the current session. Ask the user which session, then call send_claude with that "
                    "target id.";
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const NamedChat& chat : named.options) lines.push_back(chat_line(chat));
  answer["candidates"] = std::move(lines);
  return answer;
}

std::optional<std::string> answer_with_session_name(std::string_view words, const std::optional<std::string>& asker,
                                                    const snapshot::RouteCandidates& candidates,
                                                    const CodeNamesMentioned& code_names) {
  const SessionNameDecision named = find_session_by_name(words, candidates, code_names);
  if (named.decision != "route" || !named.target) return std::nullopt;
  if (asker && *asker == named.target->sid) return std::nullopt;
  std::string asker_label = "the agent";
  if (asker)
    if (const NamedChat* found = snapshot::find_route_candidate(candidates, *asker)) asker_label = place_of(*found);
  const std::string target = place_of(*named.target);
  return fmt::format(
      "Not recorded as an answer: the user's words name {0}, but the question is from {1}. Ask the user, in one short "
      "sentence: is this the answer to {1}'s question, or a new request for {0}? If it's a new request, use "
      "find_target / send_claude for it; if it's the answer, call answer_ask again with their answer.",
      target, asker_label);
}

}  // namespace lumo::voice::routing

// A chat named by voice ("the login fix", "the api chat in backend") found among the route
// candidates: each chat's workspace, branch, project, id and title scored against the spoken
// words, with the spoken forms of file and symbol names understood; without a name that fits, the
// words are matched against what the open chats are about. The answer routes to one chat, asks the
// user among a few, or stays where the voice is, with a note for the voice model.
#pragma once

#include "snapshot/RouteCandidates.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::routing {

// What the spoken words name: "none", "ask" (with up to three options) or "route", the note for
// the voice, the chosen or best-guess chat and its score (0 to 100; 0 for "none").
struct SessionNameDecision {
  std::string decision;
  std::vector<snapshot::RouteCandidate> options;
  std::string note;
  std::optional<snapshot::RouteCandidate> target;
  std::uint32_t score = 0;
};

// How many of the code names of the chat's work folder (its project vocabulary) the spoken words
// mention; none: code names count for nothing.
using CodeNamesMentioned = std::function<std::size_t(const snapshot::RouteCandidate&, std::string_view words)>;

class ProjectVocabulary;
// The count from the voices' project vocabulary, as every lookup of a spoken chat name takes it; a
// work folder that is gone is not looked at. Without a vocabulary (none given), code names count
// for nothing. The vocabulary must outlive the function.
CodeNamesMentioned vocabulary_code_names(ProjectVocabulary* vocabulary);

SessionNameDecision find_session_by_name(std::string_view words, const snapshot::RouteCandidates& candidates,
                                         const CodeNamesMentioned& code_names = {});

// The answer that holds back a request for the current chat whose words (looked up as `named`)
// point at another chat; none when it may go.
std::optional<nlohmann::ordered_json> route_ask_answer(const SessionNameDecision& named,
                                                       const std::optional<std::string>& current_sid);

// The words given as the answer to an agent's question, when they confidently name another chat:
// the note that asks the user which they meant; none when they are an answer.
std::optional<std::string> answer_with_session_name(std::string_view words, const std::optional<std::string>& asker,
                                                    const snapshot::RouteCandidates& candidates,
                                                    const CodeNamesMentioned& code_names = {});

// The score of the words against the chat's names and its title (the best window of one, two or
// three spoken tokens).
std::uint32_t chat_name_score(std::string_view words, const snapshot::RouteCandidate& chat);

// The share of the words' content words that the chat's title and about text hold, or 40 per code
// name of its work folder the words mention; the higher, at most 100.
std::uint32_t chat_topic_score(std::string_view words, const snapshot::RouteCandidate& chat,
                               const CodeNamesMentioned& code_names);

}  // namespace lumo::voice::routing

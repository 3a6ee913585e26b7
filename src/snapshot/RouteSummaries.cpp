/*
 * Builds one line of text per candidate chat for the request router. Each line starts with the
 * project, workspace, agent and title and then gains an about, a tasks and a last request part,
 * each only when there is something to put in it. Tasks and messages are read from the chat store
 * at each call. Each long part is cut on its own, and the finished line once more.
 */
#include "snapshot/RouteSummaries.h"

#include "base/Text.h"
#include "store/Transcript.h"

#include <fmt/format.h>

namespace lumo::snapshot {

namespace {

constexpr std::size_t kTitleLength = 90;
constexpr std::size_t kAboutLength = 220;
constexpr std::size_t kTasksLength = 160;
constexpr std::size_t kLastRequestLength = 140;
// The limits of the four parts add up to 610, which leaves 80 for the names and the words between
// them before the whole line is cut too.
constexpr std::size_t kSummaryLength = 690;
constexpr std::size_t kRecentMessages = 6;

std::string summary_of(const platform::DataFolder& data, const RouteCandidate& candidate,
                       const store::TodoSource& todos) {
  std::string summary = fmt::format("project {}, workspace {}, agent {}, title \"{}\"", candidate.project,
                                    candidate.workspace, candidate.agent,
                                    base::one_line_cut_plus(candidate.title, kTitleLength));
  if (!base::is_blank(candidate.about))
    summary += "; about: " + base::one_line_cut_plus(candidate.about, kAboutLength);
  // The stored task list goes in as text, put on one line and cut, not as a count of done tasks.
  if (auto tasks = store::read_chat_tasks(data, candidate.project_folder, candidate.sid, todos))
    summary += "; tasks: " + base::one_line_cut_plus(*tasks, kTasksLength);
  auto recent = store::read_transcript_tail_filtered(data, candidate.project_folder, candidate.sid, kRecentMessages);
  // Walks back from the end to the latest message of the user. Only the 6 messages read are
  // searched, so when none of them is the user's the line has no such part.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (it->first != "user") continue;
    summary += "; last request: " + base::one_line_cut_plus(it->second, kLastRequestLength);
    break;
  }
  return base::one_line_cut_plus(summary, kSummaryLength);
}

}  // namespace

std::vector<CandidateSummary> route_candidate_summaries(const platform::DataFolder& data,
                                                        const std::vector<RouteCandidate>& candidates,
                                                        std::vector<std::string> labels,
                                                        const store::TodoSource& todos) {
  std::vector<CandidateSummary> summaries;
  // The labels were taken by value, so each can be moved into its summary.
  for (std::size_t i = 0; i < candidates.size() && i < labels.size(); ++i)
    summaries.push_back(CandidateSummary{std::move(labels[i]), candidates[i].sid, candidates[i].project_folder,
                                         summary_of(data, candidates[i], todos)});
  return summaries;
}

}  // namespace lumo::snapshot

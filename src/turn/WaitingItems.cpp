/*
 * Gathers what waits on the user into at most two lines, the agent's question before the Review
 * window's request. The card gives a chat id but no title, so the title is searched for in the
 * recent projects' stored chats.
 */
#include "turn/WaitingItems.h"

#include "base/JsonTree.h"
#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "turn/AskState.h"
#include "turn/ReviewState.h"

#include <nlohmann/json.hpp>

namespace lumo::turn {

namespace {

constexpr std::size_t kWaitingTextMax = 200;

// The chat's title as the first recent project that holds the chat has it; "" when none does.
std::string waiting_chat_title(const platform::DataFolder& data, const std::string& sid) {
  // The first project that holds the chat ends the search, even when the title there is empty.
  for (const store::RecentProject& project : store::recent_projects(platform::read_settings(data)))
    if (auto session = store::load_session(data, project.folder, sid)) return session->title;
  return {};
}

// The text at "/questions/0/question" when it is a string.
const std::string* first_question_text(const nlohmann::ordered_json& request) {
  // Missing, non-array or empty `questions` gives null before element 0 is touched. The result
  // points into `request` and lives no longer than it does.
  const nlohmann::ordered_json* questions = base::find_member_at(request, {"questions"});
  if (!questions || !questions->is_array() || questions->empty()) return nullptr;
  return base::string_member((*questions)[0], "question");
}

}  // namespace

std::vector<std::string> waiting_items_text(const AskState& cards, const ReviewState& review,
                                            const platform::DataFolder& data) {
  std::vector<std::string> lines;
  if (auto card = cards.current_card()) {
    const std::string* question = first_question_text(card->request.get());
    std::string place;
    if (card->sid) {
      std::string title = waiting_chat_title(data, *card->sid);
      if (!title.empty()) place = " in \"" + title + "\"";
    }
    // A card with no readable question and no known title still gets a line: "• an agent's
    // question: a question". Only the question is cut to length, not the title.
    lines.push_back("• an agent's question" + place + ": " +
                    base::truncate_ellipsis(question ? *question : std::string("a question"), kWaitingTextMax));
  }
  if (auto instruction = review.instruction())
    lines.push_back("• a request in the Review window: " + base::truncate_ellipsis(*instruction, kWaitingTextMax));
  return lines;
}

}  // namespace lumo::turn

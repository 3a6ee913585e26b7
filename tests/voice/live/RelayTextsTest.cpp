/*
 * Checks the sentence that tells a voice an agent has finished, and the log entry that keeps the
 * user's spoken words beside the request made from them.
 */
#include "voice/live/RelayTexts.h"

#include "turn/ChatRelay.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {
namespace {

TEST(RelayTextsTest, TheFinishedRequestIsNamedBesideTheAgentsAnswer) {
  // Longer than the quoted request may be: it is cut to 299 letters plus the ellipsis, 300
  // characters in all.
  const std::string long_request(400, 'r');
  const struct {
    std::optional<std::string_view> request;
    std::string_view result;
    std::string text;
  } rows[] = {
      {" count the files ", " 3 files. ",
       "The agent finished the request \"count the files\". Relay this to the user, briefly: 3 files."},
      {"count the files", "  ", "The agent finished the request \"count the files\". Tell the user briefly."},
      {long_request, "done",
       "The agent finished the request \"" + std::string(299, 'r') + "…\". Relay this to the user, briefly: done"},
      {std::nullopt, "done", "The agent finished. Relay this to the user, briefly: done"},
      {"   ", "", "The agent finished the task. Tell the user briefly."},
      {std::nullopt, "", "The agent finished the task. Tell the user briefly."},
  };
  // Request and result are trimmed first, so a blank one counts as missing. With both missing the
  // sentence speaks of "the task"; with only the result missing it still names the request.
  for (const auto& row : rows)
    EXPECT_EQ(turn::agent_finished_relay_text(row.request, row.result), row.text) << row.result;
}

TEST(RelayTextsTest, OnlyARequestThatStartedANewChatWithoutTheOneVoiceKeepsTheSpokenWords) {
  const std::vector<std::string> words{"open a new chat", "and add a test"};
  // An entry needs the first flag set, the second clear and a text that is not blank; the text is
  // trimmed while the spoken words are kept as given.
  EXPECT_EQ(voice_request_log_entry(true, false, "  add a test ", words),
            (nlohmann::ordered_json{{"kind", "user"}, {"text", "add a test"}, {"voice", words}}));
  // Without spoken words the key is still there, holding an empty array.
  EXPECT_EQ(voice_request_log_entry(true, false, "add a test", {}).value()["voice"], nlohmann::ordered_json::array());
  EXPECT_EQ(voice_request_log_entry(false, false, "add a test", words), std::nullopt);  // an existing chat
  EXPECT_EQ(voice_request_log_entry(true, true, "add a test", words), std::nullopt);    // one voice for many
  EXPECT_EQ(voice_request_log_entry(true, false, "   ", words), std::nullopt);
}

}  // namespace
}  // namespace lumo::voice::live

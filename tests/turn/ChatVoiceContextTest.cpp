/*
 * Checks the label and transcript link that give a voice request its chat context, and the choice
 * of another agent to suggest. Both read chats stored in a data folder under a temporary home, so
 * each test first creates the project folder and then the chats or transcript it needs.
 */
#include "turn/ChatVoiceContext.h"

#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumo::turn {
namespace {

using records::HarnessId;

class ChatVoiceContextTest : public ::testing::Test {
 protected:
  // Returns the chat as it was created: the title and time are set on the stored record, so
  // callers should rely on the id alone.
  records::Session chat_on(std::string_view agent, std::string title = "") {
    records::Session chat = store::create_session(data, folder, agent);
    store::update_session(data, folder, chat.id, [&](records::Session& record) {
      record.title = title;
      record.updated = ++m_updated;  // a clear newest-first order
      return store::Save::Yes;
    });
    return chat;
  }
  void write_transcript(const std::string& sid, std::string_view text) {
    auto path = store::chat_transcript_path(data, folder, sid);
    ASSERT_TRUE(path);
    std::filesystem::create_directories(path->parent_path());
    // Binary mode keeps the line ends as given, so byte offsets match the text. The file is
    // replaced whole, and closed by the end of this statement.
    std::ofstream(*path, std::ios::binary) << text;
  }

  lumo::testing::TempDir home;
  lumo::testing::TempDir project;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  // The last part of this path, "shop", is what the label starts with. The folder itself is made
  // by the tests.
  const std::string folder = (project.path() / "shop").string();
  std::uint64_t m_updated = 1'000'000;
};

TEST_F(ChatVoiceContextTest, TheLabelAndTheStartOfTheTranscriptsLastLine) {
  std::filesystem::create_directories(folder);
  // A title of nothing but spaces counts as none, hence "New session" in the label.
  const records::Session chat = chat_on("claude", "   ");
  struct Case {
    const char* name;
    std::optional<std::string> transcript;
    // The byte offset where the last non-blank line starts. In the last case the first line takes
    // 7 bytes and its newline 1, so the second starts at 8; the blank lines after it are skipped.
    std::optional<std::uint64_t> at;
  };
  const Case cases[] = {
      {"no transcript", std::nullopt, std::nullopt},
      {"only white space", std::string(" \n\t\r\n"), std::nullopt},
      {"one line", std::string("{\"a\":1}\n"), 0},
      {"two lines and blank lines", std::string("{\"a\":1}\n{\"b\":2}\n\n  \n"), 8},
  };
  // The cases share one chat and no step removes its file, so the one without a transcript must
  // come first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.transcript) write_transcript(chat.id, *c.transcript);
    auto context = chat_context_for_voice(data, base::Clock::system(), folder, chat.id);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->label, "shop › root › New session");
    if (c.at)
      EXPECT_EQ(context->link, (TranscriptLink{folder, chat.id, *c.at}));
    else
      EXPECT_FALSE(context->link);
  }
  EXPECT_FALSE(chat_context_for_voice(data, base::Clock::system(), folder, "no-such-chat"));
}

TEST_F(ChatVoiceContextTest, AnotherInstalledAgentToSuggest) {
  std::filesystem::create_directories(folder);
  const std::vector<HarnessId> codex_pi = {HarnessId::Codex, HarnessId::Pi};
  // No chats: Claude Code when installed, else the first installed agent.
  EXPECT_EQ(other_installed_agent(data, folder, HarnessId::Codex, {HarnessId::Pi, HarnessId::Claude}),
            HarnessId::Claude);
  EXPECT_EQ(other_installed_agent(data, folder, HarnessId::Claude, codex_pi), HarnessId::Codex);
  EXPECT_EQ(other_installed_agent(data, folder, HarnessId::Codex, {HarnessId::Codex}), std::nullopt);

  // The project's chats come first, newest first, when their agent is installed.
  chat_on("codex");
  chat_on("claude");
  // The newest chat is on Claude, the agent to be replaced, so the older Codex chat decides.
  EXPECT_EQ(other_installed_agent(data, folder, HarnessId::Claude, codex_pi), HarnessId::Codex);
  chat_on("pi");
  // Codex is first in the installed list, so Pi can win only through its newer chat.
  EXPECT_EQ(other_installed_agent(data, folder, HarnessId::Claude, codex_pi), HarnessId::Pi);
}

}  // namespace
}  // namespace lumo::turn

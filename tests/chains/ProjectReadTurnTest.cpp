// A project's first read with the real Claude Code against the fake model server: "/init" sent as
// it is, then the spoken summary, which becomes the project note, the agent's read mark and a
// relay for the live voice; and a read whose "/init" is stopped, which asks nothing more.
#include "chains/ProjectRead.h"

#include "TurnFixture.h"
#include "store/ProjectNoteFile.h"
#include "store/ReadMarks.h"
#include "turn/ChatRelay.h"

#include <thread>

namespace lumo::chains {
namespace {

using ReadJson = turn::test::Json;

constexpr std::string_view kSummary =
    "Notes is a tiny project that keeps a README. It is plain text with git. The current work is its first notes.";

// The user messages' text of a model request, joined.
std::string request_user_text(const ReadJson& body) {
  std::string text;
  for (const ReadJson& message : body["messages"]) {
    if (message.value("role", "") != "user") continue;
    if (message["content"].is_string()) text += message["content"].get<std::string>();
    if (message["content"].is_array())
      for (const ReadJson& part : message["content"])
        if (part.value("type", "") == "text") text += part.value("text", "") + "\n";
  }
  return text;
}

class ProjectReadTurnTest : public turn::test::TurnFixture {
 protected:
  Result<void> read(std::string_view sid) {
    ProjectReadTurns reads(*runner, git, chats);
    return turn::run_project_read(data, voice, reads, project.string(), sid);
  }

  ProjectReadChats chats;
};

TEST_F(ProjectReadTurnTest, InitThenSummaryBecomeTheProjectNote) {
  serve(R"({"side":"Title","steps":[
    {"text":"I looked at the project and wrote CLAUDE.md."},
    {"text":"Here is what I found.\n\n)" + std::string(kSummary) + R"(\nLUMO-SAY: The project is read"}]})");
  const records::Session made = make_chat();
  voice.on_project = project.string();

  ASSERT_TRUE(read(made.id)) << ::testing::PrintToString(log.lines());

  // The read shows as the user's one request; neither request is recorded as typed.
  std::vector<std::string> user_texts;
  for (const ReadJson& entry : transcript(made.id))
    if (entry.value("kind", "") == "user") user_texts.push_back(entry.value("text", ""));
  EXPECT_EQ(user_texts, std::vector<std::string>{"Read this project first"});

  // "/init" reached Claude Code as its own command, undecorated; the summary request carries the
  // note on Lumo's own files and no project-note request.
  const std::vector<ReadJson> requests = model_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string init = request_user_text(requests[0]);
  EXPECT_EQ(init.find("Lumo also asks"), std::string::npos) << init;
  EXPECT_NE(init.find("CLAUDE.md"), std::string::npos) << init;
  const std::string summary = request_user_text(requests[1]);
  EXPECT_NE(summary.find(read_summary_request()), std::string::npos) << summary;
  EXPECT_EQ(summary.find("LUMO-PROJECT"), std::string::npos) << summary;

  const auto versions = store::load_project_note(data, project.string());
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].text, kSummary);
  EXPECT_EQ(versions[0].by, made.id);
  EXPECT_EQ(versions[0].commit, git.run_git(project, {"rev-parse", "main"}).value());
  EXPECT_TRUE(store::project_read_marked(data, project.string(), records::HarnessId::Claude));

  const auto relays = voice.relays();
  ASSERT_EQ(relays.size(), 1u);
  EXPECT_EQ(relays[0].text, "Relay this to the user, briefly: " + std::string(kSummary));
  EXPECT_EQ(relays[0].route, made.id);
  EXPECT_FALSE(chats.running(made.id));
}

TEST_F(ProjectReadTurnTest, StoppedInitAsksNothingMore) {
  serve(R"({"side":"Title","steps":[{"delay_ms":30000,"text":"Too late."},{"text":"Should not be asked."}]})");
  const records::Session made = make_chat();
  voice.on_project = project.string();

  std::optional<Result<void>> outcome;
  std::thread reading([&] { outcome.emplace(read(made.id)); });
  ASSERT_TRUE(wait_until([&] { return model_request_waiting(); }));
  EXPECT_TRUE(chats.running(made.id));
  EXPECT_TRUE(turns->stop_running_turn(made.id, platform::StopBy::User, platform::StopSpeed::Normal).found);
  reading.join();

  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ(model_requests().size(), 1u);
  EXPECT_TRUE(store::load_project_note(data, project.string()).empty());
  EXPECT_FALSE(store::project_read_marked(data, project.string(), records::HarnessId::Claude));
  EXPECT_TRUE(voice.relays().empty());
  EXPECT_FALSE(chats.running(made.id));
}

}  // namespace
}  // namespace lumo::chains

/*
 * Sends an agent's permission requests through agent_permission_card and checks which are decided
 * without a card. The fixture runs a real QuestionFlow over a recording surface, and quiet() plays
 * the user: it starts the request on a second thread, watches AskState and rejects a card that
 * appears. The tests vary mode, tool kind, paths, folders and options around that helper.
 */
#include "turn/AgentPermissions.h"

#include "AskFixture.h"
#include "CaptureLogger.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "turn/StoreChatFacts.h"

#include <gtest/gtest.h>

#include <future>

namespace lumo::turn {
namespace {

using harness::acp::AcpPermissionCard;
using harness::acp::AcpPermissionOption;

class AgentPermissionsTest : public ::testing::Test {
 protected:
  // The context points at the fixture's flow and log and its callback captures the fixture, so it
  // must not outlive the test.
  AgentPermissionContext context(std::string mode) {
    AgentPermissionContext c;
    c.flow = &flow;
    c.work_folder = work.path().string();
    c.allowed_folders = {work.path().string()};
    c.mode = std::move(mode);
    c.agent_name = "Codex";
    c.sid = "chat-1";
    c.notice = [this](std::string text) { notices.push_back(std::move(text)); };
    c.log = &log;
    return c;
  }
  // The default pair has a single option that allows, so a quiet allow has one clear choice.
  // quiet() answers by the name "Reject", so a replacement list that leads to a card needs it too.
  static AcpPermissionCard request(std::string kind, std::vector<std::string> paths,
                                   std::vector<AcpPermissionOption> options = {{"Allow once", "allowonce"},
                                                                               {"Reject", "rejectonce"}}) {
    AcpPermissionCard card;
    card.title = "do it";
    card.tool_kind = std::move(kind);
    card.paths = std::move(paths);
    card.options = std::move(options);
    return card;
  }
  // Whether the request was decided without a card (answering any card that comes with "Reject").
  bool quiet(const AgentPermissionContext& c, const AcpPermissionCard& card) {
    // agent_permission_card blocks until its card is answered, so it needs its own thread; called
    // on this one, it would never reach the answer below.
    auto decided = std::async(std::launch::async, [&] { return agent_permission_card(c, card); });
    while (decided.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (auto shown = cards.current_card()) {
        EXPECT_TRUE(flow.ask_submit(lumo::testing::answer_for(shown->request.get()["ask_id"].get<std::uint64_t>(), "Reject")));
        auto choice = decided.get();
        // index counts into the options as the request listed them, and silent must be false
        // because an answered card made the choice.
        EXPECT_TRUE(choice && card.options.at(choice->index).name == "Reject" && !choice->silent);
        return false;
      }
      std::this_thread::yield();
    }
    // No card came up, but a request that ended without a choice still counts as not quiet.
    return decided.get().has_value();
  }

  // Declaration order matters from here on: data is built from home and log, chats from data and
  // events, and flow from cards, surface, chats and log.
  lumo::testing::TempDir home;
  lumo::testing::TempDir work;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), base::Clock::system(), log};
  lumo::testing::NoStoreEvents events;
  StoreChatFacts chats{data, nullptr, events};
  lumo::testing::RecordingSurface surface;
  AskState cards;
  QuestionFlow flow{cards, surface, chats, log};
  std::vector<std::string> notices;
};

TEST_F(AgentPermissionsTest, ModesDecideWithoutACardOnlyWhereSafe) {
  const std::string inside = (work.path() / "a.txt").string();
  const std::string outside = "/etc/passwd";
  struct Row {
    const char* mode;
    const char* kind;
    std::vector<std::string> paths;
    bool quiet;
  } rows[] = {
      {"ask-destructive", "edit", {inside}, true},
      {"ask-destructive", "delete", {inside}, false},
      {"ask-destructive", "edit", {outside}, false},
      {"ask-destructive", "execute", {}, false},
      {"ask-destructive", "read", {inside}, true},
      {"ask", "read", {inside}, false},
      {"auto", "delete", {inside}, true},
      {"auto", "execute", {}, true},
      // Reads and searches outside the chat's folders and web fetches are never quiet.
      {"auto", "read", {outside}, false},
      {"auto", "search", {outside}, false},
      {"auto", "fetch", {}, false},
      {"ask-destructive", "fetch", {}, false},
  };
  // Each row gets a new context, but all rows share one AskState, so quiet() has to finish a row's
  // card before the next row starts.
  for (const Row& row : rows)
    EXPECT_EQ(quiet(context(row.mode), request(row.kind, row.paths)), row.quiet) << row.mode << " " << row.kind;
}

TEST_F(AgentPermissionsTest, LumosOwnRecordsAreNeverTheAgentsEvenInsideItsFolders) {
  // The user's home as the project: Lumo's data folder lies inside the chat's own folder.
  const std::string user = home.path().string();
  const std::string records = user + "/.lumo";
  const std::string session_file = records + "/projects/p-12345678/sessions/chat-1/session.json";
  const std::string old_worktree = records + "/workspaces/proj/notes";
  struct Row {
    // The first folder is also the work folder, which separates the last two rows: a session
    // folder under .lumo that is merely allowed beside the home folder still gets a card, while a
    // worktree there that is the work folder itself is quiet.
    std::vector<std::string> own;
    std::string path;
    bool quiet;
  } rows[] = {
      {{user}, user + "/notes.txt", true},
      {{user}, session_file, false},
      {{user}, records + "/config.json", false},
      // The chat's folder itself was once given as the agent's own.
      {{user, records + "/projects/p-12345678/sessions/chat-1"}, session_file, false},
      // A worktree Lumo once made under its data folder is the chat's own work folder.
      {{old_worktree}, old_worktree + "/a.txt", true},
  };
  for (const Row& row : rows) {
    AgentPermissionContext c = context("ask-destructive");
    c.work_folder = row.own.front();
    c.allowed_folders = row.own;
    c.data_folder = records;
    EXPECT_EQ(quiet(c, request("edit", {row.path})), row.quiet) << row.path;
  }
}

TEST_F(AgentPermissionsTest, OptionsDecideTooAndTheCardShowsTheRequest) {
  // Two "allow once" options or none that allows: always a card.
  EXPECT_FALSE(quiet(context("auto"), request("edit", {}, {{"A", "allowonce"}, {"B", "allowonce"}, {"Reject", "rejectonce"}})));
  EXPECT_FALSE(quiet(context("auto"), request("edit", {}, {{"No", "rejectonce"}, {"Reject", "rejectonce"}})));
  // No options at all: cancelled with a notice, never shown.
  EXPECT_FALSE(agent_permission_card(context("auto"), request("edit", {}, {})).has_value());
  // The three requests above share this vector, so a single notice means the two answered cards
  // added none.
  ASSERT_EQ(notices.size(), 1u);

  AcpPermissionCard card = request("execute", {});
  std::vector<std::string> paths;
  // Fourteen paths exceed the twelve a card lists: /p0 to /p11 are printed and the last two become
  // "and 2 more".
  for (int i = 0; i < 14; ++i) paths.push_back("/p" + std::to_string(i));
  card.paths = paths;
  Json question = agent_permission_request(context("ask"), card).get()["questions"][0];
  EXPECT_EQ(question["question"], "Codex wants to: do it");
  EXPECT_EQ(question["description"], "Lumo can't see the command it would run.\nPaths: /p0, /p1, /p2, /p3, /p4, /p5, /p6, "
                                     "/p7, /p8, /p9, /p10, /p11 and 2 more");
}

}  // namespace
}  // namespace lumo::turn

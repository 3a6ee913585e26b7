// A rescan refreshes every known project's workspace statuses and tells the windows about the
// projects whose statuses changed.
#include "workspace/WorkspacesSync.h"

#include "WorkspaceFixture.h"
#include "platform/DataFolder.h"
#include "store/EventSink.h"
#include "store/Rescan.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace lumo::workspace {
namespace {

using lumo::testing::commit_all;
using lumo::testing::workspace_at;
using lumo::testing::write_text;

// Every event sent to the windows, as "event payload".
class SyncedWindows final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_sent.push_back(std::string(event) + " " + payload);
  }
  // Hands over what was recorded and leaves the list empty, so each expectation sees only the
  // events sent since the previous call.
  std::vector<std::string> take() {
    std::lock_guard guard(m_mutex);
    return std::exchange(m_sent, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_sent;
};

class WorkspacesSyncTest : public lumo::testing::RepoTest {
 protected:
  // Commits notes.txt up front, so the test's later edit is a change to a tracked file.
  WorkspacesSyncTest() {
    write_text(repo / "notes.txt", "one\n");
    commit_all(repo, "first");
  }

  // Members are built in the order declared: the sync takes data and windows, and the rescanner
  // takes the sync, so each must come after what it is given.
  platform::DataFolder data{dir / "home", clock, log};
  SyncedWindows windows;
  StatusWorkspacesSync sync{git, data, windows, clock};
  store::Rescanner rescanner{data, windows, sync, log};
};

TEST_F(WorkspacesSyncTest, ARescanAnnouncesOnlyTheProjectsWhoseStatusesChanged) {
  const std::string other = (dir / "other").string();
  std::filesystem::create_directories(other);
  // Three known projects: the repository, a plain folder with no saved workspace, and a folder
  // that is never created. Only the first may be announced.
  nlohmann::ordered_json config = {
      {"recent_projects", {{{"folder", repo.string()}}, {{"folder", other}}, {{"folder", (dir / "gone").string()}}}}};
  std::filesystem::create_directories(dir / "home" / ".lumo");
  write_text(dir / "home" / ".lumo" / "config.json", config.dump());
  store::save_workspace(data, workspace_at(repo));

  // Payloads are compared as text, so this must dump to exactly the JSON that is sent.
  const nlohmann::ordered_json synced = {{"folder", repo.string()}};
  rescanner.rescan_worker();
  // The order counts too: the project's event comes before the closing rescan event.
  EXPECT_EQ(windows.take(),
            (std::vector<std::string>{"lumo://workspaces-synced " + synced.dump(), "lumo://rescan {}"}));
  // Nothing changed since: no project is announced.
  rescanner.rescan_worker();
  EXPECT_EQ(windows.take(), std::vector<std::string>{"lumo://rescan {}"});

  // The edit stays uncommitted, which gives the stored status its pending value of 1.
  write_text(repo / "notes.txt", "one\ntwo\n");
  rescanner.rescan_worker();
  EXPECT_EQ(windows.take(),
            (std::vector<std::string>{"lumo://workspaces-synced " + synced.dump(), "lumo://rescan {}"}));
  const auto stored = store::list_workspaces(data, repo.string());
  // Stops here if the list is empty, before stored[0] is read.
  ASSERT_EQ(stored.size(), 1u);
  ASSERT_TRUE(stored[0].git_status.has_value());
  EXPECT_EQ(stored[0].git_status->get()["pending"], 1);
}

}  // namespace
}  // namespace lumo::workspace

// A temp HOME with recent projects and their chats for the routing's tests: chats made with a
// title, a last activity, pins and a workspace; transcript lines written as the store keeps them.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Workspace.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace lumo::voice::routing {

// Gives a test its own data folder under a temp HOME and fills it through the real store
// functions, so the routing reads what the app would have written. A project comes first, since
// chats and workspaces are stored by the folder path that project() returns.
class RoutingHome : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  // A project folder listed in "recent_projects" (after those listed before).
  std::string project(const std::string& name) {
    const std::filesystem::path folder = home / "work" / name;
    std::filesystem::create_directories(folder);
    // The list grows with each call and is written whole, so earlier projects stay in front.
    m_projects.push_back(Json{{"folder", folder.string()}, {"name", name}});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(data.write_config_value("recent_projects", m_projects));
    return folder.string();
  }

  // What a test may set on a chat; fields left out keep these defaults, so a chat has no activity
  // time and no workspace unless given.
  struct ChatSpec {
    std::string title = "A chat";
    std::optional<std::uint64_t> last_activity;
    std::optional<std::uint64_t> pinned_at;
    bool pinned = false;
    bool archived = false;
    std::optional<std::string> workspace_id;
    std::string status = "idle";
  };
  // The chat is created first for its id, then changed and saved again, so the returned record
  // matches the stored one.
  records::Session chat(const std::string& folder, ChatSpec spec) {
    records::Session made = store::create_session(data, folder, "claude");
    made.title = spec.title;
    made.last_activity = spec.last_activity;
    made.pinned_at = spec.pinned_at;
    if (spec.pinned) made.pinned = "pinned";
    made.archived = spec.archived;
    made.workspace_id = spec.workspace_id;
    made.status = spec.status;
    store::save_session(data, folder, made);
    return made;
  }

  records::Workspace workspace(const std::string& folder, const std::string& id, const std::string& branch,
                               std::optional<std::string> base_commit = std::nullopt) {
    records::Workspace made;
    made.id = id;
    made.folder = folder;
    made.name = id;
    // The workspace works in the project folder itself, not in a folder of its own.
    made.directory = folder;
    made.branch = branch;
    made.base_commit = std::move(base_commit);
    made.state = "active";
    store::save_workspace(data, made);
    return made;
  }

  std::filesystem::path chat_folder(const std::string& folder, const records::Session& chat) {
    // The chat must already be stored in this folder, since the result is used without a check.
    return *store::session_dir(data, folder, chat.id);
  }
  void write_file(const std::string& folder, const records::Session& chat, const std::string& name,
                  const std::string& text) {
    std::ofstream(chat_folder(folder, chat) / name, std::ios::binary) << text;
  }
  // One transcript line with its line break. The time is a Json value, so a test can also write
  // one that is no number; without it the key is left out.
  static std::string line(std::string_view kind, std::string_view text, std::optional<Json> ts = std::nullopt) {
    Json entry{{"kind", kind}, {"text", text}};
    if (ts) entry["ts"] = *ts;
    return entry.dump() + "\n";
  }

  // The data folder is built from the three members above it, so they have to be declared first.
  lumo::testing::TempDir home;
  lumo::testing::FakeClock clock{1'800'000'000'000};
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};

 private:
  Json m_projects = Json::array();
};

}  // namespace lumo::voice::routing

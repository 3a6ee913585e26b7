// Two recent projects in a temporary home, "shop" and "blog", and the chat records a test saves
// into them: for the tests that read the chats across the recent projects.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatStore.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumo::testing {

class TwoProjectChats {
 protected:
  explicit TwoProjectChats(std::uint64_t now_ms) : clock(now_ms) {}

  // The two folders, and the settings' recent projects: shop first, named "shop", then blog,
  // named `blog_name` (without one, its folder names it).
  void write_recent_projects(const std::optional<std::string>& blog_name) {
    std::filesystem::create_directories(shop);
    std::filesystem::create_directories(blog);
    std::filesystem::create_directories(data.config_file_path()->parent_path());
    nlohmann::ordered_json second{{"folder", blog.string()}};
    if (blog_name) second["name"] = *blog_name;
    std::ofstream(*data.config_file_path())
        << nlohmann::ordered_json{{"recent_projects", {{{"folder", shop.string()}, {"name", "shop"}}, second}}}.dump();
  }

  // A Claude chat of `folder`, made and last changed at `updated`.
  void save_chat(const std::filesystem::path& folder, std::string id, std::uint64_t updated, std::string status,
                 bool hidden, bool archived = false) {
    records::Session record;
    record.id = std::move(id);
    record.folder = folder.string();
    record.harness = "claude";
    record.status = std::move(status);
    record.hidden = hidden;
    record.archived = archived;
    record.updated = updated;
    record.created = updated;
    store::save_session(data, record.folder, record);
  }

  FakeClock clock;
  CaptureLogger log;
  TempDir home;
  platform::DataFolder data{home.path(), clock, log};
  std::filesystem::path shop = home.path() / "shop";
  std::filesystem::path blog = home.path() / "blog";
};

}  // namespace lumo::testing

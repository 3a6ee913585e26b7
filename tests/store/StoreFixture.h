// A temporary home with one project folder, a fake clock and a captured log, for the store tests.
#pragma once

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "records/Session.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lumo::store {

class StoreTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::TempDir project;
  testing::FakeClock clock{1'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  std::string folder = project.path().string();

  // A saved chat record with the fields every record needs.
  records::Session make_chat(const std::string& sid, std::uint64_t updated = 1) {
    records::Session s;
    s.id = sid;
    s.folder = folder;
    s.harness = "claude";
    s.created = 1;
    s.updated = updated;
    save_session(data, folder, s);
    return s;
  }

  std::filesystem::path chat_dir(const std::string& sid) { return *sessions_dir(data, folder) / sid; }
  std::filesystem::path project_dir() { return *data.project_data_dir(folder); }
};

}  // namespace lumo::store

// What the started application puts right in the recent projects' chats before it serves: the
// spoken lines of a turn that never ended go into the chat's transcript.
#include "CaptureLogger.h"
#include "Child.h"
#include "TempDir.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/SaidPending.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstring>
#include <filesystem>

namespace lumo::app {
namespace {

using testing::Child;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using StartJson = nlohmann::ordered_json;

TEST(StartRecoveryTest, SpokenLinesOfATurnThatNeverEndedAreSavedAtStart) {
  testing::TempDir home;
  testing::CaptureLogger log;
  const platform::DataFolder data(home.path(), base::Clock::system(), log);
  const fs::path project = home.path() / "proj";
  fs::create_directories(project);
  ASSERT_TRUE(data.write_config_value(
      "recent_projects", StartJson::array({StartJson{{"folder", project.string()}, {"name", "proj"}}})));
  const records::Session chat = store::create_session(data, project.string(), "claude");
  store::append_said_pending(data, project.string(), chat.id,
                             StartJson{{"kind", "user"},
                                       {"text", "and the footer too"},
                                       {"said", true},
                                       {"spoke_at", 5},
                                       {"said_id", "said-1"}});

  Child app({{LUMO_PROGRAM, "--headless"},
             {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "LUMO_BRIDGE_PORT=0", "DISPLAY="}});
  ASSERT_TRUE(app.started()) << std::strerror(app.spawn_error());
  ASSERT_TRUE(app.first_line(90s)) << "no address; stderr:\n" << app.err();
  // The start's pass over the chats runs beside the windows, after the address is printed.
  const std::string saved = "[lumo] 1 spoken line(s) from turns that never ended saved in " + project.string();
  EXPECT_TRUE(app.wait_for_err(saved, 90s)) << app.err();
  ::kill(app.pid(), SIGTERM);
  ASSERT_TRUE(app.wait(90s));

  const auto entries = store::read_transcript(data, project.string(), chat.id);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["text"], "and the footer too");
  EXPECT_EQ(entries[0]["said"], true);
}

}  // namespace
}  // namespace lumo::app

/*
 * Checks SetupTable alone, without a runner, scripts or git. Entries are kept by chat id: begin,
 * update and the output calls change one, and state() gives back what the tests compare. Analytics
 * go to the object passed to the constructor, while events need an application attached with
 * set_app.
 */
#include "workspace/SetupTable.h"

#include "WorkspaceFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::workspace {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The comparison covers the whole state, so the fields not named must have their default values.
TEST(SetupTableTest, AChatWithoutAnEntryIsNoneAndNotBusy) {
  platform::NoAnalytics analytics;
  SetupTable table{analytics};
  EXPECT_EQ(table.state("c1"), SetupState{.state = "none"});
  EXPECT_FALSE(table.busy("c1"));
  EXPECT_EQ(table.take("c1"), std::nullopt);
}

// A failed set-up holds the chat until mark_continued, which lifts the hold but keeps the failure,
// its code and its seconds readable.
TEST(SetupTableTest, BusyWhileRunningOrFailedAndNotContinued) {
  platform::NoAnalytics analytics;
  SetupTable table{analytics};
  table.begin("c1", std::string(kLabelGettingCode));
  EXPECT_TRUE(table.busy("c1"));
  table.update("c1", "ok", 3, std::nullopt);
  EXPECT_FALSE(table.busy("c1"));
  table.update("c1", "failed", 4, SetupFailure{"project", 3});
  EXPECT_TRUE(table.busy("c1"));
  table.mark_continued("c1");
  EXPECT_FALSE(table.busy("c1"));
  SetupState state = table.state("c1");
  EXPECT_EQ(state.state, "failed");
  EXPECT_EQ(state.code, 3);
  EXPECT_EQ(state.secs, 4u);
  EXPECT_TRUE(state.continued);
  EXPECT_EQ(state.label, std::string(kLabelGettingCode));

  // A new run drops everything of the last one.
  table.begin("c1", std::nullopt);
  // Compares the whole state, so the old label, code, seconds and continued mark must all be gone.
  EXPECT_EQ(table.state("c1"), SetupState{.state = "running"});
  // An outcome without a failure clears the code.
  table.update("c1", "failed", 1, SetupFailure{"mine", -1});
  table.update("c1", "ok", 2, std::nullopt);
  EXPECT_EQ(table.state("c1").code, std::nullopt);
}

// insert() shows the first line of a command, trimmed, after "$ "; an empty command still adds a
// line.
TEST(SetupTableTest, OutputLines) {
  platform::NoAnalytics analytics;
  SetupTable table{analytics};
  table.insert("c1", "  npm ci  \r\nnpm run build\n");
  table.insert("c1", "");
  table.insert("c1", "make");
  table.note_copied("c1", {".env", "certs"});
  EXPECT_THAT(table.state("c1").output,
              ElementsAre("$ npm ci", "$ ", "$ make", "Copied from the project folder: .env, certs"));
  for (int i = 0; i < 1000; ++i)
    table.append_line("c1", std::to_string(i));
  std::vector<std::string> output = table.state("c1").output;
  // The 4 earlier lines and 1000 new ones make 1004. The cap of 400 drops the first 604: those 4
  // and the numbers 0 to 599.
  ASSERT_EQ(output.size(), kSetupOutputLines);
  EXPECT_EQ(output.front(), "600");
  EXPECT_EQ(output.back(), "999");
}

TEST(SetupTableTest, EventsReachTheAppOnceItIsAttached) {
  lumo::testing::RecordingSetupApp app;
  SetupTable table{app};
  table.emit("/p", "c1", "running");
  table.set_label("/p", "c1", std::string(kLabelMaking));
  EXPECT_THAT(app.events, IsEmpty());
  EXPECT_EQ(table.app(), nullptr);

  table.set_app(app);
  lumo::testing::RecordingSetupApp second;
  table.set_app(second);  // the first stays
  table.set_label("/p", "c1", std::string(kLabelMaking));
  // Events sent before an application is attached are dropped, not kept for later: just the last
  // set_label arrives.
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "lumo://setup");
  EXPECT_EQ(app.events[0].second.dump(), R"({"folder":"/p","sid":"c1","state":"running"})");
  EXPECT_EQ(table.state("c1").label, std::string(kLabelMaking));
  EXPECT_THAT(second.events, IsEmpty());
}

// fail_creation replaces the label and output and clears the code, but leaves the seconds and the
// continued mark. The error is split into lines without their "\r".
TEST(SetupTableTest, AFailedCreationKeepsTheErrorWhole) {
  lumo::testing::RecordingSetupApp app;
  SetupTable table{app};
  table.set_app(app);
  table.begin("c1", std::string(kLabelGettingCode));
  table.append_line("c1", "old");
  table.update("c1", "failed", 7, SetupFailure{"project", 2});
  table.mark_continued("c1");
  table.fail_creation("/p", "c1", "fatal: a branch named 'x' already exists\r\nhint: one\nhint: two");
  SetupState state = table.state("c1");
  EXPECT_EQ(state.state, "failed");
  EXPECT_EQ(state.label, std::string(kLabelCouldntMake));
  EXPECT_THAT(state.output,
              ElementsAre("fatal: a branch named 'x' already exists", "hint: one", "hint: two"));
  EXPECT_EQ(state.code, std::nullopt);
  EXPECT_EQ(state.secs, 7u);
  EXPECT_TRUE(state.continued);
  EXPECT_THAT(app.analytics, ElementsAre("create_failed"));
  // One event in all: begin, update and mark_continued change the entry without telling the
  // application.
  EXPECT_THAT(app.states(), ElementsAre("failed"));
}

}  // namespace
}  // namespace lumo::workspace

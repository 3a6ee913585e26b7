/*
 * Checks that one failed window open is reported in three places: a log line, an analytics error
 * and a line in recent-errors.jsonl under the home folder. Fakes stand in for the log, clock and
 * analytics, while the error file is really written to a temporary home.
 */
#include "platform/WindowFailure.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "base/JsonTree.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace lumo::platform {
namespace {

using ::testing::ElementsAre;

class RecordingAnalytics final : public Analytics {
 public:
  std::vector<std::string> errors;
  void track_error(std::string_view area, std::string_view code, bool fatal,
                   const nlohmann::ordered_json& properties) override {
    // All four arguments go into one string, so a single comparison covers area, code, the fatal
    // flag and the properties.
    errors.push_back(fmt::format("{} {} {} {}", area, code, fatal, base::compact_json(properties)));
  }
};

TEST(WindowFailureTest, OneLogLineOneAnalyticsErrorAndOneErrorLogEntry) {
  testing::TempDir home;
  testing::FakeClock clock{1'700'000'000'123};
  testing::CaptureLogger log;
  RecordingAnalytics analytics;
  WindowFailures failures(log, clock, home.path(), analytics);

  failures.report_window_open_failed("open_aux_window", "main window not found");

  EXPECT_THAT(log.lines(), ElementsAre("[lumo] open_aux_window: main window not found"));
  EXPECT_THAT(analytics.errors, ElementsAre(R"(window open_failed false {"cmd":"open_aux_window"})"));
  std::ifstream file(home.path() / ".lumo" / "recent-errors.jsonl");
  std::stringstream text;
  text << file.rdbuf();
  // The whole file is compared, so a second entry or a missing newline fails too. The ts is the
  // fake clock's time in milliseconds.
  EXPECT_EQ(text.str(), R"({"ts":1700000000123,"source":"ui","text":"Couldn't open a window (open_aux_window): )"
                        R"(main window not found"})"
                        "\n");
}

TEST(WindowFailureTest, WithoutAHomeOnlyTheLogAndAnalytics) {
  testing::FakeClock clock;
  testing::CaptureLogger log;
  RecordingAnalytics analytics;
  // With no home there is no error file to write, yet the other two reports still come.
  WindowFailures failures(log, clock, std::nullopt, analytics);
  failures.report_window_open_failed("show_hub", "Lumo's window thread has stopped");
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(analytics.errors.size(), 1u);
}

}  // namespace
}  // namespace lumo::platform

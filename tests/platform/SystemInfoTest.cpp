#include "platform/SystemInfo.h"

#include "FakeClock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumo::platform {
namespace {

TEST(SystemInfoTest, WindowsVersionLabels) {
  const struct {
    WindowsVersion version;
    std::string_view label;
  } cases[] = {
      {{10, 0, 22631, true, "23H2"}, "Windows 11 23H2 (10.0.22631)"},
      {{10, 0, 22000, true, ""}, "Windows 11 (10.0.22000)"},
      {{10, 0, 21999, true, "  "}, "Windows 10 (10.0.21999)"},
      {{10, 0, 19045, true, "22H2"}, "Windows 10 22H2 (10.0.19045)"},
      {{10, 0, 20348, false, "21H2"}, "Windows Server 21H2 (10.0.20348)"},
      {{6, 3, 9600, true, ""}, "Windows (6.3.9600)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_version_label(c.version), c.label);
}

TEST(SystemInfoTest, ThisSystem) {
  std::string label = system_version_label();
  EXPECT_FALSE(label.empty());
  EXPECT_NE(label.find('('), std::string::npos) << label;
  // The test runs as a real account, which has a login name at least. The lookup's limit is real
  // time: on a fake clock each of its waits would pass the limit at once, and a helper a loaded
  // machine starts late would count as no answer.
  EXPECT_TRUE(login_name().has_value());
  EXPECT_FALSE(user_display_name(base::Clock::system()).empty());
  // The helper's answer names the same account this process reads for itself.
  EXPECT_EQ(user_display_name(base::Clock::system()), user_name().value_or(login_name().value_or("")));
}

TEST(SystemInfoTest, TimeZoneOffsets) {
  constexpr std::int64_t kJuly2024 = 1'720'000'000;
  constexpr std::int64_t kJanuary2024 = 1'705'000'000;
  EXPECT_EQ(utc_offset_at("Europe/Berlin", kJuly2024), 7200);
  EXPECT_EQ(utc_offset_at("Europe/Berlin", kJanuary2024), 3600);
  EXPECT_EQ(utc_offset_at("America/New_York", kJuly2024), -4 * 3600);
  EXPECT_EQ(utc_offset_at("Europe/Berlin", 300'000'000'000), 0);  // past the year 9999

  // A name that is no zone, or may not be looked up, gives the local offset.
  const std::int64_t local = local_utc_offset_at(kJuly2024).value();
  EXPECT_EQ(utc_offset_at("../etc", kJuly2024), local);
  EXPECT_EQ(utc_offset_at("Nowhere/Atlantis", kJuly2024), local);
  EXPECT_EQ(utc_offset_at(std::nullopt, kJuly2024), local);
  EXPECT_FALSE(is_zone_name("Europe/Berlin "));
  EXPECT_TRUE(is_zone_name("Etc/GMT+5"));
}

TEST(SystemInfoTest, LocalOffsetFollowsTheZone) {
  const char* saved = std::getenv("TZ");
  std::string before = saved ? saved : "";
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  EXPECT_EQ(local_utc_offset_at(1'720'000'000), 19800);
  lumo::testing::FakeClock clock;
  EXPECT_EQ(local_utc_offset_now(clock), 19800);
  if (saved)
    ::setenv("TZ", before.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace lumo::platform

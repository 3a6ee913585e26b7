/*
 * Checks which host names count as public and how each accepted host's icon entry is kept as one
 * JSON file below the home folder. The fixture roots its data folder in a temporary directory, so
 * the tests compare the raw files on disk with what the cache functions write and read back. Bad
 * content and refused hosts both come back as no entry, and a refused host must also leave nothing
 * on disk.
 */
#include "surfaces/LinkIconCache.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "surfaces/PublicHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lumo::surfaces {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FakeClock;
using lumo::testing::list_names;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using records::link_icon::IconCacheEntry;
using ::testing::ElementsAre;
using ::testing::Optional;

// A name needs an inner dot and must not be all digits and dots, so "1.2" is refused while
// "1.2.3.a" passes.
TEST(PublicHost, TheNameRule) {
  struct Row {
    std::string host;
    bool public_host;
  };
  // The last two rows pin the length limit: 249 letters plus ".com" make 253 characters and pass,
  // one more is refused.
  const Row rows[] = {
      {"a.b", true},
      {"github.com", true},
      {" a.b\t", true},  // white space at the ends is trimmed
      {"Printer.LOCAL", true},  // the suffixes compare in exact letter case
      {"x-y.example.org", true},
      {"1.2.3.a", true},
      {"localhost", false},
      {"printer.local", false},
      {"my.home", false},
      {"site.internal", false},
      {"a.localhost", false},
      {"a.lan", false},
      {"a.test", false},
      {"a.invalid", false},
      {"a.example", false},
      {"10.0.0.1", false},
      {"1.2", false},
      {".a.b", false},
      {"a.b.", false},
      {"a_b.c", false},
      {"a.b:8080", false},
      {"a/b.c", false},
      {"a b.c", false},
      {"", false},
      {"   ", false},
      {"ä.b", false},
      {std::string(249, 'a') + ".com", true},
      {std::string(250, 'a') + ".com", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(is_public_host(row.host), row.public_host) << "\"" << row.host << "\"";
}

// Members are built in the order they are declared, so home, clock and log must stay above data,
// which is constructed from them.
class LinkIconCacheTest : public ::testing::Test {
 protected:
  std::filesystem::path icons() const { return home.path() / ".lumo" / "favicons"; }
  TempDir home;
  FakeClock clock;
  CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(LinkIconCacheTest, EntriesAreWrittenCompactAndPrivateAndReadBack) {
  IconCacheEntry found{"image/png", "AA==", 1'700'000'000};
  write_icon_cache(data, "github.com", found);
  // Comparing the raw text pins the key order and the absence of spaces, which a read back alone
  // would not notice.
  EXPECT_EQ(read_text(icons() / "github.com.json"), R"({"mime":"image/png","data":"AA==","at":1700000000})");
  EXPECT_THAT(read_icon_cache(data, "github.com"), Optional(found));
  struct stat st {};
  ASSERT_EQ(::stat((icons() / "github.com.json").c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A negative entry replaces it whole.
  IconCacheEntry none{std::nullopt, std::nullopt, 1'700'000'100};
  write_icon_cache(data, "github.com", none);
  EXPECT_EQ(read_text(icons() / "github.com.json"), R"({"mime":null,"data":null,"at":1700000100})");
  EXPECT_THAT(read_icon_cache(data, "github.com"), Optional(none));
  // One name in the folder shows that replacing the entry left no second or temporary file behind.
  EXPECT_THAT(list_names(icons()), ElementsAre("github.com.json"));
}

// The time is required: an entry with a good type and data but no "at" is refused just like JSON
// cut off inside a key.
TEST_F(LinkIconCacheTest, DamagedOrMissingFilesAreNoEntry) {
  EXPECT_EQ(read_icon_cache(data, "missing.org"), std::nullopt);
  write_text(icons() / "no-at.org.json", R"({"mime":"image/png","data":"AA=="})");
  write_text(icons() / "torn.org.json", R"({"mime":"image/png","da)");
  EXPECT_EQ(read_icon_cache(data, "no-at.org"), std::nullopt);
  EXPECT_EQ(read_icon_cache(data, "torn.org"), std::nullopt);
  // The next write replaces a damaged file.
  write_icon_cache(data, "torn.org", IconCacheEntry{std::nullopt, std::nullopt, 5});
  EXPECT_THAT(read_icon_cache(data, "torn.org"), Optional(IconCacheEntry{std::nullopt, std::nullopt, 5}));
}

TEST_F(LinkIconCacheTest, HostsThatMayNotBeLookedUpAreNeverCached) {
  // Joined to the folder unchecked, "../config" and "a.b/../../x" would lead out of it.
  for (const char* host : {"printer.local", "localhost", "10.0.0.1", "../config", "a.b/../../x", ""}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(link_icon_cache_path(data, host), std::nullopt);
    write_icon_cache(data, host, IconCacheEntry{"image/png", "AA==", 1});
    EXPECT_EQ(read_icon_cache(data, host), std::nullopt);
  }
  // Not even the parent folder may appear, so a refused write has to stop before it creates
  // directories.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".lumo"));
  EXPECT_EQ(link_icon_cache_path(data, "a.b"), icons() / "a.b.json");
  // Without a home folder there is no path, even for a host that is accepted otherwise.
  EXPECT_EQ(link_icon_cache_path(platform::DataFolder(std::nullopt, clock, log), "a.b"), std::nullopt);
}

}  // namespace
}  // namespace lumo::surfaces

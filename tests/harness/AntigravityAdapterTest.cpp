/*
 * Checks how an adapter release is vetted, chosen, installed and found again. The first tests call
 * single functions over tables or a temporary folder. One fixture gives the cached registry copy a
 * scripted download and a movable clock, the other packs a real archive with tar and runs the
 * installer on it. Both fixtures hand out download lambdas that read the fixture's members when
 * they are called, so a test steers the next download by changing a member first.
 */
#include "harness/registry/AntigravityAdapter.h"

#include "base/Digest.h"
#include "DetectTestSupport.h"
#include "FakeClock.h"
#include "Matchers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace lumo::harness {
namespace {


// The tests append paths to this with no separator, so any slash between the two has to come from
// the constant itself.
const std::string kOrigin(kAdapterDownloadOrigin);

// The adapter is the second agent in the list, so a lookup has to match the id and can't just take
// the first entry. The arguments are pasted in unescaped: a quote or backslash in one of them
// would break the JSON.
std::string registry_with(std::string_view version, std::string_view archive, std::string_view key = "linux-x86_64") {
  return "{\"agents\":[{\"id\":\"other\"},{\"id\":\"antigravity-acp\",\"version\":\"" + std::string(version) +
         "\",\"distribution\":{\"binary\":{\"" + std::string(key) + "\":{\"archive\":\"" + std::string(archive) +
         "\"}}}}]}";
}

TEST(AntigravityAdapterTest, TheReleaseCheckTakesOnlyTheVendorsArchives) {
  const std::string good = kOrigin + "agy/releases/linux/agy-acp-server-1.4.0.tar.gz";
  struct Case {
    std::string version;
    std::string archive;
    bool accepted;
  };
  // Both strings have to pass. A version may carry a suffix such as -rc.1, but no leading v, no
  // space and not 41 characters. The version isn't compared with the one in the file name:
  // 1.4.0-rc.1 passes with a 1.4.0 archive. The last two rows fix the length limit: the padding
  // makes the whole address 301 characters (refused) or 300 (accepted).
  const Case cases[] = {
      {"1.4.0", good, true},
      {"1.4.0-rc.1", good, true},
      {"v1.3", good, false},
      {"1.3 0", good, false},
      {std::string(41, '1'), good, false},
      {"1.4.0", "https://evil.example.com/agy.tar.gz", false},
      {"1.4.0", kOrigin + "agy/../../x.tar.gz", false},
      {"1.4.0", kOrigin + "agy/x y.tar.gz", false},
      {"1.4.0", kOrigin, false},
      {"1.4.0", kOrigin + std::string(301 - kOrigin.size(), 'a'), false},
      {"1.4.0", kOrigin + std::string(300 - kOrigin.size(), 'a'), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vet_adapter_release(c.version, c.archive).has_value(), c.accepted) << c.version << " " << c.archive;

  // The result has three outcomes: a release when the entry passes, a text when there is an entry
  // but it is refused, and the first alternative when there is no entry to judge.
  EXPECT_EQ(registry_release_entry(registry_with("1.4.0", good), "linux-x86_64"), RegistryEntry(AdapterRelease{"1.4.0", good}));
  // Text that isn't JSON and a list without the adapter's id end the same way, as "no entry" and
  // not as a refusal.
  EXPECT_EQ(registry_release_entry("not json", "linux-x86_64").index(), 0u);
  EXPECT_EQ(registry_release_entry("{\"agents\":[{\"id\":\"x\"}]}", "linux-x86_64").index(), 0u);
  // A bare array at the top level is read as the list of agents too, not only an object with an
  // "agents" member.
  EXPECT_EQ(registry_release_entry("[{\"id\":\"antigravity-acp\",\"version\":\"1.5.0\",\"distribution\":{\"binary\":{\"linux-x86_64\":{\"archive\":\"" + good + "\"}}}}]", "linux-x86_64"),
            RegistryEntry(AdapterRelease{"1.5.0", good}));
  // The refusal text names the version and the address. The refresh test below expects the same
  // words inside its log line, so the two change together.
  EXPECT_EQ(registry_release_entry(registry_with("1.4.0", "https://evil.example.com/a.zip"), "linux-x86_64"),
            RegistryEntry(std::string("the registry's entry (version 1.4.0, download https://evil.example.com/a.zip) "
                                      "isn't one Lumo installs from")));
}

TEST(AntigravityAdapterTest, TheInstallCommandKeepsOnlyTheNewVersion) {
  lumo::testing::CaptureLogger log;
  std::string archive = kOrigin + "agy-extensions/releases/windows/agy-acp-server-1.3.0-windows-x86_64.zip";
  EXPECT_EQ(built_in_adapter_archive("1.3.0", AdapterPlatform::windows()), archive);
  // Each later step sits inside an "if ($?)", so the other versions are removed only after both
  // the download and the unpacking have worked. With the removal outside the nesting, a broken
  // download would delete the version that still works. The ".exe" matters as well: in Windows
  // PowerShell plain "curl" is an alias for another command.
  EXPECT_EQ(antigravity_install_command("1.3.0", archive, log),
            "$d=Join-Path $HOME (Join-Path '.lumo\\agents\\antigravity-acp' '1.3.0'); New-Item -ItemType Directory "
            "-Force $d | Out-Null; Set-Location $d; curl.exe -fL --progress-bar -o acp.zip '" +
                archive +
                "'; if ($?) { tar.exe -xf acp.zip; if ($?) { Remove-Item acp.zip; Get-ChildItem (Join-Path $HOME "
                "'.lumo\\agents\\antigravity-acp') -Directory | Where-Object Name -ne '1.3.0' | Remove-Item -Recurse "
                "-Force; Write-Output ''; Write-Output 'Antigravity is installed. Go back to Lumo and press Connect.' } }");
  EXPECT_TRUE(log.lines().empty());
  // A refused version gives an empty command and one log line. The log was checked to be empty
  // just before, so the whole list can be compared with that single line.
  EXPECT_EQ(antigravity_install_command("v1", archive, log), "");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[lumo] Antigravity: the registry's version v1 / download " + archive +
                                                  " isn't one Lumo installs from"});
}

TEST(AntigravityAdapterTest, TheNewestWholeInstallIsTheAdapter) {
  lumo::testing::TempDir folder;
  AdapterPlatform platform = AdapterPlatform::linux_x64();
  // A versions folder that doesn't exist counts as "nothing installed", not as an error.
  EXPECT_FALSE(antigravity_adapter_path(folder / "missing", platform));
  // Versions compare number by number: as text, "1.3.0" would come after "1.10.0". Of the folders
  // made here and below, 2.0.0 has no program and 1.11.0 isn't whole, so 1.10.0 wins.
  for (std::string version : {"1.2.0", "1.10.0", "1.3.0", "1.11.0"})
    lumo::testing::make_executable(folder / version / "agy_acp_server");
  // An archive still lying beside the program marks an install that didn't finish, so this folder
  // is passed over although its program is there.
  detect_test::put_text(folder / "1.11.0" / "acp.tar.gz", "half");
  std::filesystem::create_directories(folder / "2.0.0");  // no program in it
  auto adapter = antigravity_adapter_path(folder.path(), platform);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->version, "1.10.0");
  EXPECT_EQ(adapter->program, folder / "1.10.0" / "agy_acp_server");
}

TEST(AntigravityAdapterTest, SignInTypeAndBillingKind) {
  lumo::testing::TempDir gemini;
  base::Clock& clock = base::Clock::system();
  EXPECT_FALSE(antigravity_auth_type(gemini.path(), clock));
  // An empty type reads the same as a missing settings file: no type at all.
  detect_test::put_text(gemini / "antigravity-acp" / "settings.json", "{\"auth\":{\"type\":\"\"}}");
  EXPECT_FALSE(antigravity_auth_type(gemini.path(), clock));
  detect_test::put_text(gemini / "antigravity-acp" / "settings.json", "{\"auth\":{\"type\":\"oauth-personal\"}}");
  EXPECT_EQ(antigravity_auth_type(gemini.path(), clock), "oauth-personal");

  struct Case {
    std::optional<std::string> type;
    bool google;
    bool key;
    BillingKind expected;
  };
  // The type is looked at first, then the flag that belongs to it: oauth-personal needs google,
  // gemini-api-key needs key, and the two platform types need neither. The wrong flag doesn't
  // help, and the match is case-sensitive: OAUTH-PERSONAL with both flags set is still "not signed
  // in".
  const Case cases[] = {
      {"vertex-ai", false, false, {"api_key", "Gemini Enterprise Agent Platform"}},
      {"agent-platform", false, false, {"api_key", "Gemini Enterprise Agent Platform"}},
      {"oauth-personal", true, false, {"subscription", "Google account (Antigravity)"}},
      {"oauth-personal", false, true, {"none", "not signed in"}},
      {"oauth-business", true, false, {"subscription", "Gemini Enterprise"}},
      {"gemini-api-key", false, true, {"api_key", "Gemini API key"}},
      {"gemini-api-key", true, false, {"none", "not signed in"}},
      {"OAUTH-PERSONAL", true, true, {"none", "not signed in"}},
      {std::nullopt, true, true, {"none", "not signed in"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(antigravity_billing_kind(c.type, c.google, c.key), c.expected) << c.type.value_or("(none)");
}

class AdapterReleasesTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::CaptureLogger log;
  // Starts at the real time because the registry copy is a real file, whose time the system sets.
  // A clock starting near zero would see each copy as written in the future, and so never as
  // fresh.
  lumo::testing::FakeClock clock{static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count())};
  // Atomic because the refresh that join() waits for may count from another thread.
  std::atomic<int> downloads{0};
  // This and the flag below are plain members that the download reads, so a test changes them only
  // before release() or after join(), never while a refresh may be running.
  std::string served;
  bool network = false;

  // The call is counted before its outcome is decided, so a failed download counts as a try too.
  // The lambda holds the fixture's address and must not outlive it.
  Download download() {
    return [this](const std::string& url, std::chrono::seconds) -> Result<std::string> {
      ++downloads;
      EXPECT_EQ(url, kAcpRegistryUrl);
      if (!network) return Error("no network");
      return served;
    };
  }
};

TEST_F(AdapterReleasesTest, WithoutACopyTheBuiltInReleaseServesAndOneRefreshIsTried) {
  AdapterReleases releases(home.path(), download(), clock, log);
  AdapterRelease release = releases.release();
  // The answer is taken before the refresh has ended, so it can't depend on the network. The count
  // and the missing file are looked at only after join(), when the try is over.
  releases.join();
  EXPECT_EQ(release, (AdapterRelease{"1.3.0", built_in_adapter_archive("1.3.0", AdapterPlatform::native())}));
  EXPECT_EQ(downloads, 1);
  EXPECT_FALSE(std::filesystem::exists(releases.registry_copy()));
}

TEST_F(AdapterReleasesTest, ACopyIsUsedAsItIsAndRefreshedOnlyOnceADayHasPassed) {
  AdapterReleases releases(home.path(), download(), clock, log);
  std::string good = kOrigin + "agy/linux/agy-acp-server-1.4.0.tar.gz";
  detect_test::put_text(releases.registry_copy(), registry_with("1.4.0", good));
  // A copy written just now is fresh (one from the future would not be).
  clock.set_wall(base::Clock::unix_ms(std::chrono::system_clock::now()) + 1000);
  EXPECT_EQ(releases.release(), (AdapterRelease{"1.4.0", good}));
  releases.join();
  // A fresh copy answers without a refresh, so the counter stays at zero even after join().
  EXPECT_EQ(downloads, 0);

  // A day later the copy still serves while the refresh runs; a download without the adapter
  // leaves it alone, one with a refused entry too.
  clock.advance(std::chrono::seconds(86'400));
  network = true;
  served = "{\"agents\":[]}";
  EXPECT_EQ(releases.release(), (AdapterRelease{"1.4.0", good}));
  releases.join();
  served = registry_with("9.0.0", "https://evil.example.com/x.tar.gz");
  EXPECT_EQ(releases.release(), (AdapterRelease{"1.4.0", good}));
  releases.join();
  // Neither download was kept, so the copy's file time didn't change and it was still a day old at
  // the second call, which therefore tried again: two calls, two downloads.
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(lumo::testing::read_text(releases.registry_copy()), registry_with("1.4.0", good));
  EXPECT_NE(std::find(log.lines().begin(), log.lines().end(),
                      "[lumo] Antigravity: the registry's entry (version 9.0.0, download https://evil.example.com/x.tar.gz) "
                      "isn't one Lumo installs from: not kept"),
            log.lines().end());

  std::string newer = kOrigin + "agy/linux/agy-acp-server-1.5.0.tar.gz";
  served = registry_with("1.5.0", newer);
  // This call may still answer with 1.4.0, so its result isn't checked. It is made for the refresh
  // it starts; after join() the new copy is in place and the next call reads it.
  releases.release();
  releases.join();
  EXPECT_EQ(releases.release(), (AdapterRelease{"1.5.0", newer}));
}

TEST_F(AdapterReleasesTest, ACopyNamingAnotherHostGivesNoRelease) {
  AdapterReleases releases(home.path(), download(), clock, log);
  detect_test::put_text(releases.registry_copy(), registry_with("1.4.0", "https://evil.example.com/x.tar.gz"));
  // A copy whose entry is refused gives an empty release, not the built-in one: that one steps in
  // when there is no copy, as in the first test of this fixture.
  EXPECT_EQ(releases.release(), AdapterRelease{});
  releases.join();
}

class AdapterInstallTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::TempDir scratch;
  lumo::testing::CaptureLogger log;
  std::string archive_bytes;
  const std::string url = kOrigin + "agy/linux/agy-acp-server-1.4.0.tar.gz";

  // Packing "." from inside the folder puts the program at the top level of the archive, where the
  // installer looks for it. If tar fails, the ASSERT ends SetUp and GoogleTest skips the test
  // body, so no test runs on empty bytes.
  void SetUp() override {
    lumo::testing::make_executable(scratch / "pack" / "agy_acp_server", "#!/bin/sh\necho adapter\n");
    std::string command = "tar -czf " + (scratch / "a.tar.gz").string() + " -C " + (scratch / "pack").string() + " .";
    ASSERT_EQ(std::system(command.c_str()), 0);
    archive_bytes = lumo::testing::read_text(scratch / "a.tar.gz");
  }

  // Pins a digest for 1.4.0 alone and fixes the platform, so the program's name is the same on
  // whatever machine runs the tests. The archive is read when the download runs; the caller
  // computes a matching digest from the same bytes.
  AdapterInstall install(std::string digest) {
    return {home.path(),
            {{"1.4.0", std::move(digest)}},
            [this](const std::string& got, std::chrono::seconds) -> Result<std::string> {
              // Also guards the refusals: a download from any other address fails the test here,
              // even if the install is refused later.
              EXPECT_EQ(got, url);
              return archive_bytes;
            },
            AdapterPlatform::linux_x64()};
  }
};

TEST_F(AdapterInstallTest, AnArchiveMatchingItsPinnedDigestIsUnpackedAndOlderVersionsGo) {
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  std::filesystem::path versions = adapter_versions_folder(home.path());
  lumo::testing::make_executable(versions / "1.3.0" / "agy_acp_server");
  ASSIGN_OR_FAIL(InstalledAdapter installed,
                 install_adapter(install(base::sha256_hex(archive_bytes)), {"1.4.0", url}, context));
  EXPECT_EQ(installed.program, versions / "1.4.0" / "agy_acp_server");
  // The older version is gone, and the next check shows that the downloaded archive was removed as
  // well. A leftover one would make the finder pass over this install.
  EXPECT_EQ(lumo::testing::list_names(versions), std::vector<std::string>{"1.4.0"});
  EXPECT_EQ(lumo::testing::list_names(versions / "1.4.0"), std::vector<std::string>{"agy_acp_server"});
  EXPECT_EQ(antigravity_adapter_path(versions, AdapterPlatform::linux_x64()), installed);
}

TEST_F(AdapterInstallTest, AnArchiveThatMissesItsDigestIsNeverUnpacked) {
  platform::ProgramContext context = detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  std::filesystem::path versions = adapter_versions_folder(home.path());
  lumo::testing::make_executable(versions / "1.3.0" / "agy_acp_server");
  // The digest has the length of a SHA-256 in hex, 64 digits, so it is the comparison that fails
  // and not the form.
  EXPECT_THAT(install_adapter(install(std::string(64, '0')), {"1.4.0", url}, context),
              lumo::testing::FailsWith("Antigravity's adapter 1.4.0 didn't match its checksum, so it wasn't installed"));
  AdapterInstall unpinned = install("");
  // Empties the whole table, so 1.4.0 has no entry at all, which is another case than an entry
  // with an empty digest.
  unpinned.pinned_sha256.clear();
  EXPECT_THAT(install_adapter(unpinned, {"1.4.0", url}, context),
              lumo::testing::FailsWith("Antigravity's adapter 1.4.0 has no known checksum, so Lumo doesn't install it"));
  // The digest is right this time, so the address alone has to cause the refusal.
  EXPECT_THAT(install_adapter(install(base::sha256_hex(archive_bytes)), {"1.4.0", "https://evil.example.com/a.tar.gz"}, context),
              lumo::testing::FailsContaining("isn't one Lumo installs"));
  // After three refusals the working version is still there, and no folder for 1.4.0 was left
  // behind.
  EXPECT_EQ(lumo::testing::list_names(versions), std::vector<std::string>{"1.3.0"});
}

// An update whose archive lays the program out otherwise (here below a folder of its own) fails,
// and the adapter that worked before stays installed and found.
TEST_F(AdapterInstallTest, AnArchiveWithoutTheProgramKeepsTheVersionThatWorks) {
  platform::ProgramContext context =
      detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  std::filesystem::path versions = adapter_versions_folder(home.path());
  lumo::testing::make_executable(versions / "1.3.0" / "agy_acp_server");
  lumo::testing::make_executable(scratch / "nested" / "inner" / "agy_acp_server");
  // Packing "inner" and not "." stores the program as inner/agy_acp_server, one level too deep for
  // the installer.
  std::string command =
      "tar -czf " + (scratch / "n.tar.gz").string() + " -C " + (scratch / "nested").string() + " inner";
  ASSERT_EQ(std::system(command.c_str()), 0);
  archive_bytes = lumo::testing::read_text(scratch / "n.tar.gz");
  // The digest is taken from the new bytes, so the install gets past the checksum and fails only
  // when it looks for the program.
  EXPECT_THAT(install_adapter(install(base::sha256_hex(archive_bytes)), {"1.4.0", url}, context),
              lumo::testing::FailsWith("Antigravity's adapter 1.4.0 holds no agy_acp_server"));
  EXPECT_EQ(lumo::testing::list_names(versions), std::vector<std::string>{"1.3.0"});
  EXPECT_EQ(antigravity_adapter_path(versions, AdapterPlatform::linux_x64()),
            (InstalledAdapter{"1.3.0", versions / "1.3.0" / "agy_acp_server"}));
}

// A versions folder that can't be made (here a file stands in its place) fails the install with
// what was being done, not with a bare "mkdir" line.
TEST_F(AdapterInstallTest, AFolderThatCantBeMadeSaysTheAdapterWasntSaved) {
  platform::ProgramContext context =
      detect_test::detect_context(home.path(), {}, {}, base::Clock::system(), log);
  std::filesystem::path versions = adapter_versions_folder(home.path());
  std::filesystem::create_directories(versions.parent_path());
  // A file with the folder's own name blocks its creation for every user, whereas missing write
  // permission wouldn't stop root.
  lumo::testing::write_text(versions, "not a folder");
  EXPECT_THAT(install_adapter(install(base::sha256_hex(archive_bytes)), {"1.4.0", url}, context),
              lumo::testing::FailsContaining("Antigravity's adapter couldn't be saved: "));
}

}  // namespace
}  // namespace lumo::harness

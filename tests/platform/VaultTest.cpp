/*
 * Runs the vault over an in-memory store, with a fake clock and a temporary directory for the lock
 * file. A map is saved as JSON text, whole in the head entry when small, otherwise cut into parts
 * of up to 2,560 bytes filed under a generation, with the head giving their count, total length
 * and SHA-256 digest. The tests use vault_get and vault_set for single names and write_vault and
 * read_vault for whole maps, then inspect the store or plant damaged entries in it. The lock tests
 * fork real processes, because the lock is taken between processes.
 */
#include "platform/Vault.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "MemoryVaultStore.h"
#include "TempDir.h"
#include "base/Digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::FailsContaining;
using lumo::testing::FailsWith;
using lumo::testing::IsOk;
using lumo::testing::MemoryVaultStore;
using lumo::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

class VaultTest : public ::testing::Test {
 protected:
  // Each call gives a separate Vault over the same store and lock path, so a second one plays
  // another running copy or a later start. Errors it reports land in the fixture's reports, which
  // must outlive it.
  Vault make_vault() { return Vault(store, dir.path() / "vault", clock, log, [&](std::string_view e) { reports.emplace_back(e); }); }
  // A map whose vault text is exactly `bytes` long.
  static VaultMap sized(std::size_t bytes) {
    // {"k":"<value>"} is 8 bytes around the value.
    return VaultMap{{"k", std::string(bytes - 8, 'v')}};
  }

  // The lock file, vault.lock, is made in here beside the vault path.
  TempDir dir;
  lumo::testing::FakeClock clock;
  CaptureLogger log;
  MemoryVaultStore store;
  std::vector<std::string> reports;
};

TEST_F(VaultTest, SetGetAndRemove) {
  auto vault = make_vault();
  EXPECT_EQ(vault.vault_get("a"), std::nullopt);
  ASSERT_THAT(vault.vault_set("account:claude:work", "  sk-1 \n"), IsOk());
  // Whitespace around a value is trimmed before it is stored.
  EXPECT_EQ(vault.vault_get("account:claude:work"), "sk-1");
  EXPECT_EQ(store.head(), R"({"account:claude:work":"sk-1"})");

  // Another running copy sees it; its own change keeps ours.
  auto other = make_vault();
  ASSERT_THAT(other.vault_set("lumo_refresh_token", "r"), IsOk());
  // This vault last touched the store before the other one saved. It has to read the store again
  // and merge its change, or the other copy's token would be lost.
  ASSERT_THAT(vault.vault_set("b", "x"), IsOk());
  EXPECT_EQ(vault.vault_get("lumo_refresh_token"), "r");
  EXPECT_EQ(store.head(), R"({"account:claude:work":"sk-1","b":"x","lumo_refresh_token":"r"})");

  // A blank value removes the name; setting the same value writes nothing.
  int writes = store.writes();
  ASSERT_THAT(vault.vault_set("b", "x"), IsOk());
  EXPECT_EQ(store.writes(), writes);
  // Trimming leaves nothing, which counts as a removal just like the empty strings below.
  ASSERT_THAT(vault.vault_set("b", "   "), IsOk());
  EXPECT_EQ(vault.vault_get("b"), std::nullopt);
  ASSERT_THAT(vault.vault_set("account:claude:work", ""), IsOk());
  ASSERT_THAT(vault.vault_set("lumo_refresh_token", ""), IsOk());
  EXPECT_EQ(store.head(), std::nullopt);  // the last name removed deletes the entry
}

TEST_F(VaultTest, SplitsAtTheEntrySizeAndJoinsBack) {
  auto vault = make_vault();
  struct Case {
    std::size_t bytes;
    std::size_t parts;  // 0: whole in the head entry
  };
  // The head entry holds 1,280 UTF-16 units, which for this ASCII text is 1,280 bytes; one more
  // byte moves everything into parts. A part takes 2,560 bytes, so 2,561 needs two, and 163,840 is
  // exactly 64 full parts, the most allowed.
  const Case cases[] = {{1280, 0}, {1281, 1}, {2560, 1}, {2561, 2}, {163840, 64}};
  for (const auto& c : cases) {
    VaultMap map = sized(c.bytes);
    ASSERT_THAT(vault.write_vault(map), IsOk()) << c.bytes;
    ASSERT_EQ(store.parts().size(), c.parts) << c.bytes;
    EXPECT_EQ(vault.read_vault(), Result<std::optional<VaultMap>>(map)) << c.bytes;
  }
  // The head entry counts UTF-16 units, not bytes: 1,272 three-byte characters (3,816 bytes)
  // still fit in it.
  std::string wide;
  // Each character is one UTF-16 unit, so with the 8 units around the value the text is exactly
  // 1,280. Counted in bytes it would be 3,824 and need two parts.
  for (int i = 0; i < 1272; ++i) wide += "\u20ac";
  ASSERT_THAT(vault.write_vault({{"k", wide}}), IsOk());
  EXPECT_TRUE(store.parts().empty());
  EXPECT_EQ(vault.read_vault(), Result<std::optional<VaultMap>>(VaultMap{{"k", wide}}));
}

TEST_F(VaultTest, TooBigIsRefusedAndTheStoredVaultStays) {
  auto vault = make_vault();
  // Large enough to be split in two, so both the head and the parts could be damaged by a bad
  // save.
  ASSERT_THAT(vault.write_vault(sized(5000)), IsOk());
  auto head = store.head();
  auto parts = store.parts();
  // One byte past 64 parts of 2,560. The size has to be checked before anything is written or
  // deleted.
  EXPECT_THAT(vault.write_vault(sized(163841)),
              FailsWith("the vault is too big for Credential Manager (163841 bytes)"));
  EXPECT_EQ(store.head(), head);
  EXPECT_EQ(store.parts(), parts);
}

TEST_F(VaultTest, GenerationsMoveOnAndOldPartsGo) {
  auto vault = make_vault();
  ASSERT_THAT(vault.write_vault(sized(6000)), IsOk());  // generation 1, 3 parts
  ASSERT_THAT(vault.write_vault(sized(3000)), IsOk());  // generation 2, 2 parts
  auto parts = store.parts();
  ASSERT_EQ(parts.size(), 2u);
  // Parts are keyed by generation, then part number. Only two are left and the lowest key is
  // generation 2, so all three parts of generation 1 were deleted.
  EXPECT_EQ(parts.begin()->first.first, 2u);

  ASSERT_THAT(vault.write_vault({}), IsOk());
  EXPECT_EQ(store.head(), std::nullopt);
  EXPECT_TRUE(store.parts().empty());

  // After the largest generation comes 1, never 0.
  std::string text = records::write_vault_json(sized(3000));
  // Planted by hand, since reaching the largest 32-bit generation through saves would take
  // billions of them. Adding one to it in 32 bits would wrap to 0.
  store.set_head(records::write_vault_head_json(
      {1, 4294967295u, 2, text.size(), base::sha256_hex(text)}));
  store.set_part(4294967295u, 1, text.substr(0, 2560));
  store.set_part(4294967295u, 2, text.substr(2560));
  ASSERT_THAT(vault.write_vault(sized(4000)), IsOk());
  // 4,000 bytes make two parts, so a count of two also shows that the planted ones were removed.
  ASSERT_EQ(store.parts().size(), 2u);
  EXPECT_EQ(store.parts().begin()->first.first, 1u);
}

TEST_F(VaultTest, StoredVaultsThatDoNotRead) {
  std::string text = records::write_vault_json(sized(3000));
  std::string digest = base::sha256_hex(text);
  struct Case {
    std::string head;
    const char* error;
  };
  // The stored parts are right for this text, 2,560 and 440 bytes under generation 1, so each case
  // fails because of its head. The part count must lie between 1 and 64 and be just what the
  // length needs: 2,560 bytes fit in one part, so two are refused, and 3,000 need two, so three
  // are. Generation 7 has no parts stored, hence the missing one.
  const Case cases[] = {
      {records::write_vault_head_json({1, 1, 0, 3000, digest}), "the vault's head is out of bounds (0 parts, 3000 bytes)"},
      {records::write_vault_head_json({1, 1, 65, 3000, digest}), "the vault's head is out of bounds (65 parts, 3000 bytes)"},
      {records::write_vault_head_json({1, 1, 2, 2560, digest}), "the vault's head is out of bounds (2 parts, 2560 bytes)"},
      {records::write_vault_head_json({1, 1, 3, 3000, digest}), "the vault's head is out of bounds (3 parts, 3000 bytes)"},
      {records::write_vault_head_json({1, 1, 2, 3000, std::string(64, '0')}), "the vault's parts don't match their head"},
      {records::write_vault_head_json({1, 7, 2, 3000, digest}), "vault part 1 of 2 is missing"},
      // Not a head: read as a vault text, which fails.
      {records::write_vault_head_json({2, 1, 2, 3000, digest}), "vault parse: the vault text is not an object of strings"},
      {R"({"gen":1,"parts":2,"len":3000})", "vault parse: the vault text is not an object of strings"},
  };
  for (const auto& c : cases) {
    store.set_head(c.head);
    store.set_part(1, 1, text.substr(0, 2560));
    store.set_part(1, 2, text.substr(2560));
    // A vault can remember values from earlier calls, so each case gets a new one.
    auto vault = make_vault();
    auto read = vault.read_vault();
    ASSERT_FALSE(read) << c.head;
    EXPECT_THAT(read.error().message(), ::testing::StartsWith(c.error)) << c.head;
  }
  // A part rewritten by hand: same length, other bytes.
  store.set_head(records::write_vault_head_json({1, 1, 2, 3000, digest}));
  std::string changed = text.substr(2560);
  // Turns one 'v' of the value into 'w'. The JSON stays valid and the length the same, so only the
  // digest can reveal it.
  changed[5] = 'w';
  store.set_part(1, 2, changed);
  auto vault = make_vault();
  EXPECT_THAT(vault.read_vault(), FailsWith("the vault's parts don't match their head"));
}

TEST_F(VaultTest, ASaveNeverOverwritesAVaultItCouldNotRead) {
  store.set_head(R"({"account:codex:x":"sk-secret-123",)");  // cut off
  auto vault = make_vault();
  // Reading a single name gives no error for a damaged vault, just no value.
  EXPECT_EQ(vault.vault_get("account:codex:x"), std::nullopt);
  // A save starts by reading what is stored. If it went on after a failed read, it would write
  // only "other" and wipe out the account entry.
  auto saved = vault.vault_set("other", "v");
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message(), ::testing::StartsWith("couldn't save to Credential Manager: vault parse: "));
  // No error text, report or log line carries the secret.
  EXPECT_THAT(saved.error().message(), Not(HasSubstr("sk-secret")));
  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("sk-secret")));
  for (const auto& report : reports) EXPECT_THAT(report, Not(HasSubstr("sk-secret")));
  EXPECT_EQ(store.head(), R"({"account:codex:x":"sk-secret-123",)");
  // The change still serves this run.
  EXPECT_EQ(vault.vault_get("other"), "v");
  // Also shows that the loop over reports had something to check, as it would pass on an empty
  // list.
  EXPECT_FALSE(reports.empty());
}

TEST_F(VaultTest, AFailedSplitWriteLeavesThePreviousVault) {
  auto vault = make_vault();
  ASSERT_THAT(vault.vault_set("a", "1"), IsOk());
  store.fail_part_writes(true);
  // Far over the head entry's limit, so the save must write parts, and those fail. The head may be
  // replaced only after its parts are stored; otherwise it would point at parts that aren't there.
  EXPECT_FALSE(vault.vault_set("big", std::string(4000, 'x')));
  store.fail_part_writes(false);
  // The first vault still remembers the change it couldn't save, so only a new one shows what the
  // store holds.
  auto fresh = make_vault();
  EXPECT_EQ(fresh.vault_get("a"), "1");
  EXPECT_EQ(fresh.vault_get("big"), std::nullopt);
}

TEST_F(VaultTest, ABusyLockFailsAfterTheWait) {
  // Another process holds the shared lock until we let it go.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::string lock_path = (dir.path() / "vault.lock").string();
  // The child takes the lock, reports through ready, then blocks reading release until the parent
  // closes its end.
  pid_t holder = fork();
  if (holder == 0) {
    // Without this the child would itself hold a write end of release, and its read would never
    // see the end of the pipe.
    close(release[1]);
    close(ready[0]);
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "x", 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    // Leaves without running destructors or exit handlers, which belong to the parent's copy of
    // the test and its temporary directory. Ending the process also lets the lock go.
    _exit(0);
  }
  char byte;
  // Blocks until the child has the lock; otherwise the save below could get there first and
  // succeed.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  auto vault = make_vault();
  auto saved = vault.vault_set("a", "1");  // the fake clock runs the 10 s wait out at once
  EXPECT_THAT(saved, FailsWith("couldn't save to Credential Manager: the vault is busy (another Lumo is saving it)"));
  // The value that couldn't be saved is still served from this vault's memory.
  EXPECT_EQ(vault.vault_get("a"), "1");

  // Ends the child's read, so it must come before waitpid, which would otherwise wait forever.
  close(release[1]);
  waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0]}) close(fd);
}


TEST_F(VaultTest, ALockLeftByACrashedLumoIsTakenAtOnce) {
  std::string lock_path = (dir.path() / "vault.lock").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    int fd = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    flock(fd, LOCK_EX);
    (void)!write(ready[1], "x", 1);
    // Keeps the child, and with it the lock, in place until it is killed.
    for (;;) pause();
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(holder, SIGKILL);  // ends without letting the lock go
  // Once the child is collected its descriptors are closed and the system has dropped the lock.
  // The file itself stays on disk, so its mere presence must not count as a held lock.
  waitpid(holder, nullptr, 0);
  auto vault = make_vault();
  ASSERT_THAT(vault.vault_set("a", "1"), IsOk());
  // This is the fake clock's starting time; waiting for the lock would have moved it on.
  EXPECT_EQ(clock.now_unix_ms(), 1'700'000'000'000u);  // no wait was needed
  for (int fd : ready) close(fd);

  // A lock that can't be made at all says so.
  Vault nowhere(store, dir.path() / "missing" / "vault", clock, log);
  // The directory "missing" doesn't exist, so the lock file can't be created there, and the save
  // fails with that error instead of calling the vault busy.
  EXPECT_THAT(nowhere.vault_set("a", "2"), FailsContaining("the vault's lock: "));
}

}  // namespace
}  // namespace lumo::platform

// The uninstall: which skill copies and data items go, what stays, the credentials, and the
// report, on a temporary home (the vault in memory, and once in the test session's keyring).
#include "helper/UninstallData.h"

#include "HelperTestKit.h"
#include "MemoryVaultStore.h"
#include "base/Uuid.h"
#include "platform/SecretServiceVaultStore.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumo::helper {
namespace {

using namespace lumo::testing;
namespace fs = std::filesystem;

// The same bytes go into the reference under the data folder and into both agents' copies; this
// match is what marks a copy as the app's own.
const std::string kSkill = "---\nname: lumo\n---\nUse lumo_ask to ask the user.\n";

class UninstallDataTest : public ::testing::Test {
 protected:
  // A home as the stable edition leaves it, with both skill copies its own.
  void lay_out(std::string_view data_name = ".lumo", std::string_view skill_name = "lumo-agent") {
    fs::path data = home.path() / data_name;
    // Four entries end up in the data folder: skill, config.json, projects and workspaces. The
    // uninstall counts the first three as items and leaves the last.
    fs::create_directories(data / "skill" / "lumo");
    write_text(data / "skill" / "lumo" / "SKILL.md", kSkill);
    write_text(data / "config.json", "{}");
    fs::create_directories(data / "projects" / "p-1" / "req");
    write_text(data / "projects" / "p-1" / "req" / "x.json", "{}");
    fs::create_directories(data / "workspaces" / "w1");
    write_text(data / "workspaces" / "w1" / "file.txt", "keep");
    for (const char* agent : {".claude", ".agents"}) {
      fs::path copy = home.path() / agent / "skills" / skill_name;
      fs::create_directories(copy);
      write_text(copy / "SKILL.md", kSkill);
      write_text(copy / ".gitignore", "*\n");
    }
  }

  struct Outcome {
    int code;
    std::string out;
    std::string err;
  };
  // Runs the uninstall in process with captured output. The factory it is given notes each service
  // name asked for and opens the fixture's vault in memory, so no real keyring is touched.
  Outcome uninstall(std::vector<std::string> args) {
    BufferSink out, err;
    int code = uninstall_data(args, out, err, clock,
                              [this](std::string_view service) -> std::unique_ptr<platform::VaultStore> {
                                opened.emplace_back(service);
                                // The uninstall owns the store it receives. The wrapper may be
                                // destroyed with it, while the vault behind it stays for the test
                                // to look into.
                                return std::make_unique<Forwarder>(vault);
                              });
    return {code, out.bytes(), err.bytes()};
  }

  // Hands the test's store to the uninstall without giving it away.
  struct Forwarder final : platform::VaultStore {
    explicit Forwarder(MemoryVaultStore& store) : store(store) {}
    Result<std::optional<std::string>> read_head() override { return store.read_head(); }
    Result<void> write_head(std::string_view text) override { return store.write_head(text); }
    Result<void> delete_head() override { return store.delete_head(); }
    Result<std::optional<std::string>> read_part(std::uint32_t g, std::uint32_t p) override {
      return store.read_part(g, p);
    }
    Result<void> write_part(std::uint32_t g, std::uint32_t p, std::string_view b) override {
      return store.write_part(g, p, b);
    }
    Result<bool> delete_part(std::uint32_t g, std::uint32_t p) override { return store.delete_part(g, p); }
    Result<std::size_t> delete_all_parts() override { return store.delete_all_parts(); }
    std::optional<std::size_t> entry_limit() const override { return store.entry_limit(); }
    std::string_view display_name() const override { return store.display_name(); }
    // A reference, so what the uninstall deletes is gone from the fixture's vault as well. The
    // fixture outlives the wrapper.
    MemoryVaultStore& store;
  };

  TempDir home;
  FakeClock clock;
  MemoryVaultStore vault;
  // Service names in the order they were asked for; an empty list shows that no vault was opened.
  std::vector<std::string> opened;
};

TEST_F(UninstallDataTest, RemovesWhatIsTheAppsAndKeepsWorkspaces) {
  lay_out();
  // The capital W checks that the folder to keep is recognised whatever its letter case.
  fs::rename(home.path() / ".lumo" / "workspaces", home.path() / ".lumo" / "Workspaces");
  vault.set_head(R"({"lumo_vault_split":1,"gen":4,"parts":2,"len":10,"sha256":"x"})");
  vault.set_part(4, 1, "a");
  vault.set_part(4, 2, "b");
  // The head names generation 4 with two parts, so this part of generation 3 is one that reading
  // the head alone would miss.
  vault.set_part(3, 1, "stale");

  Outcome outcome = uninstall({home.path().string(), "com.brellin.talkloom", "ignored"});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.err, "");
  // Three items are skill, config.json and projects. Four credentials are the head and three
  // parts, the stale one included.
  EXPECT_EQ(outcome.out, "removed 3 item(s) from " + home.path().string() +
                             "/.lumo, 2 skill copy(ies) and 4 credential(s)\n");
  EXPECT_EQ(opened, std::vector<std::string>{"com.brellin.talkloom"});
  EXPECT_EQ(list_names(home.path() / ".lumo"), std::vector<std::string>{"Workspaces"});
  EXPECT_EQ(read_text(home.path() / ".lumo" / "Workspaces" / "w1" / "file.txt"), "keep");
  EXPECT_FALSE(fs::exists(home.path() / ".claude" / "skills" / "lumo-agent"));
  EXPECT_FALSE(fs::exists(home.path() / ".agents" / "skills" / "lumo-agent"));
  // Only the copy's own folder goes; the skills folder around it may hold other skills.
  EXPECT_TRUE(fs::exists(home.path() / ".claude" / "skills"));
  EXPECT_EQ(vault.head(), std::nullopt);
  EXPECT_TRUE(vault.parts().empty());

  // Again: nothing more to remove, and the data folder itself goes once it is empty.
  fs::remove_all(home.path() / ".lumo" / "Workspaces");
  outcome = uninstall({home.path().string(), "com.brellin.talkloom"});
  EXPECT_EQ(outcome.code, 0);
  // The data folder isn't counted as an item: the report says 0 although this run removes the
  // folder.
  EXPECT_EQ(outcome.out, "removed 0 item(s) from " + home.path().string() +
                             "/.lumo, 0 skill copy(ies) and 0 credential(s)\n");
  EXPECT_FALSE(fs::exists(home.path() / ".lumo"));
}

TEST_F(UninstallDataTest, OnlyTheAppsOwnSkillCopiesGo) {
  struct Row {
    std::string name;
    // The copy under .agents is never changed, so it goes in every row, and the report counts 2
    // copies or 1.
    std::function<void(const fs::path&)> change;  // applied to the .claude copy
    bool removed;
  };
  // A copy goes only if SKILL.md is a regular file equal to the reference and the one other entry,
  // if there is any, is a .gitignore holding exactly "*" and a line feed. Even a CRLF there counts
  // as the user's edit and keeps the copy.
  const Row rows[] = {
      {"as laid out", [](const fs::path&) {}, true},
      {"without .gitignore", [](const fs::path& c) { fs::remove(c / ".gitignore"); }, true},
      {".gitignore with CRLF", [](const fs::path& c) { write_text(c / ".gitignore", "*\r\n"); }, false},
      {"one more file", [](const fs::path& c) { write_text(c / "notes.md", "mine"); }, false},
      {"a sub-folder", [](const fs::path& c) { fs::create_directory(c / "refs"); }, false},
      {"a changed SKILL.md", [](const fs::path& c) { write_text(c / "SKILL.md", kSkill + "my edit\n"); },
       false},
      {"only .gitignore", [](const fs::path& c) { fs::remove(c / "SKILL.md"); }, false},
      {"empty",
       [](const fs::path& c) {
         fs::remove(c / "SKILL.md");
         fs::remove(c / ".gitignore");
       },
       false},
      {"SKILL.md a link",
       [](const fs::path& c) {
         fs::remove(c / "SKILL.md");
         // The link leads to the reference itself, so its content matches byte for byte. Only
         // looking at the link as a link tells this copy from a real one.
         fs::create_symlink(
             c.parent_path().parent_path().parent_path() / ".lumo" / "skill" / "lumo" / "SKILL.md",
             c / "SKILL.md");
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A kept copy from the row before would carry its change over, so both agent folders are laid
    // out anew.
    fs::remove_all(home.path() / ".claude");
    fs::remove_all(home.path() / ".agents");
    lay_out();
    const fs::path copy = home.path() / ".claude" / "skills" / "lumo-agent";
    row.change(copy);
    Outcome outcome = uninstall({home.path().string(), "com.brellin.talkloom"});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(fs::exists(copy), !row.removed);
    EXPECT_EQ(outcome.err, row.removed ? "" : "kept (not Lumo's own copy): " + copy.string() + "\n");
    EXPECT_NE(outcome.out.find(row.removed ? "2 skill copy(ies)" : "1 skill copy(ies)"), std::string::npos)
        << outcome.out;
  }
}

TEST_F(UninstallDataTest, LinksAreRemovedNeverFollowed) {
  lay_out();
  TempDir elsewhere;
  write_text(elsewhere / "precious.txt", "mine");
  // A skill copy that is a link to a folder with the right files stays, and so does its target.
  const fs::path copy = home.path() / ".agents" / "skills" / "lumo-agent";
  fs::remove_all(copy);
  fs::create_directories(elsewhere / "skill");
  write_text(elsewhere / "skill" / "SKILL.md", kSkill);
  // Read through the link, this folder would pass as the app's own copy, since its SKILL.md is the
  // expected text.
  fs::create_directory_symlink(elsewhere / "skill", copy);
  // Links inside the data folder go as links.
  fs::create_directory_symlink(elsewhere.path(), home.path() / ".lumo" / "linked-folder");
  fs::create_symlink(elsewhere / "precious.txt", home.path() / ".lumo" / "linked-file");
  // This link lies inside projects and goes with it, so it adds nothing to the count.
  fs::create_directory_symlink(elsewhere.path(), home.path() / ".lumo" / "projects" / "inner-link");

  Outcome outcome = uninstall({home.path().string(), "com.brellin.talkloom"});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.err, "kept (not Lumo's own copy): " + copy.string() + "\n");
  // Five items: skill, config.json, projects and the two links directly in the data folder.
  EXPECT_EQ(outcome.out.find("removed 5 item(s)"), 0u) << outcome.out;
  // Deleting through any of the three links to this folder would have taken the file along.
  EXPECT_EQ(read_text(elsewhere / "precious.txt"), "mine");
  EXPECT_EQ(read_text(elsewhere / "skill" / "SKILL.md"), kSkill);
  EXPECT_TRUE(fs::is_symlink(copy));
}

TEST_F(UninstallDataTest, TheServiceChoosesTheEdition) {
  lay_out(".lumo", "lumo-agent");
  lay_out(".lumo-beta", "lumo-agent-beta");
  Outcome beta = uninstall({home.path().string(), "com.brellin.talkloom.beta"});
  // A find result of 0 means the output begins with this text; the credential count after it is
  // left open.
  EXPECT_EQ(
      beta.out.find("removed 3 item(s) from " + home.path().string() + "/.lumo-beta, 2 skill copy(ies)"), 0u);
  EXPECT_TRUE(fs::exists(home.path() / ".lumo" / "config.json"));
  EXPECT_TRUE(fs::exists(home.path() / ".claude" / "skills" / "lumo-agent"));
  EXPECT_FALSE(fs::exists(home.path() / ".claude" / "skills" / "lumo-agent-beta"));

  // Any other service, a mistyped one too, is the stable edition.
  Outcome other = uninstall({home.path().string(), "com.brellin.Talkloom.beta"});
  EXPECT_EQ(other.out.find("removed 3 item(s) from " + home.path().string() + "/.lumo, 2 skill copy(ies)"),
            0u);
  EXPECT_EQ(opened, (std::vector<std::string>{"com.brellin.talkloom.beta", "com.brellin.Talkloom.beta"}));
}

TEST_F(UninstallDataTest, NoReferenceSkillMeansNoCopyIsTouched) {
  lay_out();
  // Without the reference there is nothing to compare a copy with, so ownership can't be shown.
  // The copies stay and, unlike an edited copy, aren't reported as kept.
  fs::remove_all(home.path() / ".lumo" / "skill");
  Outcome outcome = uninstall({home.path().string(), "com.brellin.talkloom"});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_NE(outcome.out.find(", 0 skill copy(ies) and 0 credential(s)"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.path() / ".claude" / "skills" / "lumo-agent" / "SKILL.md"));
}

TEST_F(UninstallDataTest, WhatCannotBeRemovedIsReportedWithCode1) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions don't hold for root";
  lay_out();
  fs::create_directories(home.path() / ".lumo" / "locked" / "inner");
  // Read and execute let the folder be listed, but deleting "inner" needs write permission on
  // "locked", so the removal fails partway down.
  fs::permissions(home.path() / ".lumo" / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  Outcome outcome = uninstall({home.path().string(), "com.brellin.talkloom"});
  EXPECT_EQ(outcome.code, 1);
  // Only the start is compared, because the reason after the path may differ between systems.
  EXPECT_TRUE(outcome.err.starts_with(
      "kept (couldn't remove): " + (home.path() / ".lumo" / "locked").string() + ": "))
      << outcome.err;
}

TEST_F(UninstallDataTest, FewerThanTwoArguments) {
  lay_out();
  Outcome outcome = uninstall({home.path().string()});
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.err, "usage: lumo-helper --uninstall-data <home> <service>\n");
  EXPECT_EQ(outcome.out, "");
  // The argument count is checked before anything is opened or deleted, so a wrong call has no
  // effect.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(fs::exists(home.path() / ".lumo" / "config.json"));
}

TEST(UninstallSummary, InTheSystemsPathStyle) {
  // The separator between the home and the data folder follows the style passed in, not the system
  // the test runs on, so both forms can be checked anywhere.
  EXPECT_EQ(uninstall_summary(7, "C:\\Users\\user", ".lumo", 2, 3, platform::PathStyle::Windows),
            "removed 7 item(s) from C:\\Users\\user\\.lumo, 2 skill copy(ies) and 3 credential(s)\n");
  EXPECT_EQ(uninstall_summary(0, "/home/user", ".lumo-beta", 0, 0, platform::PathStyle::Posix),
            "removed 0 item(s) from /home/user/.lumo-beta, 0 skill copy(ies) and 0 credential(s)\n");
}

// The real program against the test session's keyring (scripts/test starts one).
TEST(UninstallProgram, RemovesTheVaultFromTheKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    // Where LUMO_REQUIRE_KEYRING is set, a missing session is a failure; a skip would let the run
    // pass without this check.
    if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "no D-Bus session with a keyring";
    GTEST_SKIP() << "no D-Bus session (run through scripts/test)";
  }
  // A fresh UUID keeps entries of other runs, or ones left by a broken run, out of the count
  // below.
  const std::string service = "test.lumo." + base::new_uuid_v4();
  platform::SecretServiceVaultStore store(service);
  ASSERT_TRUE(store.write_part(2, 1, "p1"));
  ASSERT_TRUE(store.write_part(2, 2, "p2"));
  // The head names no parts, yet both must go, so the three credentials are this head and the two
  // parts.
  ASSERT_TRUE(store.write_head("{}"));
  // This name begins with the first service's name. Its entry must survive, which shows that
  // services are matched whole and not by prefix.
  platform::SecretServiceVaultStore other(service + ".other");
  ASSERT_TRUE(other.write_head("{\"keep\":\"me\"}"));

  ToolCopies tools;
  TempDir home;
  RunResult run = run_child(tools["lumo-helper"], {"--uninstall-data", home.path().string(), service});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "removed 0 item(s) from " + home.path().string() +
                         "/.lumo, 0 skill copy(ies) and 3 credential(s)\n");
  // A default result is a success holding no value: the entry is absent, and reading it is no
  // error.
  EXPECT_EQ(store.read_head(), Result<std::optional<std::string>>());
  EXPECT_EQ(store.read_part(2, 1), Result<std::optional<std::string>>());
  EXPECT_EQ(other.read_head(), Result<std::optional<std::string>>("{\"keep\":\"me\"}"));
  // The uninstall rightly left this entry, so the test removes it to leave the keyring as it was.
  ASSERT_TRUE(other.delete_head());
}

}  // namespace
}  // namespace lumo::helper

#include "platform/OldApiKeys.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "MemoryVaultStore.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "platform/Vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::IsOk;
using lumo::testing::read_text;
using lumo::testing::write_text;
using ::testing::ElementsAre;

class OldApiKeysTest : public ::testing::Test {
 protected:
  lumo::testing::TempDir home;
  lumo::testing::FakeClock clock;
  CaptureLogger log;
  lumo::testing::MemoryVaultStore store;
  DataFolder data{home.path(), clock, log};
  Vault vault{store, home.path() / "vault", clock, log};
};

TEST_F(OldApiKeysTest, RemovesThemFromTheSettingsAndTheVault) {
  ASSERT_TRUE(data.config_file_path());
  write_text(*data.config_file_path(), R"({"openai_api_key": "x", "voice_mega": true, "gemini_api_key": "y"})");
  store.set_head(R"({"account:pi:a":"k","anthropic_api_key":"z","google_api_key":"w"})");
  remove_old_api_keys(data, vault, log);
  EXPECT_THAT(log.lines(), ElementsAre("[secrets] removed the old gemini_api_key from config.json",
                                       "[secrets] removed the old openai_api_key from config.json",
                                       "[secrets] removed 2 old key(s) from the vault"));
  EXPECT_EQ(data.read_config().dump(), R"({"voice_mega":true})");
  EXPECT_EQ(store.head(), R"({"account:pi:a":"k"})");
  EXPECT_EQ(vault.vault_get("anthropic_api_key"), std::nullopt);
}

TEST_F(OldApiKeysTest, NothingOldMeansNothingWritten) {
  ASSERT_TRUE(data.config_file_path());
  write_text(*data.config_file_path(), "{\"a\": 1}");
  store.set_head(R"({"account:pi:a":"k"})");
  int writes = store.writes();
  remove_old_api_keys(data, vault, log);
  EXPECT_EQ(read_text(*data.config_file_path()), "{\"a\": 1}");  // not rewritten
  EXPECT_EQ(store.writes(), writes);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(OldApiKeysTest, AFailedSaveStillDropsThemHere) {
  store.set_head(R"({"openrouter_api_key":"z","b":"c"})");
  vault.vault_get("b");  // loaded
  store.fail_reads(true);
  remove_old_api_keys(data, vault, log);
  EXPECT_EQ(vault.vault_get("openrouter_api_key"), std::nullopt);
  EXPECT_EQ(vault.vault_get("b"), "c");
  EXPECT_EQ(log.lines().back(),
            "[secrets] removing old keys: couldn't save to Credential Manager: read vault: the store is gone");
}

}  // namespace
}  // namespace lumo::platform

/*
 * Runs context figures through refresh_chat_context and follows them to three places: the saved
 * chat, the broadcast events and the window size noted with the models. A size that the models
 * report as new also starts a catalogue refresh on another thread, so the emitter is locked and
 * lets a test wait for that event. The remaining tests use the same fixture for the catalogue
 * snapshot of the agents and for picking a chat's work folder.
 */
#include "store/ContextFigures.h"

#include "StoreFixture.h"
#include "base/JsonTree.h"
#include "base/Runtime.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ChatWorkFolder.h"
#include "store/WorkspaceStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

namespace lumo::store {
namespace {

using ::testing::ElementsAre;

class RecordingEmitter final : public EventSink {
 public:
  // The event is stored before the promise is set, so a test woken by models_sent() finds it in
  // the list. A promise can be set only once: a second models event on the same emitter would
  // throw std::future_error.
  void broadcast(std::string_view event, std::string payload) override {
    std::lock_guard guard(m_mutex);
    m_events.emplace_back(std::string(event) + " " + payload);
    if (event == "lumo://models") m_models.set_value();
  }
  std::vector<std::string> events() {
    std::lock_guard guard(m_mutex);
    return m_events;
  }
  // Waits (on real time: the refresh runs on a real thread) for the catalogue event.
  bool models_sent() { return m_models_sent.wait_for(std::chrono::seconds(10)) == std::future_status::ready; }

 private:
  // Needed because the refresh broadcasts from its own thread while the test reads the list.
  std::mutex m_mutex;
  std::vector<std::string> m_events;
  // Must stay declared above m_models_sent, whose initializer takes the future from it.
  std::promise<void> m_models;
  std::future<void> m_models_sent = m_models.get_future();
};

// Sees a new window size whenever the test says so, and has a one-model catalogue.
class FakeModels final : public AgentModels {
 public:
  // Returned by note_context_window; true is what makes refresh_chat_context go on to refresh the
  // catalogue.
  bool new_size = false;
  std::vector<std::string> noted;
  bool note_context_window(records::HarnessId agent, std::string_view account, std::optional<std::string_view> model,
                           std::uint64_t size) override {
    // One line per call, as agent|account|model|size. A chat without a model leaves its part
    // empty, which shows as two bars in a row.
    noted.push_back(std::string(records::harness_id_text(agent)) + "|" + std::string(account) + "|" +
                    std::string(model.value_or("")) + "|" + std::to_string(size));
    return new_size;
  }
  std::optional<records::ModelCatalog> model_catalog_for(records::HarnessId agent, std::string_view account,
                                                         bool force) override {
    // Runs on whichever thread asks, and holds both the refresh and the snapshot to an unforced
    // request.
    EXPECT_FALSE(force);
    // Pi stands for an agent that has no catalogue to give even when it is ready.
    if (agent == records::HarnessId::Pi) return std::nullopt;
    records::ModelCatalog catalog;
    // The account is put into the catalogue so that a test can tell which account was asked for.
    catalog.source = std::string(account);
    return catalog;
  }
};

// Members are initialised in the order they are declared, so services has to come after the
// objects it is built from.
class ContextFiguresTest : public StoreTest {
 protected:
  CompactingChats compacting;
  FakeModels models;
  RecordingEmitter emitter;
  base::Runtime runtime{base::RuntimeOptions{}, log, clock};
  ContextServices services{data, compacting, models, emitter, runtime};
};

TEST_F(ContextFiguresTest, FiguresAreStoredAndAnnounced) {
  make_chat("c1");
  refresh_chat_context(services, folder, "c1", 1200, 200000);
  // The third figure is the time of the update, the same value that the event carries as "at".
  EXPECT_EQ(load_session(data, folder, "c1")->context, (records::Context{1200, 200000, 1'000'000}));
  EXPECT_THAT(emitter.events(),
              ElementsAre(R"(lumo://context {"sid":"c1","context":{"used":1200,"size":200000,"at":1000000}})"));
  // A chat without an account is noted under "default".
  EXPECT_THAT(models.noted, ElementsAre("claude|default||200000"));
}

TEST_F(ContextFiguresTest, NothingChangesForACompactingOrMissingChat) {
  make_chat("c1");
  // The mark has to be set before the refresh: it keeps the figures out of the chat, the events
  // and the models alike.
  compacting.set_chat_compacting("c1", true);
  refresh_chat_context(services, folder, "c1", 1200, 200000);
  refresh_chat_context(services, folder, "gone", 1200, 200000);
  EXPECT_FALSE(load_session(data, folder, "c1")->context);
  EXPECT_TRUE(emitter.events().empty());
  EXPECT_TRUE(models.noted.empty());

  // The same call now gets through, which shows that the mark alone held it back and that clearing
  // it is enough.
  compacting.set_chat_compacting("c1", false);
  EXPECT_FALSE(compacting.chat_compacting("c1"));
  refresh_chat_context(services, folder, "c1", 1200, 200000);
  EXPECT_EQ(emitter.events().size(), 1u);
}

TEST_F(ContextFiguresTest, ANewWindowSizeRefreshesTheAgentsCatalogue) {
  records::Session chat = make_chat("c1");
  chat.harness = "codex";
  chat.account = "work";
  chat.model = "gpt-5";
  // refresh_chat_context gets only the chat's id, so the changed agent, account and model must be
  // saved first.
  save_session(data, folder, chat);
  models.new_size = true;
  refresh_chat_context(services, folder, "c1", 10, 400000);
  // Without this wait the list could still hold the context event alone, as the catalogue arrives
  // from another thread.
  ASSERT_TRUE(emitter.models_sent());
  EXPECT_THAT(models.noted, ElementsAre("codex|work|gpt-5|400000"));
  auto events = emitter.events();
  // The context event comes first and the catalogue second.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[1], ::testing::StartsWith(
                             R"(lumo://models {"harness":"codex","account":"work","loading":false,"catalog":{)"));
  EXPECT_THAT(events[1], ::testing::HasSubstr(R"("source":"work")"));
}

TEST_F(ContextFiguresTest, AChatOfNoKnownAgentStoresItsFiguresOnly) {
  records::Session chat = make_chat("c1");
  // This name matches no known agent, so there is nothing to note a window size under, yet the
  // figures are still saved and announced.
  chat.harness = "aider";
  save_session(data, folder, chat);
  refresh_chat_context(services, folder, "c1", 5, 100);
  EXPECT_EQ(emitter.events().size(), 1u);
  EXPECT_TRUE(models.noted.empty());
}

class ReadyAgents final : public AgentReadinessSource {
 public:
  // Gives the snapshot each case: Codex is ready with a catalogue, Pi is ready without one, and
  // the others are not ready for one of two reasons.
  AgentReadiness harness_readiness(records::HarnessId agent) override {
    switch (agent) {
      case records::HarnessId::Codex:
      case records::HarnessId::Pi:
        return AgentReadiness::Ready;
      case records::HarnessId::Gemini:
        return AgentReadiness::NotSignedIn;
      default:
        return AgentReadiness::NotInstalled;
    }
  }
};

TEST_F(ContextFiguresTest, CatalogueSnapshot) {
  NoAgentReadiness none;
  auto nobody = agent_catalog_snapshot(none, models);
  // Agents that aren't ready keep their place, so the snapshot has one entry for each id, in the
  // order of kHarnessIds.
  ASSERT_EQ(nobody.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(nobody[i].agent, records::kHarnessIds[i]);
    EXPECT_FALSE(nobody[i].catalog);
  }

  ReadyAgents ready;
  auto some = agent_catalog_snapshot(ready, models);
  ASSERT_EQ(some.size(), 6u);
  EXPECT_EQ(some[2].readiness, AgentReadiness::NotSignedIn);
  EXPECT_FALSE(some[2].catalog);
  ASSERT_TRUE(some[1].catalog);
  // The snapshot asks for the account named "default".
  EXPECT_EQ(some[1].catalog->source, "default");
  EXPECT_EQ(some[5].readiness, AgentReadiness::Ready);
  EXPECT_FALSE(some[5].catalog);  // ready, but no catalogue came
}

TEST_F(ContextFiguresTest, WorkFolderOfAChat) {
  testing::TempDir tree;
  records::Workspace workspace;
  workspace.id = "w1";
  workspace.folder = folder;
  workspace.directory = tree.path().string();
  workspace.state = "active";
  save_workspace(data, workspace);
  // The same record is saved again under a second id, with a directory that is never created.
  workspace.id = "w2";
  workspace.directory = (tree.path() / "removed").string();
  save_workspace(data, workspace);

  // With no workspace, with one whose directory is gone, or with an id that was never saved, the
  // chat falls back to the project folder. Only w1, whose directory exists, is used.
  records::Session chat = make_chat("c1");
  EXPECT_EQ(chat_work_folder(data, folder, chat), project.path());
  chat.workspace_id = "w1";
  EXPECT_EQ(chat_work_folder(data, folder, chat), tree.path());
  chat.workspace_id = "w2";
  EXPECT_EQ(chat_work_folder(data, folder, chat), project.path());
  chat.workspace_id = "missing";
  EXPECT_EQ(chat_work_folder(data, folder, chat), project.path());
}

}  // namespace
}  // namespace lumo::store

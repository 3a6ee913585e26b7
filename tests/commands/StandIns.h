// The small stand-ins the command tests' services are made of: each does nothing, or the least
// its interface allows (no desktop, no agent installed, no window, git never found).
#pragma once

#include "../harness/UpdateTestRig.h"
#include "../turn/AskFixture.h"
#include "base/Result.h"
#include "commands/AppWindows.h"
#include "commands/ChatSideWork.h"
#include "harness/accounts/UsageRefresh.h"
#include "harness/registry/AgentDetection.h"
#include "harness/registry/AntigravityConnect.h"
#include "harness/registry/NewChatAgent.h"
#include "platform/DataFolder.h"
#include "platform/Desktop.h"
#include "platform/GitStatus.h"
#include "platform/GlobalHotkeys.h"
#include "platform/ProgramContext.h"
#include "platform/Settings.h"
#include "records/AgentStatus.h"
#include "records/HarnessId.h"
#include "records/JsonValue.h"
#include "records/Session.h"
#include "records/Usage.h"
#include "shell/Shell.h"
#include "store/AgentCatalogSnapshot.h"
#include "store/ChatTitles.h"
#include "store/EventSink.h"
#include "surfaces/SurfaceEvents.h"
#include "turn/ChatRelay.h"
#include "turn/OwnToolCheck.h"
#include "turn/QuestionSeams.h"
#include "turn/TurnNeighbours.h"
#include "workspace/PrDraftAgent.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing::stand_in {

// Store events go nowhere.
using DroppedEvents = testing::NoStoreEvents;

// No window system: every desktop connection the stand-ins open fails.
inline Result<std::unique_ptr<platform::Desktop>> no_desktop() {
  return Error("no desktop in this test");
}

// The desktop surfaces' events through the context's shell, once there is one.
class ContextShellSurfaceEvents final : public surfaces::SurfaceEvents {
 public:
  explicit ContextShellSurfaceEvents(shell::Shell* const& shell) : m_shell(shell) {}
  void emit_to(std::string_view label, std::string_view event, std::string payload) override {
    if (m_shell) m_shell->emit_to(label, event, shell::JsonText{std::move(payload)});
  }

 private:
  shell::Shell* const& m_shell;
};

// The window events through the context's shell, once there is one.
class ContextShellEvents final : public store::EventSink {
 public:
  explicit ContextShellEvents(shell::Shell* const& shell) : m_shell(shell) {}
  void broadcast(std::string_view event, std::string payload) override {
    if (m_shell) m_shell->emit(event, shell::JsonText{std::move(payload)});
  }

 private:
  shell::Shell* const& m_shell;
};

class NoTitleHooks final : public store::TitleHooks {
 public:
  void emit(std::string_view, std::string) override {}
  void write_agent_title(const records::Session&) override {}
};

// No chat is ever active.
class NoActiveChat final : public turn::ActiveChat {
 public:
  std::optional<std::string> active_chat_id() override { return std::nullopt; }
  void activate_chat(std::string_view, std::string_view) override {}
  void clear_active_chat() override {}
};

// No agent drafts pull requests: a draft is made from the branch's facts alone.
class NoDraftAgent final : public workspace::PrDraftAgent {
 public:
  std::optional<std::string> run_turn(std::string_view, std::string) override { return std::nullopt; }
  std::optional<std::string> active_chat_title(std::string_view) override { return std::nullopt; }
};

// Only the user's default agent is ready: a new chat gets the default, unchecked.
class DefaultAgentReady final : public store::AgentReadinessSource {
 public:
  explicit DefaultAgentReady(const platform::DataFolder& data) : m_data(data) {}
  store::AgentReadiness harness_readiness(records::HarnessId agent) override;

 private:
  const platform::DataFolder& m_data;
};

// No child process is registered, and none runs.
using harness::NoAgentProcesses;

// No agent is installed.
class NoAgentProbes final : public harness::AgentProbes {
 public:
  records::HarnessStatus detect_harness(records::HarnessId id) const override {
    return records::harness_status_for(id);
  }
  std::vector<records::HarnessStatus> detect_all() override {
    std::vector<records::HarnessStatus> all;
    for (records::HarnessId id : records::kHarnessIds)
      all.push_back(detect_harness(id));
    return all;
  }
  harness::HarnessProbe version_probe(records::HarnessId) const override { return {}; }
};

class NoUsageProbe final : public harness::AccountUsageProbe {
 public:
  Result<records::Usage> probe_account_usage(records::HarnessId, std::string_view) override {
    return Error("no agent is asked for its usage here");
  }
};

// The stand-ins' program search; no release of Antigravity's adapter is known.
class ProgramsWithoutRelease final : public harness::AntigravitySystem {
 public:
  explicit ProgramsWithoutRelease(const platform::ProgramContext& programs) : m_programs(programs) {}
  platform::ProgramContext programs() const override { return m_programs; }
  harness::AdapterRelease release() override { return {}; }

 private:
  const platform::ProgramContext& m_programs;
};

// No window opens.
class NoWindows final : public commands::AppWindows {
 public:
  Result<void> on_window_thread(std::string_view, Job) override { return Error("no window opens here"); }
  Result<void> show_aux_window(std::string_view, bool) override { return Error("no window opens here"); }
};

class QuietAsk final : public turn::AskSurface {
 public:
  Result<void> open_ask_window() override { return {}; }
  bool ask_window_exists() override { return false; }
  void hide_ask_window() override {}
  void broadcast(std::string_view, const records::JsonValue&) override {}
  void emit_to_ask_window(std::string_view, const records::JsonValue&) override {}
  void tell_voice(const std::optional<std::string>&, std::string_view) override {}
};

using testing::QuietReview;

class NoOwnTools final : public turn::OwnToolCheck {
 public:
  bool is_own_tool_call(const harness::HelperToolCall&) override { return false; }
};

class NoProjectReads final : public turn::ProjectReads {
 public:
  void set_project_read_chat(std::string_view, bool) override {}
  Result<std::optional<std::string>> project_read_turn(std::string_view, std::string_view,
                                                       std::atomic<bool>&) override {
    return std::optional<std::string>();
  }
  void save_project_read_note(std::string_view, std::string_view, std::string_view) override {}
};

// Nothing runs beside the chats' agents unless a test gives its tables.
class NoSideWork final : public commands::ChatSideWork {
 public:
  void close_chat_terminals(std::string_view) override {}
  void stop_run_in_background(std::string_view) override {}
  void stop_chat_setup(std::string_view) override {}
  void close_folder_terminals(std::string_view) override {}
  void stop_runs_for_folders(const std::vector<std::string>&) override {}
  void forget_chat_run_files(std::string_view) override {}
};

// No shortcut can be taken.
class NoGlobalHotkeys final : public platform::GlobalHotkeys {
 public:
  Result<void> register_shortcut(const platform::Accelerator&) override {
    return Error("no global shortcuts in this test");
  }
  void unregister_all() override {}
};

// Git is never found.
class NoGitFound final : public platform::GitSetupProbe {
 public:
  records::JsonValue setup_status() override {
    return records::JsonValue(nlohmann::ordered_json{{"found", false}});
  }
};

inline store::AgentReadiness DefaultAgentReady::harness_readiness(records::HarnessId agent) {
  return agent == harness::default_agent_setting(platform::read_settings(m_data))
             ? store::AgentReadiness::Ready
             : store::AgentReadiness::NotInstalled;
}

}  // namespace lumo::testing::stand_in

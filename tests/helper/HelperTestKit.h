// Shared pieces of the helper's tests: the built program under the tools' names, a temporary
// home with a project's data folder, the app's side of the request channel played as the app
// plays it (claim by rename, read, remove, answer in place), and a clock that plays the app
// between two polls of an in-process wait.
#pragma once

#include "ChildProcess.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "helper/OutputSink.h"
#include "helper/ToolContext.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumo::testing {

using Json = nlohmann::ordered_json;

// Hard links of the built lumo-helper, named by every tool name (and any other name asked for).
class ToolCopies {
 public:
  ToolCopies();
  std::filesystem::path operator[](std::string_view name);
  const std::filesystem::path& folder() const { return m_dir.path(); }

 private:
  TempDir m_dir;
};

// A temporary home with the data folder of one project and one chat in it.
class DataRoot {
 public:
  DataRoot();
  const std::filesystem::path& home() const { return m_home.path(); }
  std::filesystem::path lumo_dir() const;     // "<home>/.lumo/projects/<key>"
  std::filesystem::path req() const;          // its "req" folder
  std::filesystem::path session_dir() const;  // "<lumo_dir>/sessions/<kChat>"
  // HOME, LUMO_DIR and LUMO_SESSION_DIR for a child.
  EnvChanges env() const;
  helper::HelperEnv helper_env() const;

  static constexpr std::string_view kChat = "chat-1";

 private:
  TempDir m_home;
};

// A request as the app takes it up.
struct Claimed {
  std::string id;  // the file's stem
  std::string text;
  Json value;
};

// Looks for a request file "<id>.json" in `req` until one is there or `limit` has passed (at
// least once), claims it by renaming it to
// "<id>.claimed", reads it, removes it and gives it. nullopt when none came in time.
std::optional<Claimed> claim_request(const std::filesystem::path& req,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));
// Writes the answer in place ("<id>.answer.json", created or truncated, then written).
void write_answer(const std::filesystem::path& req, const std::string& id, std::string_view text);

// The names in `req` now, sorted.
std::vector<std::string> req_names(const std::filesystem::path& req);

// A FakeClock that calls `between_polls` before each sleep, so a test can act as the app while
// an in-process wait sleeps, without a thread and without real time passing.
class HookClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override { return m_fake.wall_now(); }
  base::MonoTime mono_now() const override { return m_fake.mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override;
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime deadline) override {
    return m_fake.wait_until(cv, lock, deadline);
  }

  std::function<void()> between_polls;
  int sleeps = 0;
  FakeClock m_fake;
};

// The app in process: each poll() takes up the requests there are and answers each with what
// `answer` gives (nothing: no answer).
struct AppSide {
  std::filesystem::path req;
  std::function<std::optional<std::string>(const Claimed&)> answer;
  std::vector<Claimed> seen;

  void poll();
};

// A fixture for the tools run in process: a temporary home, the hook clock playing the app
// between two polls, standard input's end flag, and the tools' context over them.
class InProcessAppTest : public ::testing::Test {
 protected:
  InProcessAppTest() {
    clock.between_polls = [this] { app.poll(); };
    context.stdin_closed = &stdin_closed;
  }

  DataRoot data;
  HookClock clock;
  std::atomic<bool> stdin_closed = false;
  helper::ToolContext context{data.helper_env(), clock};
  AppSide app{data.req(), {}, {}};
};

// One in-process run of a command-line tool.
struct ToolOutcome {
  int code = 0;
  std::string out;
  std::string err;
};
ToolOutcome run_tool_in_process(std::string_view mode, const std::vector<std::string>& args,
                                const helper::ToolContext& context, std::string stdin_text = {},
                                bool stdin_is_terminal = false);

}  // namespace lumo::testing

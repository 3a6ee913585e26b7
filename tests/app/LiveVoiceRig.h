// The running application with its live voice, as the voice's end-to-end tests drive it:
// `lumo --headless` signed in through a D-Bus session and keyring of its own, its backend and live
// voice relay the fake of tests/fakes/backend (through LUMO_API_BASE), its sound on the suite's
// private PulseAudio, and one page on its bridge whose events are kept as they come.
#pragma once

#include "../backend/FakeBackend.h"
#include "BridgeClient.h"
#include "Eventually.h"
#include "GroupProgram.h"
#include "ProgramOnPath.h"
#include "SoundServer.h"
#include "TempDir.h"
#include "WindowForCommand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lumo::testing {

namespace live_voice_rig {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline const fs::path kFakes = LUMO_FAKES_DIR;
inline const fs::path kSource = kFakes.parent_path().parent_path();

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using lumo::testing::search_path;

// What runs in the process group `group` (ps's lines), for a failure's message.
inline std::string group_processes(pid_t group) {
  std::string out;
  const std::string command =
      "ps -eo pgid=,pid=,stat=,etime=,wchan:20=,args= 2>&1 | awk '$1 == " + std::to_string(group) + "'";
  if (FILE* ps = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, ps)) out += buffer;
    ::pclose(ps);
  }
  return out;
}

using testing::GroupProgram;

inline const fs::path kClaude =
    fs::path(LUMO_TEST_AGENTS_DIR) / "claude/node_modules/@anthropic-ai/claude-code/bin/claude.exe";

// Starts the fake model server of tests/fakes/model in `model`, playing `script` (written into
// `root`) and logging each request it answers to `requests`; fails the test unless it says its
// port, and returns that port.
inline std::string start_model(std::optional<GroupProgram>& model, const fs::path& root,
                               const nlohmann::ordered_json& script, const fs::path& requests) {
  std::ofstream(root / "model-script.json") << script.dump();
  model.emplace(std::vector<std::string>{"node", (kFakes / "model" / "server.mjs").string(),
                                         (root / "model-script.json").string(), requests.string(), "0"},
                std::vector<std::string>{"PATH=" + search_path()}, root / "model-stdout.log",
                root / "model-stderr.log");
  const std::optional<std::string> line = model->line_starting("", std::chrono::seconds(30));
  const std::size_t at = line ? line->find("LISTENING ") : std::string::npos;
  if (at == std::string::npos) {
    ADD_FAILURE() << "the fake model server never said its port; it said: " << line.value_or("(nothing)");
    return {};
  }
  return line->substr(at + 10);
}

// Claude Code's environment for turns against the fake model on `model_port`: `bin` first on the
// search path, no updates, telemetry or retries.
inline std::vector<std::string> claude_env(const fs::path& bin, const std::string& model_port) {
  return {"PATH=" + bin.string() + ":" + search_path(),
          "ANTHROPIC_BASE_URL=http://127.0.0.1:" + model_port,
          "ANTHROPIC_API_KEY=sk-ant-test-key",
          "DISABLE_AUTOUPDATER=1",
          "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1",
          "DISABLE_TELEMETRY=1",
          "DISABLE_ERROR_REPORTING=1",
          "CLAUDE_CODE_MAX_RETRIES=0"};
}

}  // namespace live_voice_rig

class LiveVoiceApp {
 public:
  using Json = live_voice_rig::Json;

  // The access tokens the fake's refreshes hand out, in order (the last one repeats).
  static constexpr const char* kFirstToken = "at-live-first-1111";
  static constexpr const char* kSecondToken = "at-live-second-2222";
  static constexpr const char* kStoredRefreshToken = "rt-live-stored-0001";

  LiveVoiceApp() {
    for (const auto& folder : {home, tmp, run, project}) std::filesystem::create_directories(folder);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  }
  ~LiveVoiceApp() { stop(); }

  // Starts the fake on a scenario: `live` is the relay's part, `routes` more HTTP routes beside
  // the token refreshes.
  void start_fake(const Json& live, Json routes = Json::object()) {
    const auto refresh = [](const char* token) {
      return Json{{"json",
                   {{"refresh_token", kStoredRefreshToken},
                    {"access_token", token},
                    {"expires_in", 3600},
                    {"user", {{"email", "ada@example.com"}, {"provider", "github"}, {"id", "u-1"}}}}}};
    };
    if (!routes.contains("POST /v1/auth/refresh"))
      routes["POST /v1/auth/refresh"] = Json::array({refresh(kFirstToken), refresh(kSecondToken)});
    if (!routes.contains("GET /v1/me")) routes["GET /v1/me"] = Json::array({{{"json", {{"email", "ada@example.com"}}}}});
    const std::filesystem::path scenario = root / "scenario.json";
    std::ofstream(scenario) << Json{{"routes", routes}, {"live", live}}.dump(2);
    ASSERT_TRUE(fake.start(scenario)) << fake.error;
  }

  // Starts the application with the suite's sound server and `extra` environment ("NAME=value").
  // The device is signed in: the keyring holds its refresh token and the settings its account.
  void start_lumo(const SoundServer& sound, const std::vector<std::string>& extra = {}) {
    using namespace std::chrono_literals;
    std::filesystem::create_directories(home / ".lumo");
    if (!std::filesystem::exists(home / ".lumo" / "config.json"))
      std::ofstream(home / ".lumo" / "config.json")
          << Json{{"lumo_account", {{"email", "ada@example.com"}, {"provider", "github"}, {"id", "u-1"}}}}.dump();
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "TMPDIR=" + tmp.string(),
                                    "XDG_RUNTIME_DIR=" + run.string(),
                                    "LUMO_BRIDGE_PORT=0",
                                    "LUMO_API_BASE=" + fake.base(),
                                    "DISPLAY=",
                                    "WAYLAND_DISPLAY=",
                                    "PATH=" + live_voice_rig::search_path()};
    for (const std::string& entry : sound.environment())
      if (entry.starts_with("PULSE_SERVER=")) env.push_back(entry);
    env.insert(env.end(), extra.begin(), extra.end());
    lumo.emplace(std::vector<std::string>{"dbus-run-session", "--",
                                          (live_voice_rig::kSource / "scripts/lib/in-test-session").string(),
                                          (live_voice_rig::kFakes / "backend/signed_in_keyring.py").string(),
                                          kStoredRefreshToken, LUMO_PROGRAM, "--headless"},
                 env, root / "lumo-stdout.log", root / "lumo-stderr.log");
    ASSERT_TRUE(lumo->started());
    constexpr std::string_view kReady = "Lumo is running at http://127.0.0.1:";
    const std::optional<std::string> line = lumo->line_starting(kReady, 90s);
    ASSERT_TRUE(line) << "the app printed no address:\n" << lumo_err() << "\nits process group:\n"
                      << live_voice_rig::group_processes(lumo->pid());
    const std::size_t token = line->find("/?token=");
    ASSERT_TRUE(line->starts_with(kReady) && token != std::string::npos) << *line;
    const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(kReady.size(), token - kReady.size())));
    m_port = port;
    m_token = line->substr(token + 8);
    page = BridgeSocket::open(port, "/bridge?token=" + m_token + "&label=main");
    ASSERT_TRUE(page && page->is_open());
  }

  // Ends the application (SIGTERM to its process group).
  void stop() {
    m_other_pages.clear();
    page.reset();
    if (lumo) lumo->stop(std::chrono::seconds(30));
    lumo.reset();
  }

  // One command's whole reply ({"ok", "value"} or {"ok": false, "error"}); null when none comes.
  // A command the notch bar's page may not call goes from the page of a window that may; the
  // events are kept from the notch bar's page only.
  Json invoke(const std::string& cmd, Json args, std::chrono::milliseconds limit = testing::kEventuallyLimit) {
    const int id = ++m_next_id;
    BridgeSocket& from = page_for(cmd);
    if (!from.send(Json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump()))
      return Json();
    const auto give_up = std::chrono::steady_clock::now() + limit;
    // Each read waits for the next frame; the reply always comes (or the app has gone, which ends
    // the socket).
    while (std::chrono::steady_clock::now() < give_up) {
      std::optional<std::string> frame = from.receive();
      if (!frame) return Json();
      Json message = Json::parse(*frame, nullptr, false);
      if (!message.is_object()) continue;
      if (message.value("type", "") == "event" && &from == page.get()) events.push_back(message);
      if (message.value("type", "") == "reply" && message.value("id", 0) == id) return message;
    }
    return Json();
  }
  // Sends a command without waiting for its reply (which is read and dropped later).
  void post(const std::string& cmd, Json args) {
    const int id = ++m_next_id;
    EXPECT_TRUE(page_for(cmd).send(Json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump()));
  }
  // A command's value; a failed command fails the test.
  Json call(const std::string& cmd, Json args, std::chrono::milliseconds limit = testing::kEventuallyLimit) {
    Json reply = invoke(cmd, std::move(args), limit);
    // No reply (the app has gone) fails the call, as a refusal does.
    if (!reply.is_object()) {
      ADD_FAILURE() << cmd << ": no reply";
      return Json();
    }
    EXPECT_TRUE(reply.value("ok", false)) << cmd << ": " << reply.dump();
    return reply.value("value", Json());
  }

  // Reads the page until `done` holds or `limit` passes (false). The page is read through the reply
  // to a small command, which always comes (a read with nothing to come would block), so the
  // events the windows get meanwhile are kept in `events` as they come.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = testing::kEventuallyLimit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      if (invoke("mic_muted", Json::object()).is_null()) return done();  // one the bar's page may call
      // The app and the fake work on their own; this only spaces the checks.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The payloads of the events of one name, in arrival order.
  std::vector<Json> events_named(std::string_view name) const {
    std::vector<Json> found;
    for (const Json& event : events)
      if (event.value("event", "") == name) found.push_back(event.value("payload", Json()));
    return found;
  }
  // Waits for an event of that name whose payload `matches` (any payload when not given).
  std::optional<Json> wait_for_event(std::string_view name, const std::function<bool(const Json&)>& matches = {},
                                     std::chrono::milliseconds limit = testing::kEventuallyLimit) {
    std::optional<Json> found;
    const auto look = [&] {
      for (const Json& payload : events_named(name))
        if (!matches || matches(payload)) {
          found = payload;
          return true;
        }
      return false;
    };
    wait_until(look, limit);
    return found;
  }

  // A chat of the project, made through the app; `title` names it (the relay's label).
  std::string create_chat(const std::string& harness, const std::string& title) {
    Json chat = call("session_create", {{"folder", project.string()},
                                        {"harness", harness},
                                        {"workspace", "main"},
                                        {"title", title},
                                        {"prompt", ""},
                                        {"paths", Json::array()}});
    return chat.value("id", "");
  }

  std::string lumo_err() const { return live_voice_rig::read_all(root / "lumo-stderr.log"); }

  TempDir root_dir;
  std::filesystem::path root = root_dir.path();
  std::filesystem::path home = root / "home";
  std::filesystem::path tmp = root / "tmp";
  std::filesystem::path run = root / "run";
  std::filesystem::path project = home / "proj";
  backend::FakeBackend fake;
  std::optional<live_voice_rig::GroupProgram> lumo;
  std::unique_ptr<BridgeSocket> page;
  std::vector<Json> events;

 private:
  BridgeSocket& page_for(const std::string& cmd) {
    const std::string label = window_for_command(cmd, "main");
    if (label == "main") return *page;
    std::unique_ptr<BridgeSocket>& other = m_other_pages[label];
    if (!other) other = BridgeSocket::open(m_port, "/bridge?token=" + m_token + "&label=" + label);
    return *other;
  }

  std::uint16_t m_port = 0;
  std::string m_token;
  std::map<std::string, std::unique_ptr<BridgeSocket>> m_other_pages;
  int m_next_id = 0;
};

}  // namespace lumo::testing

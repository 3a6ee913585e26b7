// The live voice end to end, for its tests: `lumo --headless`, signed in, with the fake live relay
// as its voice model and a private PulseAudio as its microphone and speaker, a git project with a
// chat that is the active one, and readers of what the relay saw on each of its connections.
#pragma once

#include "CaptureLogger.h"
#include "Eventually.h"
#include "LiveVoiceRig.h"
#include "SoundServerSuite.h"
#include "base/Clock.h"
#include "platform/DataFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Not in an anonymous namespace: the suite's tests are in several files, and GoogleTest takes the
// tests of one suite only with one fixture class.
namespace lumo::app::voice_end_to_end_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LiveVoiceApp;
using RelayJson = nlohmann::ordered_json;

inline constexpr std::string_view kUnwired = "Command gemini_start not found";
// What the voice's lifecycle logs while the app's wiring has no connection for it yet.
inline constexpr std::string_view kNoConnection =
    "connect: the voice's connection is not wired in this build";

// The relay's record of one connection; null when there is none.
inline RelayJson connection(const nlohmann::json& live, std::size_t index) {
  if (!live.contains("connections") || index >= live["connections"].size()) return RelayJson();
  return RelayJson::parse(live["connections"][index].dump());
}

inline std::size_t connection_count(const nlohmann::json& live) {
  return live.contains("connections") ? live["connections"].size() : 0;
}

// The kinds of the messages a connection received, in order.
inline std::vector<std::string> kinds(const nlohmann::json& live, std::size_t index) {
  std::vector<std::string> out;
  if (index < connection_count(live))
    for (const auto& message : live["connections"][index]["messages"])
      out.push_back(message.value("kind", ""));
  return out;
}

// The messages of every connection, in order: a voice that reconnects while it is quiet (its chat's
// voice is refreshed after 5 s without speech or work, as while an agent runs the request) goes on
// with its conversation on the next one.
inline RelayJson all_messages(const nlohmann::json& live) {
  RelayJson out = RelayJson::array();
  for (std::size_t i = 0; i < connection_count(live); ++i) {
    const RelayJson socket = connection(live, i);
    for (const RelayJson& message : socket["messages"])
      out.push_back(message);
  }
  return out;
}

inline std::vector<std::string> all_kinds(const nlohmann::json& live) {
  std::vector<std::string> out;
  for (const RelayJson& message : all_messages(live))
    out.push_back(message.value("kind", ""));
  return out;
}

inline std::size_t count_of(const std::vector<std::string>& list, std::string_view what) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), what));
}

class VoiceEndToEndTest : public testing::SharedSoundServerSuite {
 protected:
  void SetUp() override {
    SharedSoundServerSuite::SetUp();
    if (HasFatalFailure()) return;
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "t@example.com"});
    git({"config", "user.name", "T"});
    std::ofstream(app.project / "README.md") << "hello\n";
    git({"add", "README.md"});
    git({"commit", "-qm", "start"});
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "[lumo's error output]\n" << app.lumo_err() << "\n";
    app.stop();
  }

  void git(const std::vector<std::string>& args) {
    std::string command = "git -C '" + app.project.string() + "'";
    for (const std::string& arg : args)
      command += " '" + arg + "'";
    command += " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The app with the relay's scenario, a chat that is the active one, and no voice yet.
  void start(const RelayJson& live, const std::vector<std::string>& env = {},
             const std::string& harness = "claude") {
    ASSERT_NO_FATAL_FAILURE(app.start_fake(live));
    ASSERT_NO_FATAL_FAILURE(app.start_lumo(*s_server, env));
    app.call("lumo_set_active", {{"folder", app.project.string()}});
    sid = app.create_chat(harness, "Fix the login page");
    ASSERT_FALSE(sid.empty());
    app.call("session_open", {{"folder", app.project.string()}, {"sid", sid}});
  }

  // Starts the voice for the project (the live voice commands) and waits for its first upgrade
  // request; skips while the commands or the voice's connection are not wired into the app (the
  // test then ends at its IsSkipped()).
  void start_voice() {
    RelayJson reply = app.invoke("gemini_start", {{"folder", app.project.string()}});
    if (reply.value("error", "").find(kUnwired) != std::string::npos)
      GTEST_SKIP() << "waits for the live voice commands (gemini_start, gemini_stop) in the app's wiring";
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    bool unwired = false;
    ASSERT_TRUE(app.wait_until([&] {
      unwired = logged(kNoConnection);
      return unwired || !app.fake.live()["upgrades"].empty();
    })) << "the voice never asked the relay for a socket";
    if (unwired)
      GTEST_SKIP() << "waits for the voice's connection (run_voice_connection over the live socket) in the "
                      "app's wiring";
  }

  // Waits until the relay's record satisfies `done`; fails the test with the record otherwise.
  nlohmann::json live_until(const std::function<bool(const nlohmann::json&)>& done,
                            std::chrono::milliseconds limit = testing::kEventuallyLimit) {
    std::optional<nlohmann::json> seen;
    app.wait_until(
        [&] {
          seen = app.fake.wait_for_live(done, 0ms);
          return seen.has_value();
        },
        limit);
    if (!seen) {
      ADD_FAILURE() << "the relay did not see it in time: " << app.fake.live().dump();
      return app.fake.live();
    }
    return *seen;
  }

  // The microphone pipeline of the app's voice is open on the virtual microphone.
  void wait_for_microphone() {
    ASSERT_TRUE(app.wait_until([&] {
      return app.lumo_err().find("[voice] mic open (PulseAudio) in ") != std::string::npos;
    })) << "the voice's microphone did not open";
  }

  bool logged(std::string_view text) const { return app.lumo_err().find(text) != std::string::npos; }

  LiveVoiceApp app;
  std::string sid;
  testing::CaptureLogger log;
  platform::DataFolder data{app.home, base::Clock::system(), log};
};

}  // namespace lumo::app::voice_end_to_end_test

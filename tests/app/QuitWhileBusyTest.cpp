// Quitting while everything runs at once: the voice's microphone open on the private PulseAudio's
// virtual microphone with speech playing into it, its speaker playing the relay's spoken reply,
// its connection to the fake relay, a terminal's shell and a Claude Code turn waiting on its
// model. Each of many quits must end the program with status 0 and without a word from the
// sanitizers: every thread the program started is joined before what it uses goes.
#include "LiveVoiceRig.h"

#include "Matchers.h"
#include "SoundServerSuite.h"
#include "TestSpeech.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace lumo::app::quit_while_busy_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LiveVoiceApp;
using BusyJson = nlohmann::ordered_json;

// Quits per run: 8 in every test run (about 9 s each); LUMO_QUIT_ROUNDS=50 for the long proof.
int quits() {
  const char* asked = std::getenv("LUMO_QUIT_ROUNDS");
  const int rounds = asked ? std::atoi(asked) : 0;
  return rounds > 0 ? rounds : 8;
}

std::size_t times_in(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++count;
  return count;
}

// The program itself among the group leader's children (the leader is dbus-run-session, which
// the keyring's set-up replaced by the program); 0 when it is not there.
pid_t program_child_of(pid_t leader) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
    if (error || exe != fs::path(LUMO_PROGRAM)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == leader) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// What the sanitizers print when they find a fault.
std::optional<std::string> sanitizer_report(const std::string& err) {
  for (std::string_view mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                "WARNING: ThreadSanitizer"}) {
    const std::size_t at = err.find(mark);
    if (at != std::string::npos) return err.substr(at > 2000 ? at - 2000 : 0, 12000);
  }
  return std::nullopt;
}

class QuitWhileBusyTest : public testing::SharedSoundServerSuite {
 protected:
  void SetUp() override {
    SharedSoundServerSuite::SetUp();
    if (HasFatalFailure()) return;
    if (!fs::exists(testing::live_voice_rig::kClaude)) FAIL() << "Claude Code is missing: run scripts/setup";
    // The agent's first model answer never comes while the test looks: its turn stays running.
    const BusyJson script = {{"side", "Fake title"},
                         {"steps", BusyJson::array({BusyJson{{"text", "Working on it."}, {"delay_ms", 600000}}})}};
    model_port = testing::live_voice_rig::start_model(model, folder.path(), script, requests());
    if (model_port.empty()) return;
    fs::create_directories(folder.path() / "bin");
    fs::create_symlink(testing::live_voice_rig::kClaude, folder.path() / "bin" / "claude");
    ASSIGN_OR_FAIL(auto phrase, speech.speech("Hello Lumo, please keep listening while I talk to you.", 16000));
    ASSIGN_OR_FAIL(auto padded, speech.padded(phrase, 0.3, 0.3));
    talk = padded;
  }
  void TearDown() override {
    if (model) model->stop(5s);
  }

  fs::path requests() const { return folder.path() / "requests.jsonl"; }
  std::size_t turns_waiting() const {
    return times_in(testing::live_voice_rig::read_all(requests()), "\"delaying_ms\"");
  }

  // The agent's, and in the thread-checked build the sanitizer's rules for the system libraries it
  // can't see into (a build without it ignores them).
  std::vector<std::string> program_env() const {
    std::vector<std::string> env = testing::live_voice_rig::claude_env(folder.path() / "bin", model_port);
    env.push_back("TSAN_OPTIONS=suppressions=" + std::string(LUMO_FAKES_DIR) + "/../app/system-libs-tsan.supp");
    return env;
  }

  // One start with everything running, then the quit; failures name the round.
  void busy_quit(int round) {
    SCOPED_TRACE("quit " + std::to_string(round + 1));
    LiveVoiceApp app;
    // However the round ends, an assertion's early return among them, a failure shows what the
    // program said; it goes before the program does.
    struct OutputOnFailure {
      LiveVoiceApp& app;
      ~OutputOnFailure() {
        if (::testing::Test::HasFailure()) std::cerr << "[lumo's error output]\n" << app.lumo_err() << "\n";
      }
    } output_on_failure{app};
    // The relay speaks as soon as the voice connects, paced as a real model streams, so the
    // speaker is still playing at the quit.
    const std::string reply =
        "Hello, I am listening. Take your time and tell me what you would like the agent to do next, "
        "and I will pass it on as soon as you are done talking.";
    const BusyJson on_connect = BusyJson::array({BusyJson::array({BusyJson{{"say", reply}, {"speak", true}, {"pace", true}}})});
    ASSERT_NO_FATAL_FAILURE(app.start_fake({{"sessions", BusyJson::array({BusyJson{{"on_connect", on_connect}}})}}));
    ASSERT_NO_FATAL_FAILURE(app.start_lumo(*s_server, program_env()));
    app.call("lumo_set_active", {{"folder", app.project.string()}});
    const std::string sid = app.create_chat("claude", "Busy chat");
    ASSERT_FALSE(sid.empty());
    app.call("session_open", {{"folder", app.project.string()}, {"sid", sid}});

    // A turn waiting on its model.
    const std::size_t waiting_before = turns_waiting();
    app.post("chat_send", {{"folder", app.project.string()}, {"text", "Keep working."}});
    // A terminal with a shell that runs a child.
    const BusyJson opened = app.call("term_open", {{"folder", app.project.string()}, {"sid", sid}, {"cols", 80}, {"rows", 24}});
    app.call("term_write", {{"id", opened["id"]}, {"data", "sleep 1000 &\r"}});
    // The voice: its relay connection, its microphone and its speaker.
    const BusyJson started = app.invoke("gemini_start", {{"folder", app.project.string()}});
    // No reply at all (the program ended) fails the round with its output rather than throwing.
    ASSERT_TRUE(started.is_object() && started.value("ok", false)) << started.dump();
    ASSERT_TRUE(app.wait_until([&] { return !app.fake.live()["upgrades"].empty(); }, 30s))
        << "the voice never asked the relay for a socket";
    ASSERT_TRUE(app.wait_until(
        [&] { return app.lumo_err().find("[voice] mic open (PulseAudio) in ") != std::string::npos; }, 30s))
        << "the voice's microphone did not open";
    auto talking = s_server->start_playing_into_mic(talk);
    ASSERT_TRUE(app.wait_for_event("lumo://voice-state", [](const BusyJson& payload) { return payload == "speaking"; }, 30s))
        << "the relay's reply never played";
    ASSERT_TRUE(app.wait_until([&] { return turns_waiting() > waiting_before; }, 90s))
        << "the agent's turn never asked its model";

    // The quit the session's end makes: SIGTERM to the program alone, which then ends by itself.
    const pid_t program = program_child_of(app.lumo->pid());
    ASSERT_GT(program, 0) << "the program's process was not found";
    app.page.reset();
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    const std::optional<int> status = app.lumo->wait_exit(90s);
    talking.reset();
    ASSERT_TRUE(status) << "the program did not end within 90 s of SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const std::optional<std::string> report = sanitizer_report(app.lumo_err());
    EXPECT_FALSE(report) << *report;
    if (report) reports += 1;
  }

  testing::TempDir folder;
  testing::TestSpeech speech;
  fs::path talk;
  std::optional<testing::live_voice_rig::GroupProgram> model;
  std::string model_port;
  int reports = 0;
};

TEST_F(QuitWhileBusyTest, QuittingWhileTheVoiceATerminalAndATurnRunEndsCleanlyEveryTime) {
  const int kQuits = quits();
  for (int round = 0; round < kQuits; ++round) {
    ASSERT_NO_FATAL_FAILURE(busy_quit(round));
    if (HasFailure()) break;
  }
  EXPECT_EQ(reports, 0) << "sanitizer reports in " << kQuits << " quits";
  std::cout << "[quits] " << kQuits << " quits, " << reports << " sanitizer reports\n";
}

}  // namespace
}  // namespace lumo::app::quit_while_busy_test

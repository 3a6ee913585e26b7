// The screenshot hotkey's work on a real X desktop (Xvfb), with real Claude Code turns against the
// fake model server and a live voice whose connections stand in for the live model: without the
// voice on the project the shot is a turn of the active chat; with it the shot waits for the next
// spoken request, the voice is told once, and an unused shot goes to the chat 20 seconds later
// (or is noted in the project's own transcript when no chat of it is active); a failed capture
// writes nothing.
#include "commands/ScreenshotHotkey.h"

#include "ChatBridgeFixture.h"
#include "Eventually.h"
#include "QuitSkip.h"
#include "ScopedEnv.h"
#include "StubVoiceAudio.h"
#include "XDesktop.h"
#include "commands/HotkeyShotFlush.h"
#include "platform/Settings.h"
#include "voice/VoiceStart.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/VoiceConnection.h"
#include "voice/live/VoiceLifecycle.h"
#include "voice/live/VoiceRegistry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace lumo::commands::test {
namespace {

namespace live = voice::live;

constexpr std::string_view kShotNote =
    "The user just took a screenshot; it is attached to their next request automatically — no need to mention or "
    "ask about it.";
// The note as the voice receives it.
const std::string kShotNoteLine =
    "(Project context for your awareness — do not respond to this message.) " + std::string(kShotNote);

class ShotVoiceEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view, std::string) override {}
};

class ShotNeverReachable final : public live::BackendReachability {
 public:
  bool check_backend_reachable() override { return false; }
};

// A voice's connection that is up until its voice stops, keeping what is posted to it.
class ShotHeldConnector final : public live::VoiceConnector {
 public:
  live::ConnectionOutcome run_voice_connection(live::ConnectionInputs inputs) override {
    auto queue = std::make_shared<live::OutboundQueue>();
    {
      std::lock_guard guard(inputs.context.link().outbound.lock);
      inputs.context.link().outbound.value = queue;
    }
    {
      std::lock_guard guard(m_mutex);
      ++m_opened;
    }
    while (!inputs.stop->load()) {
      const base::MonoTime until = base::Clock::system().mono_now() + std::chrono::milliseconds(20);
      if (auto item = queue->recv_until(base::Clock::system(), until)) {
        std::lock_guard guard(m_mutex);
        m_posted.push_back(item->payload);
      }
    }
    std::lock_guard guard(inputs.context.link().outbound.lock);
    inputs.context.link().outbound.value.reset();
    return live::ConnectionEnd{};
  }
  std::size_t opened() {
    std::lock_guard guard(m_mutex);
    return m_opened;
  }
  std::vector<std::string> posted() {
    std::lock_guard guard(m_mutex);
    return m_posted;
  }

 private:
  std::mutex m_mutex;
  std::size_t m_opened = 0;
  std::vector<std::string> m_posted;
};

// The live voice over a sound server without devices; its one voice serves every chat.
struct ShotVoice {
  ShotVoice(platform::DataFolder& data, base::Logger& log, std::function<std::optional<std::string>()> active_chat)
      : audio{data, events, base::Clock::system(), log},
        offline{{events, audio.analytics, base::Clock::system(), log}},
        network{base::Clock::system(), log, offline},
        registry{session},
        host{true, std::move(active_chat)},
        session_live{live::LiveVoiceParts{.session = session,
                                          .registry = registry,
                                          .audio = audio.voice_audio,
                                          .data = data,
                                          .events = events,
                                          .analytics = audio.analytics,
                                          .offline = offline,
                                          .reachability = reachability,
                                          .network = network,
                                          .connector = connector,
                                          .records = host,
                                          .floor = floor,
                                          .host = host,
                                          .clock = base::Clock::system(),
                                          .log = log}} {}
  ~ShotVoice() { session_live.stop_voice_session(); }

  // Starts the voice on the project and waits for its connection.
  bool start_on(const std::string& folder, const platform::DataFolder& data) {
    session_live.start_chat_voice(folder, std::nullopt, platform::read_settings(data));
    return testing::eventually([&] { return connector.opened() >= 1; }, std::chrono::seconds(30));
  }
  // The project-context texts posted to the voice.
  std::vector<std::string> notes() {
    std::vector<std::string> texts;
    for (const std::string& payload : connector.posted()) {
      const Json sent = Json::parse(payload, nullptr, false);
      if (sent.is_object() && sent.contains("clientContent"))
        texts.push_back(sent["clientContent"]["turns"][0]["parts"][0].value("text", ""));
    }
    return texts;
  }

  ShotVoiceEvents events;
  testing::StubVoiceAudio audio;
  live::OfflineVoice offline;
  live::NetworkChangeSignal network;
  ShotNeverReachable reachability;
  ShotHeldConnector connector;
  live::GeminiSession session;
  live::VoiceRegistry registry;
  testing::QuietVoiceHost host;
  live::NoVoiceFloor floor;
  live::LiveVoiceSession session_live;
};

// Wall and monotonic time as the system's; a sleep waits until the test lets it go, so the flush's
// 20 seconds pass when the test says.
class ShotGateClock final : public base::Clock {
 public:
  base::WallTime wall_now() const override { return base::Clock::system().wall_now(); }
  base::MonoTime mono_now() const override { return base::Clock::system().mono_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::unique_lock lock(m_mutex);
    m_asked.push_back(duration);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_open; });
  }
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            base::MonoTime until) override {
    return base::Clock::system().wait_until(cv, lock, until);
  }
  // Waits for a sleeper; the durations asked so far.
  std::vector<std::chrono::nanoseconds> wait_for_sleeper() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !m_asked.empty(); });
    return m_asked;
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::chrono::nanoseconds> m_asked;
  bool m_open = false;
};

// The shots start turns, which aren't started once Lumo quits, and the quit flag lasts for the
// process: after an earlier quit test in the same process the suite can't run. CTest runs each
// suite in a process of its own.
class ScreenshotHotkeyTest : public ChatBridgeTest {
 protected:
  void SetUp() override {
    ChatBridgeTest::SetUp();
    LUMO_SKIP_AFTER_A_QUIT();
  }
  void TearDown() override {
    gate.open();
    ChatBridgeTest::TearDown();
  }

  // A desktop to capture; false (the test skips) where Xvfb can't run.
  bool start_desktop() {
    auto started = testing::XDesktop::start(testing::XDesktopOptions{640, 400, false, std::nullopt});
    if (!started) return false;
    desk = std::move(*started);
    return true;
  }
  // The turns' runner behind the commands, and the chat that is active, with its own worktree.
  records::Session active_chat_with_turns(std::string script) {
    serve_over_bridge(std::move(script));
    stand_ins.runner = &*runner;
    const records::Session chat = make_chat();
    active.activate_chat(folder(), chat.id);
    return chat;
  }
  // The commands' context with the live voice and the gate's time; the page's side has had a reply
  // first, so the events that follow reach it.
  CommandContext& voice_context(ShotVoice& voice) {
    EXPECT_EQ(call("lumo_config_get")["ok"], true);
    stand_ins.rewire();
    voice_services.emplace(voice::Services{.devices = context->voice.devices,
                                           .live = voice.session_live,
                                           .talk_key = context->voice.talk_key,
                                           .vocabulary = context->voice.vocabulary});
    const CommandContext& c = *context;
    shot_context.emplace(CommandContext{c.shell, c.runtime, c.log, gate, c.data, c.platform, c.store, c.workspace,
                                        c.harness, c.backend, c.turn, *voice_services, c.app, c.surfaces, c.terminal,
                                        c.chains});
    return *shot_context;
  }
  std::vector<Json> entries_of_kind(std::string_view sid, std::string_view kind) {
    std::vector<Json> found;
    for (const Json& entry : transcript(sid))
      if (entry.value("kind", "") == kind) found.push_back(entry);
    return found;
  }
  // Whether a model request's user text holds `text`.
  bool model_saw(const std::string& text) {
    for (const Json& body : model_requests())
      for (const Json& message : body.value("messages", Json::array())) {
        if (message.value("role", "") != "user") continue;
        const Json& content = message["content"];
        if (content.is_string() && content.get<std::string>().find(text) != std::string::npos) return true;
        if (content.is_array())
          for (const Json& block : content)
            if (block.value("text", "").find(text) != std::string::npos) return true;
      }
    return false;
  }
  static std::vector<std::string> strings(const Json& list) { return list.get<std::vector<std::string>>(); }
  static std::string lines(const std::vector<std::string>& paths) { return fmt::format("{}", fmt::join(paths, "\n")); }

  // The live voice, kept until the flushes that reach it have ended.
  ShotVoice& live_voice() {
    return shot_voice.emplace(data, log, [this] { return active.active_chat_id(); });
  }

  std::unique_ptr<testing::XDesktop> desk;
  ShotGateClock gate;
  std::optional<ShotVoice> shot_voice;
  std::optional<voice::Services> voice_services;
  std::optional<CommandContext> shot_context;
};

TEST_F(ScreenshotHotkeyTest, WithoutTheVoiceOnTheProjectBothDisplaysGoToTheActiveChatAsATurn) {
  if (!start_desktop()) GTEST_SKIP() << "no X server";
  ASSERT_TRUE(desk->split_monitors(320).has_value());
  ASSERT_TRUE(data.write_config_value("screenshot_all_displays", true));
  const records::Session chat = active_chat_with_turns(R"({"side":"Title","steps":[{"text":"I see two screens."}]})");
  // The voice runs, on another project.
  const fs::path other = home.path() / "other";
  fs::create_directories(other);
  ASSERT_TRUE(data.write_config_value("voice_router", true));
  ShotVoice& voice = live_voice();
  ASSERT_TRUE(voice.start_on(other.string(), data));

  screenshot_hotkey_work(voice_context(voice), folder());

  ASSERT_EQ(events_named("lumo://screen-flash", 1, std::chrono::seconds(10)).size(), 1u);
  EXPECT_TRUE(events_named("lumo://screen-off").empty());
  // The entry, once, in the chat the turn ran in, naming both captures.
  const std::vector<Json> shots = entries_of_kind(chat.id, "screenshot");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].begin().key(), "kind");
  const std::vector<std::string> captured = strings(shots[0]["paths"]);
  ASSERT_EQ(captured.size(), 2u);
  for (const std::string& path : captured) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(entries_of_kind(chat.id, "user").empty());
  // The turn's request: the copies in the chat's worktree, one a line.
  std::vector<std::string> copies;
  for (const auto& file : fs::directory_iterator(worktree / ".lumo-uploads" / "screenshots"))
    if (file.path().extension() == ".png") copies.push_back(file.path().string());
  std::ranges::sort(copies);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_TRUE(model_saw(lines(copies))) << lines(copies);
  EXPECT_EQ(entries_of_kind(chat.id, "agent").size(), 1u);
  // The voice elsewhere heard nothing of it (its own start's note about its project may come at
  // any time) and keeps nothing for its next request.
  EXPECT_EQ(std::ranges::count(voice.notes(), kShotNoteLine), 0);
  EXPECT_TRUE(voice.registry.pending_voice_attachments().empty());
}

TEST_F(ScreenshotHotkeyTest, WithTheVoiceOnTheProjectTheShotWaitsForItAndGoesToTheChatWhenUnused) {
  if (!start_desktop()) GTEST_SKIP() << "no X server";
  const records::Session chat = active_chat_with_turns(R"({"side":"Title","steps":[{"text":"Got the picture."}]})");
  ASSERT_TRUE(data.write_config_value("voice_router", true));
  ShotVoice& voice = live_voice();
  ASSERT_TRUE(voice.start_on(folder(), data));
  // A file the user gave the voice earlier waits with it.
  const std::string notes = (worktree / "README.md").string();
  voice.registry.add_voice_attachment({notes});

  screenshot_hotkey_work(voice_context(voice), folder());

  ASSERT_EQ(events_named("lumo://screen-flash", 1, std::chrono::seconds(10)).size(), 1u);
  const std::vector<Json> shots = entries_of_kind(chat.id, "screenshot");
  ASSERT_EQ(shots.size(), 1u);
  const std::vector<std::string> waiting = voice.registry.pending_voice_attachments();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0], notes);
  const std::string copy = waiting[1];
  EXPECT_EQ(fs::path(copy).parent_path(), worktree / ".lumo-uploads" / "screenshots");
  // The note once (the voice start's own note about the project may come before or after it).
  EXPECT_TRUE(testing::eventually([&] { return std::ranges::count(voice.notes(), kShotNoteLine) >= 1; }));
  EXPECT_EQ(std::ranges::count(voice.notes(), kShotNoteLine), 1);
  // No turn: the flush waits its 20 seconds.
  EXPECT_EQ(gate.wait_for_sleeper(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(20)}));
  EXPECT_TRUE(model_requests().empty());

  // The voice never used it: it goes to the active chat with everything else that waited.
  gate.open();
  ASSERT_EQ(events_named("lumo://attach-consumed", 1, std::chrono::seconds(10)).size(), 1u);
  ASSERT_TRUE(wait_until([&] { return entries_of_kind(chat.id, "agent").size() == 1; }));
  const std::vector<Json> users = entries_of_kind(chat.id, "user");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["text"], "");
  EXPECT_EQ(strings(users[0]["attachments"]), (std::vector<std::string>{notes, copy}));
  EXPECT_TRUE(model_saw("[Attached — Read each of these files/folders]\n" + notes + "\n" + copy));
  EXPECT_TRUE(voice.registry.pending_voice_attachments().empty());
  EXPECT_EQ(entries_of_kind(chat.id, "screenshot").size(), 1u);
}

TEST_F(ScreenshotHotkeyTest, AFailedCaptureWritesNothingAndWithNoActiveChatTheShotIsNotedInTheProject) {
  ShotVoice& voice = live_voice();
  {
    // No display to capture.
    testing::ScopedEnv no_display("DISPLAY", nullptr);
    screenshot_hotkey_work(voice_context(voice), folder());
    ASSERT_EQ(events_named("lumo://screen-off", 1, std::chrono::seconds(10)).size(), 1u);
    EXPECT_TRUE(events_named("lumo://screen-flash").empty());
    bool logged = false;
    for (const std::string& line : log.lines()) logged = logged || line.starts_with("[lumo] hotkey capture: ");
    EXPECT_TRUE(logged);
    EXPECT_TRUE(data.project_transcript_lines(folder()).empty());
    EXPECT_TRUE(voice.registry.pending_voice_attachments().empty());
  }

  // The voice on the project, and no chat of it active: the screenshot is noted in the project's
  // own transcript and waits for the voice, copied where the project's agent works.
  if (!start_desktop()) GTEST_SKIP() << "no X server";
  forget_events();
  ASSERT_TRUE(data.write_config_value("voice_router", true));
  ASSERT_TRUE(voice.start_on(folder(), data));
  screenshot_hotkey_work(voice_context(voice), folder());
  ASSERT_EQ(events_named("lumo://screen-flash", 1, std::chrono::seconds(10)).size(), 1u);
  const std::vector<Json> noted = data.project_transcript_lines(folder());
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0]["kind"], "screenshot");
  EXPECT_EQ(noted[0]["paths"].size(), 1u);
  const std::vector<std::string> waiting = voice.registry.pending_voice_attachments();
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(fs::path(waiting[0]).parent_path(), project / ".lumo-uploads" / "screenshots");
  EXPECT_TRUE(store::list_sessions(data, folder()).empty());
  // The next spoken request takes it before the 20 seconds are up; the flush then finds nothing.
  EXPECT_EQ(voice.registry.take_voice_attachments(), waiting);
}

}  // namespace
}  // namespace lumo::commands::test

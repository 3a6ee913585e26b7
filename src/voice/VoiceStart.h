// Starting and stopping the live voice: the first start makes the session's shared handles and
// starts the microphone pipeline, the speaker and the floor control; every start makes sure the
// right voices are open (the one cross-chat voice, or one per chat that needs it) and hold the
// microphone. Each open voice runs its lifecycle on a thread of its own until its stop flag is set,
// the server refuses it or its parked queue is closed.
#pragma once

#include "base/Clock.h"
#include "base/Log.h"
#include "voice/ChatNoteVoices.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/live/VoiceLifecycle.h"
#include "voice/live/VoiceRegistry.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumo::backend {
class AnalyticsQueue;
}
namespace lumo::platform {
class DataFolder;
struct Settings;
}
namespace lumo::records {
struct Session;
}
namespace lumo::store {
class EventSink;
}

namespace lumo::voice {
class VoiceAudio;
}
namespace lumo::voice::routing {
class ProjectVocabulary;
}

namespace lumo::voice::live {

// Where each voice's connection writes down what it did.
class VoiceRecords {
 public:
  virtual ~VoiceRecords() = default;
  // Writes one "conn" diagnostics record.
  virtual void report_voice_conn(const nlohmann::ordered_json& record) = 0;
  // A client-content message posted while the voice is parked: its user texts join the
  // conversation.
  virtual void note_sent_client_text(const VoiceContext& context, const VoiceOutbound& message) = 0;
};

// The floor control and the news that waits for it.
class VoiceFloorSide {
 public:
  virtual ~VoiceFloorSide() = default;
  // Starts the floor control of a new voice session (it ends when the session's stop flag is set).
  virtual void start_floor(const VoiceHandles& handles) = 0;
  // Drops the news still waiting to be spoken, each reported as dropped, when the user stops the
  // voice.
  virtual void drop_pending_relays() = 0;
};

// A session without floor control: nothing is handed to its voices later, nothing waits.
class NoVoiceFloor final : public VoiceFloorSide {
 public:
  void start_floor(const VoiceHandles&) override {}
  void drop_pending_relays() override {}
};

// The application around the voice: the user's account on Lumo's server and the windows' chat.
class VoiceHost {
 public:
  virtual ~VoiceHost() = default;
  // Whether the user is signed in to Lumo's server.
  virtual bool signed_in() = 0;
  // Starts the refresh of the account's details from Lumo's server (backend::fetch_me) and does
  // not wait for it; without a client of the server, nothing.
  virtual void refresh_account() = 0;
  // The chat the windows have active.
  virtual std::optional<std::string> active_chat_id() = 0;
};

struct LiveVoiceParts {
  GeminiSession& session;
  VoiceRegistry& registry;
  VoiceAudio& audio;
  const platform::DataFolder& data;
  store::EventSink& events;
  backend::AnalyticsQueue& analytics;
  OfflineVoice& offline;
  BackendReachability& reachability;
  NetworkChangeSignal& network;
  // Opens and runs each connection of every voice.
  VoiceConnector& connector;
  VoiceRecords& records;
  VoiceFloorSide& floor;
  VoiceHost& host;
  base::Clock& clock;
  base::Logger& log;
  // The project vocabulary a voice's set-up starts building, and whose recently changed files
  // its instruction names; none: the instruction names no files.
  routing::ProjectVocabulary* vocabulary = nullptr;
};

// The prebuilt voices: every valid name, the rotation of chat voices and the cross-chat voice's
// preference.
extern const std::vector<std::string_view> kValidVoiceNames;
extern const std::vector<std::string_view> kChatVoiceRotation;
extern const std::vector<std::string_view> kRouterVoicePreference;

// The router voice's name: the first of its preference not in use, "Kore" when all are.
std::string router_voice_name(const std::vector<std::string>& in_use);
// The rotation position for a chat voice from `voice_next` and the names to avoid.
std::size_t rotated_voice_position(std::uint64_t start, const std::vector<std::string>& avoid);

class LiveVoiceSession {
 public:
  explicit LiveVoiceSession(LiveVoiceParts parts) : m_parts(std::move(parts)) {}
  // Stops every voice and waits for their lifecycles.
  ~LiveVoiceSession();
  LiveVoiceSession(const LiveVoiceSession&) = delete;
  LiveVoiceSession& operator=(const LiveVoiceSession&) = delete;

  // Starts the voice for the project `folder` with the named microphone (none: the default), under
  // the settings the start read.
  void start_chat_voice(std::string folder, std::optional<std::string> input_device,
                        const platform::Settings& settings);
  // Ends every voice, the floor control and the audio threads; harmless when nothing runs.
  void stop_voice_session();
  // stop_voice_session, then waits for every voice's lifecycle thread to end.
  void stop_and_join();
  // Opens the voice of a chat key (nothing when it is open already or no session runs).
  void open_chat_voice(const std::string& key, const std::string& folder, const std::optional<std::string>& sid);
  // Opens and closes the per-chat voices so the chats that need one have one; the microphone goes
  // to the active chat. Nothing in a cross-chat mode or with no session. Without `settings`, the
  // settings are read for it.
  void reconcile_voices();
  void reconcile_voices(const platform::Settings& settings);
  // The same once on a thread of its own, not waited for (ended before this object goes).
  void spawn_reconcile_voices();

  VoiceRegistry& registry() { return m_parts.registry; }
  // The running voices as the notes about the chat the user turns to reach them.
  turn::ChatNoteVoices& note_voices() { return m_note_voices; }
  GeminiSession& session() { return m_parts.session; }
  VoiceAudio& audio() { return m_parts.audio; }
  bool signed_in() const { return m_parts.host.signed_in(); }
  void drop_pending_relays() { m_parts.floor.drop_pending_relays(); }

  // The voice's period for analytics. A start records "voice_start" with the voice's settings
  // (from `settings`) and `device_props` (the audio devices' properties), once until the voice
  // stops: it notes the start time and gives the recorder a new voice-session id first, so the
  // event already carries it. A stop records "voice_stop" with the whole seconds since the start,
  // still under that id, then drops the id; without a recorded start it records nothing.
  void track_voice_start(const platform::Settings& settings, const nlohmann::ordered_json& device_props);
  void track_voice_stop(std::string_view reason);

 private:
  // The system instruction of a voice, from the settings and the chat's record (none for the
  // cross-chat voice) read for its opening; `voice` is a chat voice's name.
  std::string voice_system_instruction(const std::string& folder, const std::optional<std::string>& sid,
                                       const platform::Settings& settings,
                                       const std::optional<records::Session>& chat, std::string_view voice);
  // The project names note of a voice's instruction (empty with `vocab_lookup` off),
  // once the vocabulary of the folder its chat (`chat`, as the voice's set-up loaded it) works in
  // is being built.
  std::string project_names(const std::string& folder, const std::optional<std::string>& sid,
                            const platform::Settings& settings, const std::optional<records::Session>& chat,
                            std::string_view workspace);
  // The voice name of a new voice, saved with the chat for a chat voice.
  std::string choose_voice_name(const std::string& folder, const std::optional<std::string>& sid,
                                const platform::Settings& settings, const std::optional<records::Session>& chat);
  void run_lifecycle(VoiceContext context, std::string instruction, std::shared_ptr<std::atomic<bool>> stop);
  // Runs `work` on a thread "name" that the destructor joins.
  void spawn_kept(const char* name, std::function<void()> work);
  void reap_finished();

  LiveVoiceParts m_parts;
  RegistryNoteVoices m_note_voices{m_parts.registry};
  // Openings one at a time, so no key is opened twice.
  std::mutex m_open_lock;
  // When the voice period that analytics last recorded began; none while no period is recorded.
  std::mutex m_voice_start_lock;
  std::optional<base::MonoTime> m_voice_started;
  struct Lifecycle {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex m_threads_lock;
  std::vector<Lifecycle> m_lifecycles;
};

}  // namespace lumo::voice::live

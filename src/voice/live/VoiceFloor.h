// The voice floor control: one thread per voice session that decides, every 200 ms, when the
// news waiting to be spoken (results, questions, progress reports) is handed to a voice and to
// which one, only while nobody talks; it also drops news of chats that are gone, measures the gap
// between one speaker stopping and the next starting, and, with a voice per chat, runs the news
// turns that lend the microphone to another chat's voice.
#pragma once

#include "platform/Forward.h"
#include "voice/live/VoiceSessionState.h"
#include "voice/live/NewsTurns.h"
#include "voice/live/RelayQueue.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lumo::base {
class Clock;
class Logger;
}  // namespace lumo::base
namespace lumo::platform {
class Analytics;
class DataFolder;
}
namespace lumo::store {
class EventSink;
}
namespace lumo::turn {
class ActiveChatView;
}
namespace lumo::voice {
class TalkSlot;
}

namespace lumo::voice::live {

// When a relay of a kind was last handed to a chat's voice.
using RelaySpacing = std::map<std::pair<std::string, RelayKind>, std::uint64_t>;

// The least time between two relays of one kind for one chat: none for a result, 5 s for a
// question, 60 s for a progress report.
std::uint64_t relay_spacing_ms(RelayKind kind);

struct RelayPick {
  enum class Decision : std::uint8_t { Nothing, Wait, Speak };
  Decision decision = Decision::Nothing;
  std::size_t index = 0;
  bool operator==(const RelayPick&) const = default;
};
// The first relay that may be spoken now: ready, for a connected voice, and its chat's last relay
// of its kind at least the kind's spacing ago (an empty spacing map lets every ready, connected
// relay pass). With `hold`, or when none qualifies, wait (with the list's length); an empty list
// gives nothing. Changes nothing.
RelayPick pick_relay_to_speak(const std::vector<PendingRelay>& relays, std::uint64_t now_ms, bool hold,
                              const RelaySpacing& spacing, const std::vector<std::string>& connected);

// The keys, in list order, of the voices whose outbound slot holds a sender.
std::vector<std::string> connected_voice_keys(GeminiSession& session);

// Who talked last, as the gap measure keeps it.
struct FloorTalk {
  enum class State : std::uint8_t { NoneYet, Talking, Silent };
  State state = State::NoneYet;
  std::string holder;  // "lumo" or "you": who talks, or who talked last
  std::uint64_t since_ms = 0;  // Silent: since when
};

// What the floor thread keeps between ticks.
struct FloorState {
  FloorTalk talk;
  std::uint64_t last_user_ms = 0;
  std::uint64_t last_relay_ms = 0;
  std::uint64_t last_busy_ms = 0;
  std::uint64_t sweep_hold_ms = 0;
  std::string last_turn_text = "null";
  NewsMemory news;
};


// What the floor of every voice session is made of, apart from that session's handles.
struct FloorNeighbours {
  GeminiSession& session;
  // The talk key, which counts the user as talking while it is in use.
  const TalkSlot& talk;
  // The chat the windows have active.
  turn::ActiveChatView& active_chat;
  platform::Analytics& analytics;
  store::EventSink& events;
  const platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  // Logs and counts a relay that will not be spoken, with the reason.
  SpeechDrops& drops;
};

class VoiceFloor {
 public:
  // The floor of the session with these handles (its stop flag and microphone route among them).
  VoiceFloor(FloorNeighbours neighbours, VoiceHandles handles);
  VoiceFloor(const VoiceFloor&) = delete;
  VoiceFloor& operator=(const VoiceFloor&) = delete;

  // One decision of the floor at the clock's present time (the thread waits 200 ms before each).
  void tick();
  // Whether the session the floor serves has been stopped.
  bool stopped() const;
  base::Clock& clock() const { return m_parts.clock; }

  const FloorState& state() const { return m_state; }

 private:
  void sweep_gone_relays(std::uint64_t now);
  // Takes the relay to hand over now, if any (several of one chat merged into one).
  std::optional<PendingRelay> take_relay(std::uint64_t now, bool hold, bool per_chat_batch, const NewsOutcome& news);
  void measure_gap(std::uint64_t now, bool busy, bool user, const platform::Settings& settings);
  void hand_over(PendingRelay relay, std::uint64_t now);

  FloorNeighbours m_parts;
  VoiceHandles m_handles;
  // Moves the microphone of this session to its open voice with a key.
  MicRouter m_route_mic;
  FloorState m_state;
};

// The floor thread's body: a tick every 200 ms of the floor's clock until its session stops.
void voice_floor_loop(VoiceFloor& floor);

// Starts the floor thread of a voice session; it ends within one tick of the session's stop flag.
std::thread start_voice_floor(FloorNeighbours neighbours, VoiceHandles handles);

// The application's floor control: one thread per voice session, started with the session's
// handles when its first voice starts. The thread of a session that has ended is joined before
// the next one starts, and at the end.
class VoiceFloorThread {
 public:
  explicit VoiceFloorThread(FloorNeighbours neighbours) : m_neighbours(std::move(neighbours)) {}
  ~VoiceFloorThread();
  VoiceFloorThread(const VoiceFloorThread&) = delete;
  VoiceFloorThread& operator=(const VoiceFloorThread&) = delete;

  void start(const VoiceHandles& handles);
  // Ends the running floor thread, if any, and joins it.
  void stop();

 private:
  void join_previous();

  FloorNeighbours m_neighbours;
  std::mutex m_lock;
  std::thread m_thread;
  std::shared_ptr<std::atomic<bool>> m_stop;
};

}  // namespace lumo::voice::live

// The voice's diagnostics log, "voice-diag.jsonl" in the data folder: one compact JSON record a
// line, made on any thread (the audio threads included), queued without ever waiting and appended
// by one writer thread "voice-diag", the file turned into "voice-diag.1.jsonl" before it would pass
// 2 MiB. Also the records of the user's turns and the bookkeeping of a barge-in (the user talking
// over Lumo's voice) until the words of the turn that followed it are known.
#pragma once

#include "base/Channel.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::voice {

inline constexpr std::size_t kVoiceDiagQueue = 256;
inline constexpr std::uint64_t kVoiceDiagLimit = 2'097'152;

// One line for a file (without its line feed).
struct VoiceDiagLine {
  std::filesystem::path path;
  std::string text;
};
// Slower diagnostics work that a real-time thread hands over; run on the writer thread, in order
// with the lines. One that throws is abandoned and the writer goes on.
using VoiceDiagJob = std::function<void()>;
using VoiceDiagMessage = std::variant<VoiceDiagLine, VoiceDiagJob>;

// A finished barge-in episode: its id, the user turn that followed it and that turn's words.
struct BargeReport {
  std::uint64_t id = 0;
  std::uint64_t turn = 0;
  std::uint64_t words = 0;
};

// One barge-in episode at a time: idle; pending (the barge-in happened, the user's turn has not
// started); in turn (that turn runs, or has ended and its words are still counted).
enum class BargePhase : std::uint8_t { Idle, Pending, InTurn };
struct BargeState {
  BargePhase state = BargePhase::Idle;
  std::uint64_t id = 0;
  std::uint64_t barge_ms = 0;
  std::uint64_t turn = 0;
  bool turn_ended = false;
  std::uint64_t turn_end_ms = 0;
  std::uint64_t words = 0;
};

// The log's state: the queue and its writer thread (made by the first record), the count of
// records dropped since the last one made, the current user turn and the barge-in episode. The
// application owns one for the program's life; destroying it lets the writer finish what is
// queued and joins it.
class VoiceDiagnostics {
 public:
  // Records go to "<home>/.lumo"; without a home folder nothing is written. Times come from
  // `data`'s clock.
  explicit VoiceDiagnostics(const platform::DataFolder& data);
  ~VoiceDiagnostics();
  VoiceDiagnostics(const VoiceDiagnostics&) = delete;
  VoiceDiagnostics& operator=(const VoiceDiagnostics&) = delete;

  const platform::DataFolder& data() const { return m_data; }
  base::Clock& clock() const;

 private:
  friend void voice_diag_push(VoiceDiagnostics& diag, VoiceDiagMessage message);
  friend void voice_diag_event(VoiceDiagnostics& diag, std::string_view name, const nlohmann::ordered_json& fields);
  friend void log_user_turn_start(VoiceDiagnostics& diag, std::uint64_t now_ms);
  friend void log_user_turn_end(VoiceDiagnostics& diag, std::uint64_t now_ms);
  friend void barge_tick(VoiceDiagnostics& diag, std::uint64_t now_ms);
  friend void note_barge_in(VoiceDiagnostics& diag, std::uint64_t id, std::uint64_t now_ms);
  friend void add_barge_words(VoiceDiagnostics& diag, std::uint64_t words, std::uint64_t now_ms);

  void writer_loop();

  const platform::DataFolder& m_data;
  std::once_flag m_started;
  std::optional<base::Channel<VoiceDiagMessage>> m_queue;
  std::thread m_writer;
  std::atomic<std::uint64_t> m_dropped{0};
  std::atomic<std::uint64_t> m_turn_start_ms{0};
  std::mutex m_barge_lock;
  std::uint64_t m_turn_counter = 0;  // under m_barge_lock
  BargeState m_barge;                // under m_barge_lock
};

// "<home>/.lumo/voice-diag.jsonl"; none without a home folder.
std::optional<std::filesystem::path> voice_diag_path(const VoiceDiagnostics& diag);

// The record's line: {"t": time, "ev": name, the members of `fields` when it is an object (a "t"
// or "ev" among them replaces that value in place), "dropped_lines": dropped when not 0}.
std::string voice_diag_json(std::string_view name, const nlohmann::ordered_json& fields, std::uint64_t t_ms,
                            std::uint64_t dropped);

// Offers a message to the queue without waiting (starting the writer on first use). A full
// queue drops it and counts the drop into the next record made; without a writer it is dropped.
void voice_diag_push(VoiceDiagnostics& diag, VoiceDiagMessage message);

// The one entry point for writers: builds the record now and queues it; returns at once.
void voice_diag_event(VoiceDiagnostics& diag, std::string_view name, const nlohmann::ordered_json& fields);

// Appends one line and its line feed to `path` (creating its folder), first turning a non-empty
// file into "voice-diag.1.jsonl" beside it when the line would take it past `limit` bytes.
// Runs on the writer thread; a job there may call it too.
Result<void> append_voice_diag_line(const std::filesystem::path& path, std::string_view text, std::uint64_t limit);

// The user's turn started / ended at `now_ms` (Unix ms): the records "user_turn_start" and
// "user_turn_end" {"open_ms"}, and the barge-in episode moved on.
void log_user_turn_start(VoiceDiagnostics& diag, std::uint64_t now_ms);
void log_user_turn_end(VoiceDiagnostics& diag, std::uint64_t now_ms);
// Called regularly by the speaker's thread: ends an unanswered barge-in after 5 s, and reports an
// episode whose turn ended more than 15 s ago.
void barge_tick(VoiceDiagnostics& diag, std::uint64_t now_ms);
// The record "barge_words" {"id", "turn", "words", "echo_suspect"} when there is a report.
void log_barge_words(VoiceDiagnostics& diag, const std::optional<BargeReport>& report);

// A barge-in with the id `id` at `now_ms`: an episode still in its turn is reported first, then a
// new one is pending.
void note_barge_in(VoiceDiagnostics& diag, std::uint64_t id, std::uint64_t now_ms);
// The words of a user turn that ended at `now_ms` (Unix ms): added to the count of an episode in
// that turn, which is reported at once when the turn has ended and brought words (`words` not 0);
// an episode of an older turn is reported once its turn ended more than 15 s ago, and a pending
// one is forgotten 5 s after its barge-in.
void add_barge_words(VoiceDiagnostics& diag, std::uint64_t words, std::uint64_t now_ms);

}  // namespace lumo::voice

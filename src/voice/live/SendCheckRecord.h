// The send check's memory of each chat's voice talk, kept in memory for six hours: what the user
// and the voice said, what the voice's tools did, which requests reached the chat (the timeline),
// and the spoken requests the delivery handed to the chat (the deliveries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::voice::delivery {

// Entries older than this (against the newest insertion or the reader's time) are gone.
inline constexpr std::uint64_t kSendCheckMaxAgeMs = 21'600'000;
// Texts are trimmed and cut to this many characters ("…" ending a longer one).
inline constexpr std::size_t kSendCheckTextChars = 4000;
// A chat keeps at most this many timeline entries; its oldest go first.
inline constexpr std::size_t kSendCheckChatEntries = 400;
// What one reading of the timeline gives at most.
inline constexpr std::size_t kSendCheckWindowEntries = 200;
inline constexpr std::size_t kSendCheckWindowChars = 60'000;
// What one reading of the deliveries gives at most.
inline constexpr std::size_t kSendCheckDeliveries = 30;

// One note ("user", "lumo", "news", "did") or send ("sent", "typed") of a chat's talk; `how` says
// how a send reached the chat and is empty for notes.
struct SendCheckEntry {
  std::string sid;
  std::uint64_t time = 0;  // Unix ms
  std::string kind;
  std::string text;
  std::string how;

  bool operator==(const SendCheckEntry&) const = default;
};

// The two lists, one lock each; neither lock is held while the other is taken, and each only for
// the insertion or the copy at hand. Never written to disk; entries leave only by age and count.
class SendCheckRecord {
 public:
  // A note of the talk at `now_ms`; a text that is blank once trimmed is not kept.
  void send_check_note(std::string_view sid, std::string_view kind, std::string_view text, std::uint64_t now_ms);
  // A request that reached the chat ("sent" or "typed"), and how ("voice", "Lumo", "chain", ...).
  void send_check_record_send(std::string_view sid, std::string_view kind, std::string_view how,
                              std::string_view text, std::uint64_t now_ms);
  // A spoken request the delivery handed to the chat at `time`; kept even when its text is empty.
  void record_voice_delivery(std::string_view sid, std::uint64_t time, std::string_view text);
  // The check's claim of a backup send: unless `seen` finds the text among the chat's recent
  // deliveries (recent_voice_deliveries at `time`), records it as delivered at `time` and gives
  // true; one claim at a time, so two checks that decide at once never both send it.
  bool claim_voice_delivery(std::string_view sid, std::uint64_t time, std::string_view text,
                            const std::function<bool(const std::vector<std::string>& recent)>& seen);

  // The chat's entries since its last "sent" entry (that one included; all of them when it has
  // none), at most the newest kSendCheckWindowEntries whose texts hold kSendCheckWindowChars
  // characters in all, oldest first.
  std::vector<SendCheckEntry> send_check_timeline(std::string_view sid) const;
  // The texts of the chat's deliveries at most six hours old at `now_ms`, the newest
  // kSendCheckDeliveries of them, oldest first.
  std::vector<std::string> recent_voice_deliveries(std::string_view sid, std::uint64_t now_ms) const;

 private:
  void insert(SendCheckEntry entry);

  mutable std::mutex m_timeline_lock;
  std::vector<SendCheckEntry> m_timeline;  // under m_timeline_lock, all chats in insertion order
  struct Delivery {
    std::string sid;
    std::uint64_t time = 0;
    std::string text;
  };
  mutable std::mutex m_deliveries_lock;
  std::vector<Delivery> m_deliveries;  // under m_deliveries_lock
  // Held across a claim's reading and recording of the deliveries (each of which takes the
  // deliveries' lock for itself).
  std::mutex m_claim_lock;
};

// Records a spoken request the delivery handed to chat `sid`: its delivery, then its "sent" entry
// ("voice" when it came with a tool call, "Lumo" for the check's own backup sends).
void record_spoken_send(SendCheckRecord& record, std::string_view sid, std::string_view how, std::string_view text,
                        std::uint64_t now_ms);

}  // namespace lumo::voice::delivery

/*
 * Keeps two in-memory lists shared by all chats and filters them by `sid` when read. Notes and
 * sends go through insert into the timeline, while deliveries go into a list of their own that
 * claim_voice_delivery consults before it adds to it. Old entries are removed when something new
 * is written, not by a timer, and readers get copies, so they work on them without a lock.
 */
#include "voice/live/SendCheckRecord.h"

#include "base/Text.h"

#include <algorithm>

namespace lumo::voice::delivery {

namespace {

std::string record_text(std::string_view text) {
  return base::truncate_ellipsis(base::trim(text), kSendCheckTextChars);
}

// Older than the age limit at `now`; an entry from the future has age 0.
bool too_old(std::uint64_t time, std::uint64_t now) {
  // The comparison comes first because the unsigned subtraction would wrap for a later `time`. An
  // entry exactly six hours old is kept.
  return now > time && now - time > kSendCheckMaxAgeMs;
}

}  // namespace

void SendCheckRecord::send_check_note(std::string_view sid, std::string_view kind, std::string_view text,
                                      std::uint64_t now_ms) {
  insert(SendCheckEntry{std::string(sid), now_ms, std::string(kind), record_text(text), {}});
}

void SendCheckRecord::send_check_record_send(std::string_view sid, std::string_view kind, std::string_view how,
                                             std::string_view text, std::uint64_t now_ms) {
  insert(SendCheckEntry{std::string(sid), now_ms, std::string(kind), record_text(text), std::string(how)});
}

void SendCheckRecord::insert(SendCheckEntry entry) {
  if (base::is_blank(entry.text)) return;
  std::lock_guard lock(m_timeline_lock);
  const std::uint64_t now = entry.time;
  std::erase_if(m_timeline, [now](const SendCheckEntry& old) { return too_old(old.time, now); });
  // Copied before the entry is moved into the list, as the counting below still needs it.
  const std::string sid = entry.sid;
  m_timeline.push_back(std::move(entry));
  const auto count = static_cast<std::size_t>(
      std::count_if(m_timeline.begin(), m_timeline.end(), [&](const SendCheckEntry& e) { return e.sid == sid; }));
  if (count <= kSendCheckChatEntries) return;
  std::size_t extra = count - kSendCheckChatEntries;
  // The list is in insertion order, so the first entries met for this chat are its oldest; with
  // 401 of them `extra` is 1 and only the first goes. Other chats' entries are untouched.
  std::erase_if(m_timeline, [&](const SendCheckEntry& e) {
    if (extra == 0 || e.sid != sid) return false;
    --extra;
    return true;
  });
}

void SendCheckRecord::record_voice_delivery(std::string_view sid, std::uint64_t time, std::string_view text) {
  std::lock_guard lock(m_deliveries_lock);
  std::erase_if(m_deliveries, [time](const Delivery& old) { return too_old(old.time, time); });
  m_deliveries.push_back(Delivery{std::string(sid), time, record_text(text)});
}

bool SendCheckRecord::claim_voice_delivery(std::string_view sid, std::uint64_t time, std::string_view text,
                                           const std::function<bool(const std::vector<std::string>&)>& seen) {
  // `seen` runs with this lock held, so it must not make a claim on the same record itself. It
  // gets the texts as stored, trimmed and cut, and when it returns true nothing is recorded.
  std::lock_guard claim(m_claim_lock);
  if (seen(recent_voice_deliveries(sid, time))) return false;
  record_voice_delivery(sid, time, text);
  return true;
}

std::vector<SendCheckEntry> SendCheckRecord::send_check_timeline(std::string_view sid) const {
  std::vector<SendCheckEntry> chat;
  {
    std::lock_guard lock(m_timeline_lock);
    for (const SendCheckEntry& entry : m_timeline)
      if (entry.sid == sid) chat.push_back(entry);
  }
  auto last_sent = std::find_if(chat.rbegin(), chat.rend(), [](const SendCheckEntry& e) { return e.kind == "sent"; });
  // Turns the reverse position into an index: with five entries and the last "sent" at index 2,
  // the reverse distance is 2 and 5 - 1 - 2 gives 2.
  const std::size_t start = last_sent == chat.rend() ? 0 : chat.size() - 1 - (last_sent - chat.rbegin());
  std::size_t taken = 0;
  std::size_t chars = 0;
  std::size_t first = chat.size();
  // Walks back from the newest entry and ends at the first that doesn't fit, even if an older,
  // shorter one would, so the window has no gaps. A full window can therefore leave out the "sent"
  // entry itself.
  while (first > start && taken < kSendCheckWindowEntries) {
    const std::size_t length = base::scalar_count(chat[first - 1].text);
    if (chars + length > kSendCheckWindowChars) break;
    chars += length;
    ++taken;
    --first;
  }
  return std::vector<SendCheckEntry>(std::make_move_iterator(chat.begin() + static_cast<std::ptrdiff_t>(first)),
                                     std::make_move_iterator(chat.end()));
}

std::vector<std::string> SendCheckRecord::recent_voice_deliveries(std::string_view sid, std::uint64_t now_ms) const {
  std::vector<std::string> texts;
  {
    std::lock_guard lock(m_deliveries_lock);
    for (const Delivery& delivery : m_deliveries)
      if (delivery.sid == sid && !too_old(delivery.time, now_ms)) texts.push_back(delivery.text);
  }
  // Deliveries are appended as they are recorded, so the surplus is cut from the front: of 35
  // texts the first 5 go.
  if (texts.size() > kSendCheckDeliveries)
    texts.erase(texts.begin(), texts.end() - static_cast<std::ptrdiff_t>(kSendCheckDeliveries));
  return texts;
}

void record_spoken_send(SendCheckRecord& record, std::string_view sid, std::string_view how, std::string_view text,
                        std::uint64_t now_ms) {
  // The delivery goes in first, so whoever sees the "sent" entry can already find the delivery. A
  // blank text leaves only the delivery, as insert drops the entry.
  record.record_voice_delivery(sid, now_ms, text);
  record.send_check_record_send(sid, "sent", how, text, now_ms);
}

}  // namespace lumo::voice::delivery

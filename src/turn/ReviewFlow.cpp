/*
 * Keeps a request waiting for the user's decision, in memory and in a file that outlives a
 * restart, and carries that decision out. hold_for_review stores both copies and returns the
 * channel its delivery waits on. Window, voice and window-closing decisions all meet in decide,
 * which takes the request out and either answers that channel or, when there is none, starts an
 * approved request on a thread through send_unwaited. restore_pending_review puts a saved request
 * back without a channel, so its approval takes the second road. One mutex keeps file and memory
 * in step.
 */
#include "turn/ReviewFlow.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/Analytics.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/FileFingerprint.h"
#include "turn/ChatRelay.h"
#include "turn/TurnNeighbours.h"
#include "workspace/SetupTable.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace lumo::turn {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kPendingReviewFile = "pending-review.json";
constexpr std::string_view kNoResultYet =
    " You have NO result yet. Results arrive only as a message from Lumo. Until then never say it's done or "
    "describe an outcome; if asked, say the agent is still working.";
constexpr std::string_view kTellBriefly = " Tell the user in one short sentence that ";

// A path with no string at its end gives the same empty result as blank text, so callers need only
// one test.
std::string review_trimmed_at(const Json& value, std::initializer_list<std::string_view> names) {
  const std::string* text = base::string_member_at(value, names);
  return text ? std::string(base::trim(*text)) : std::string();
}

std::optional<std::string> review_target_sid(const Json& record) {
  const std::string* sid = base::string_member_at(record, {"destination", "target", "sid"});
  return sid ? std::optional<std::string>(*sid) : std::nullopt;
}

// A missing key gives an empty list, so a record without attachments needs no special case.
std::vector<std::string> review_texts(const Json& record, std::string_view key) {
  const Json* list = base::find_member_at(record, {key});
  return list ? base::json_array_strings(*list) : std::vector<std::string>();
}

}  // namespace

std::optional<std::filesystem::path> pending_review_path(const platform::DataFolder& data) {
  const std::optional<std::filesystem::path> root = data.root();
  if (!root) return std::nullopt;
  return *root / kPendingReviewFile;
}

void write_pending_review(const platform::DataFolder& data, const records::JsonValue& record) {
  const std::optional<std::filesystem::path> path = pending_review_path(data);
  if (!path) return;
  // A data folder that can't be made is reported by the write below.
  (void)data.secure_root();
  if (auto written = platform::write_file_atomic(*path, record.get().dump(), platform::WriteAccess::Private,
                                                 platform::Durability::Buffered, data.clock(), data.log());
      !written)
    data.log().line("[lumo] pending review not saved: " + written.error().message());
}

void remove_pending_review(const platform::DataFolder& data) {
  const std::optional<std::filesystem::path> path = pending_review_path(data);
  if (!path) return;
  std::error_code ignored;  // a file already gone is what was wanted
  std::filesystem::remove(*path, ignored);
}

std::optional<records::JsonValue> read_recent_pending_review(const platform::DataFolder& data) {
  const std::optional<std::filesystem::path> file = pending_review_path(data);
  if (!file) return std::nullopt;
  const std::optional<store::FileStamp> stamp = store::file_size_and_mtime(*file);
  if (!stamp) return std::nullopt;
  // Both times are made signed before subtracting, so a file time ahead of the clock gives a
  // negative age: now 1,000 and changed at 1,500 gives -500.
  const std::int64_t age =
      static_cast<std::int64_t>(data.clock().now_unix_ms()) - static_cast<std::int64_t>(stamp->mtime);
  // A time in the future is not trusted either way: the file stays for a later start.
  if (age < 0) return std::nullopt;
  // The limit itself still passes: an age of 604,800,000 ms is read, 604,800,001 ms deletes the
  // file.
  if (age > kPendingReviewMaxAgeMs) {
    std::error_code ignored;  // best effort: a later start tries again
    std::filesystem::remove(*file, ignored);
    return std::nullopt;
  }
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = base::parse_json(text.str());
  if (!parsed) return std::nullopt;
  return records::JsonValue(std::move(*parsed));
}

std::string review_pending_note(const records::JsonValue& value) {
  const Json& record = value.get();
  const std::string instruction = review_trimmed_at(record, {"instruction"});
  std::vector<std::string> parts;
  // The order here is the order in the sentence, and blank parts leave no stray separator. Project
  // Site, no workspace and title Fix nav give (it will run in Site · "Fix nav").
  for (std::string_view key : {"project", "workspace", "title"}) {
    std::string part = review_trimmed_at(record, {"destination", "target", key});
    if (part.empty()) continue;
    parts.push_back(key == "title" ? "\"" + part + "\"" : std::move(part));
  }
  std::string where;
  if (!parts.empty()) where = " (it will run in " + fmt::format("{}", fmt::join(parts, " · ")) + ")";
  return "Not sent yet — the Review window is open so the user can check the request first" + where +
         ". It reads: \"" + instruction +
         "\". Tell them briefly it's ready to review. They can approve it ('send it'), cancel it, or change it — by "
         "click or by voice: when they say so, call answer_review (decision approve / cancel / edit; for a change "
         "pass the whole revised request as text). Never decide for them. You'll be told if they click.";
}

ReviewFlow::ReviewFlow(ReviewState& state, ReviewSurface& surface, ReviewSends& sends, platform::Analytics& analytics,
                       const platform::DataFolder& data, const platform::TurnRegistry* turns,
                       const workspace::SetupTable* setup, base::Logger& log)
    : m_state(state),
      m_surface(surface),
      m_sends(sends),
      m_analytics(analytics),
      m_data(data),
      m_turns(turns),
      m_setup(setup),
      m_log(log) {}

// The send threads use this object's members, so they must end before any of those go. This can
// block for as long as a whole turn.
ReviewFlow::~ReviewFlow() {
  join();
}

void ReviewFlow::join() {
  m_threads.join_all();
}

// The decision comes before the close: if closing leads to review_window_close_requested, the
// request has already been taken and isn't cancelled after its approval.
void ReviewFlow::send_reviewed_request(bool approved, std::string_view text, const std::optional<std::string>& sid) {
  decide(approved, text, sid);
  m_surface.close_review_window();
}

bool ReviewFlow::approved_chat_gone(const std::optional<std::string>& sid) {
  // A picked chat that some project holds settles it. A blank or unknown pick falls through to the
  // chat the record names, the same fallback send_unwaited uses.
  if (sid && !base::is_blank(*sid) && m_sends.folder_of_chat(*sid)) return false;
  const records::JsonValue value = m_state.get();
  const Json& record = value.get();
  const std::string* folder = base::string_member(record, "folder");
  const std::optional<std::string> target = review_target_sid(record);
  // A record that names no chat can't have lost one; its send falls to the project's active chat
  // or a new one.
  if (!folder || !target) return false;
  return !store::load_session(m_data, *folder, *target);
}

void ReviewFlow::decide(bool approved, std::string_view text, const std::optional<std::string>& sid) {
  Json properties = Json::object();
  properties["approved"] = approved;
  properties["edited"] = !base::trim(text).empty();
  m_analytics.track_event("review", properties);

  std::optional<std::string> chosen = sid && !base::is_blank(*sid) ? sid : std::nullopt;
  TakenReview taken;
  {
    // Taking the request and removing its file are one step under the lock. Otherwise
    // hold_for_review could write a new request's file in between, and the removal would delete
    // that one. The lock is released before the reply or the send.
    std::lock_guard guard(m_pending_mutex);
    taken = m_state.take_decision();
    remove_pending_review(m_data);
  }
  // A waiting delivery hears a refusal as well as an approval. Without one, only an approval has
  // work left to do, and a refusal ends with the request taken out.
  if (taken.reply) {
    // The delivery may have stopped waiting; the decision is then dropped with the channel.
    (void)taken.reply->try_send(ReviewDecision{approved, std::string(text), chosen});
    taken.reply->close();
  } else if (approved && taken.record) {
    send_unwaited(*taken.record, std::string(text), std::move(chosen));
  }
}

// The returned channel also identifies this request: end_held_review compares it with what is
// waiting to tell its own request from a later one. The file is written first because the record
// is then moved into the state.
std::shared_ptr<ReviewReply> ReviewFlow::hold_for_review(records::JsonValue record, std::string voice_key) {
  auto reply = std::make_shared<ReviewReply>();
  std::lock_guard guard(m_pending_mutex);
  write_pending_review(m_data, record);
  m_state.set_waiting(std::move(record), reply, std::move(voice_key));
  return reply;
}

Result<void> ReviewFlow::open_review_window() {
  return m_surface.open_review_window();
}

// Removes the file in two cases: this reply's request was still waiting and is now taken out, or
// nothing waits at all. If A was replaced by B, ending A matches neither case, so B's file stays.
void ReviewFlow::end_held_review(const std::shared_ptr<ReviewReply>& reply) {
  std::lock_guard guard(m_pending_mutex);
  // Another request that replaced this one keeps its file.
  if (m_state.take_if_waiting_on(reply) || m_state.get().get().is_null()) remove_pending_review(m_data);
}

// An approved request whose delivery no longer waits goes to its chat instead of being dropped:
// one restored after a restart as the voice turn it was meant to be, one whose delivery gave up as
// a typed request.
void ReviewFlow::send_unwaited(const records::JsonValue& value, std::string text, std::optional<std::string> sid) {
  const Json& record = value.get();
  const std::string* folder_text = base::string_member(record, "folder");
  if (!folder_text) {
    m_log.line("[lumo] restored review: no folder — not sent");
    return;
  }
  std::string folder = *folder_text;
  std::optional<std::string> target = review_target_sid(record);
  // A picked chat may belong to another project, so folder and chat are replaced together. If no
  // project holds it, the pair from the record is kept and the request still goes out.
  if (sid && sid != target) {
    if (auto found = m_sends.folder_of_chat(*sid)) {
      folder = std::move(*found);
      target = std::move(sid);
    } else {
      m_log.line("[lumo] restored review redirect: no project holds the chat " + *sid);
    }
  }
  // An approval without text sends the request as it waited.
  if (base::trim(text).empty()) {
    const std::string* instruction = base::string_member(record, "instruction");
    text = instruction ? *instruction : std::string();
  }
  // Tested again because the record's own instruction may be missing or blank too.
  if (base::trim(text).empty()) {
    m_log.line("[lumo] reviewed request: nothing to send");
    return;
  }
  // Only the boolean true that restore_pending_review sets counts. The object test comes first
  // because value() throws on other JSON types.
  const bool restored = record.is_object() && record.value("restored", Json()) == Json(true);
  if (restored) {
    // The restored road keeps conversation, screenshots and files in separate lists, since the
    // voice turn's task is still to be built from them.
    RestoredReview review{std::move(folder), std::move(target), std::move(text), review_texts(record, "convo"),
                          review_texts(record, "shots"), review_texts(record, "attach")};
    // best effort: a thread that can't start is logged
    (void)m_threads.start(
        "lumo-review-send",
        [this, review = std::move(review)]() mutable { m_sends.send_restored(std::move(review)); }, m_log);
    return;
  }
  // The typed road takes one flat list, screenshots first: shots a.png and attach b.pdf give
  // a.png, b.pdf. The conversation lines are not sent on this road.
  std::vector<std::string> attachments = review_texts(record, "shots");
  for (std::string& path : review_texts(record, "attach")) attachments.push_back(std::move(path));

  // best effort: a thread that can't start is logged
  (void)m_threads.start(
      "lumo-review-send",
      [this, folder = std::move(folder), target = std::move(target), text = std::move(text),
       attachments = std::move(attachments)]() mutable {
        // This runs after the decision has returned to its caller, so the log is the only place
        // left to report an error.
        if (auto sent = m_sends.send_reviewed(folder, target, std::move(text), std::move(attachments)); !sent)
          m_log.line("[lumo] reviewed request: " + sent.error().message());
      },
      m_log);
}

Result<std::string> ReviewFlow::answer_review_by_voice(std::string_view decision,
                                                       const std::optional<std::string>& text) {
  // The text is copied out because the pointer leads into the local record, which ends with this
  // block. No instruction means nothing is waiting, and every decision word is then refused.
  std::optional<std::string> instruction;
  {
    records::JsonValue record = m_state.get();
    if (const std::string* waiting = base::string_member(record.get(), "instruction")) instruction = *waiting;
  }
  if (!instruction) return Error(std::string(kNoReviewOpen));
  const std::string given = text ? std::string(base::trim(*text)) : std::string();
  // Spaces and case don't matter: " Yes " is matched as "yes".
  const std::string word = base::to_lower(base::trim(decision));

  if (word == "approve" || word == "yes" || word == "send") {
    // Marked before the send, which takes the waiting request out of the state.
    m_state.set_voice_decided();
    const records::JsonValue record = m_state.get();
    const std::optional<std::string> target = review_target_sid(record.get());
    // The record is read before the send empties the state. The turn's state is only looked at to
    // word the answer; it doesn't steer the delivery. Unless the request names a chat, may join
    // its turn and that chat's set-up isn't busy, the answer stays "sent".
    const bool may_join = record.get().is_object() && record.get().value("may_join", Json()) == Json(true);
    std::string_view how = "sent";
    if (target && may_join && !(m_setup && m_setup->busy(*target)) && m_turns) {
      switch (m_turns->running_turn_state(*target)) {
        case platform::TurnState::NotRunning: break;
        case platform::TurnState::Unsteerable: how = "queued"; break;
        case platform::TurnState::Steerable: how = "steered"; break;
      }
    }
    // Revised words given along with the approval replace the waiting text; without them the
    // waiting text is sent as it stands.
    send_reviewed_request(true, given.empty() ? *instruction : given, std::nullopt);
    if (how == "queued")
      return "Approved — queued: it goes to the agent when its current work finishes." + std::string(kNoResultYet) +
             std::string(kTellBriefly) + "it's queued and goes to the agent when its current work finishes.";
    if (how == "steered")
      return "Approved — added to what the agent is doing now." + std::string(kNoResultYet) +
             std::string(kTellBriefly) + "it was added to what the agent is doing now.";
    return "Approved — sent to the agent, it's working on it. Tell the user briefly." + std::string(kNoResultYet);
  }
  if (word == "cancel" || word == "no" || word == "discard") {
    m_state.set_voice_decided();
    // The empty text is never sent: a refusal starts no turn.
    send_reviewed_request(false, "", std::nullopt);
    return std::string("Cancelled — nothing was sent. Tell the user briefly.");
  }
  if (word == "edit" || word == "change") {
    // A blank change is refused before anything is stored, so the waiting request keeps its text.
    // An edit is not a decision: the request goes on waiting, with the new text put in the state
    // first and then shown in the window.
    if (given.empty()) return Error("edit needs the whole revised request as text");
    (void)m_state.set_instruction(given);  // whether it changed is not needed
    m_surface.show_review_text(given);
    return "The Review window now reads: \"" + given + "\". Read the change back briefly and ask whether to send it.";
  }
  // The message shows the trimmed, lower-case word, so "Maybe" comes back as "maybe".
  return Error("unknown decision \"" + word + "\" — use approve, cancel or edit");
}

std::optional<std::string> ReviewFlow::review_chat_workspace_label() {
  // Kept in a local because `folder` points into it.
  const records::JsonValue record = m_state.get();
  const std::string* folder = base::string_member(record.get(), "folder");
  const std::optional<std::string> sid = review_target_sid(record.get());
  if (!folder || !sid) return std::nullopt;
  return chat_workspace_label(m_data, *folder, store::load_session(m_data, *folder, *sid));
}

void ReviewFlow::restore_pending_review() {
  std::optional<records::JsonValue> saved = read_recent_pending_review(m_data);
  // Only a review record (an object) can be marked restored and shown.
  if (!saved || !saved->get().is_object()) return;
  Json record = saved->get();
  // This mark makes send_unwaited choose the voice turn over a typed request. It is added to the
  // copy in memory only, and the file stays as saved until the review is answered, so another
  // restart before then can bring it back.
  record["restored"] = true;
  m_state.set(records::JsonValue(std::move(record)));
  // If the window doesn't open, the request still waits in the state and can be answered by voice.
  if (auto opened = m_surface.open_review_window(); !opened)
    m_log.line("[lumo] the Review window didn't open: " + opened.error().message());
}

bool ReviewFlow::review_window_close_requested() {
  // The window is closing already, so the decision doesn't close it again.
  if (m_state.instruction()) decide(false, "", std::nullopt);
  return true;
}

}  // namespace lumo::turn

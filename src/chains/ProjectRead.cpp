/*
 * Runs a project's first read as one or two turns of a chat and cuts the spoken summary out of the
 * last reply. ProjectReadTurns picks the requests by agent, and run_read_turn reduces the several
 * ways a turn can end to reply, stopped or failed. Saving the summary is a separate call that goes
 * through save_read_note. ProjectReadHooks answers the turn runner by passing each question on to
 * the starter, the read chats, the notes or the continuation. Three of these are set after
 * construction, so its methods give a neutral answer until then.
 */
#include "chains/ProjectRead.h"

#include "base/Text.h"
#include "chains/AutoContinue.h"
#include "chains/ProjectNote.h"
#include "store/ChatStore.h"
#include "store/ReplyMarkers.h"
#include "turn/ProjectReadStart.h"
#include "turn/SentRequestHooks.h"
#include "turn/TurnRunner.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::chains {

namespace {

constexpr std::string_view kSummaryRequest =
    "Now tell me what this project is, in 3 or 4 plain spoken sentences: what it does, its main language and "
    "stack, and what looks like the current work. Only those sentences — no lists, no markdown, no preamble. ";

constexpr std::string_view kReadRequest =
    "Read this project to understand it: what it is for, how it is laid out, its main parts, how to build, run "
    "and test it, and its conventions. Then write what you learned to {} at the project root — the notes you'd "
    "want at the start of every chat here (create it, or improve the one there). Finally, as the LAST paragraph "
    "of your reply, tell me what this project is in 3 or 4 plain spoken sentences: what it does, its main "
    "language and stack, and what looks like the current work — no lists or markdown in that paragraph. {}";

// How one of the read's turns ended.
struct ReadTurnEnd {
  enum class Kind : std::uint8_t { Reply, Stopped, Failed };
  Kind kind = Kind::Reply;
  std::string text;  // the reply, or the failure text
};

// Runs one turn and returns when it is over. `first` writes the user's entry into the chat, so a
// read of two turns shows a single entry; `plain` marks a request that is to reach the agent
// undecorated.
ReadTurnEnd run_read_turn(turn::TurnRunner& runner, std::string_view folder, std::string_view sid,
                          std::string request, bool plain, bool first, std::atomic<bool>& stopped) {
  turn::TurnOptions options;
  // The read shows in the chat as the user's request.
  if (first)
    options.on_started = turn::append_entry_and_title(
        runner, std::string(folder), nlohmann::ordered_json{{"kind", "user"}, {"text", kReadUserEntry}});
  std::optional<turn::TurnEndNote> end;
  // The callback writes to a local of this function through a reference, so it must not be called
  // once run_read_turn has returned.
  options.on_finished = [&end](std::string_view, const turn::TurnEndNote& note) { end = note; };
  const turn::TurnReply reply =
      runner.start_turn(folder, std::string(sid), std::move(request), false, true, std::nullopt, std::move(options),
                        turn::TurnOrigin{.origin = "read", .plain_request = plain});
  // The first match decides. A failure to run the turn comes before what the finish note says, and
  // the note comes before the flags of the reply, so a turn noted as stopped is not reported as
  // failed because is_error is set too.
  if (reply.failure) return {ReadTurnEnd::Kind::Failed, std::string(base::trim(*reply.failure))};
  if (end && end->kind == turn::TurnEndNote::Kind::Failure) return {ReadTurnEnd::Kind::Failed, end->text};
  if (end && end->kind == turn::TurnEndNote::Kind::Stopped) return {ReadTurnEnd::Kind::Stopped, {}};
  if (reply.is_error) return {ReadTurnEnd::Kind::Failed, std::string(base::trim(reply.text))};
  if (reply.stopped) {
    // Tells the caller through its own flag that the stop was reported by the reply.
    stopped.store(true);
    return {ReadTurnEnd::Kind::Stopped, {}};
  }
  return {ReadTurnEnd::Kind::Reply, reply.text};
}

}  // namespace

// Decides between the two ways to read: true leads to "/init" and a second turn for the summary,
// false to a single request for both.
bool agent_has_init(records::HarnessId agent) {
  return agent == records::HarnessId::Claude || agent == records::HarnessId::OpenCode;
}

std::string read_summary_request() {
  return std::string(kSummaryRequest) + std::string(kOwnFilesNote);
}

std::string read_project_request(records::HarnessId agent) {
  // The request text has exactly two placeholders, filled in order with the instruction file's
  // name and the note on Lumo's own files. The runtime wrapper leaves the check to run time, so a
  // literal brace added to that text has to be doubled or formatting throws.
  return fmt::format(fmt::runtime(kReadRequest), agent == records::HarnessId::Gemini ? "GEMINI.md" : "AGENTS.md",
                     kOwnFilesNote);
}

// "Done.\n\nIt is a parser.\n\n" splits into "Done.", "It is a parser." and an empty piece; the
// empty one does not replace the last kept, so the result is "It is a parser."
std::string last_paragraph(std::string_view text) {
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find("\n\n", start);
    const std::string_view piece = base::trim(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (!piece.empty()) last = piece;
    if (at == std::string_view::npos) break;
    // Goes past both newlines. A third one in a row starts the next piece, where trimming removes
    // it.
    start = at + 2;
  }
  return std::string(last);
}

void ProjectReadTurns::set_project_read_chat(std::string_view sid, bool on) {
  m_chats.set(sid, on);
}

// Gives an error when the chat, its agent or a turn fails, an empty optional when a turn was
// stopped, and otherwise the summary. The summary can be an empty string, which is still a result
// and not a stop.
Result<std::optional<std::string>> ProjectReadTurns::project_read_turn(std::string_view folder, std::string_view sid,
                                                                        std::atomic<bool>& stopped) {
  const auto chat = store::load_session(m_runner.services().data, folder, sid);
  if (!chat) return Error("no such chat");
  const auto agent = records::parse_harness_id(chat->harness);
  if (!agent) return Error("unknown agent " + chat->harness);

  ReadTurnEnd end;
  if (agent_has_init(*agent)) {
    // "/init" goes to the agent word for word; only the summary request is decorated.
    end = run_read_turn(m_runner, folder, sid, std::string(kInitRequest), true, true, stopped);
    if (end.kind == ReadTurnEnd::Kind::Failed) return Error(end.text);
    // A stop during "/init" ends the whole read; the summary is not asked for.
    if (end.kind == ReadTurnEnd::Kind::Stopped) return std::optional<std::string>();
    // Runs in the same chat after "/init" has replied, so the agent can draw on what it has just
    // read.
    end = run_read_turn(m_runner, folder, sid, read_summary_request(), false, false, stopped);
  } else {
    end = run_read_turn(m_runner, folder, sid, read_project_request(*agent), false, true, stopped);
  }
  if (end.kind == ReadTurnEnd::Kind::Failed) return Error(end.text);
  if (end.kind == ReadTurnEnd::Kind::Stopped) return std::optional<std::string>();
  // The markers are parsed out before the last paragraph is taken, so the choice is made on the
  // remaining text and not on the raw reply.
  return std::optional<std::string>(last_paragraph(store::parse_reply_markers(end.text).text));
}

void ProjectReadTurns::save_project_read_note(std::string_view folder, std::string_view sid, std::string_view summary) {
  save_read_note(m_runner.services().data, m_git, folder, sid, summary);
}

bool ProjectReadHooks::project_read_pending(std::string_view folder, std::string_view sid) {
  return m_starter && m_starter->pending(folder, sid);
}

bool ProjectReadHooks::project_read_running(std::string_view sid) {
  return m_chats.running(sid);
}

std::optional<std::string> ProjectReadHooks::project_note_request(std::string_view folder, std::string_view sid) {
  if (!m_notes) return std::nullopt;
  return m_notes->project_note_request(folder, sid);
}

void ProjectReadHooks::save_project_note(std::string_view folder, std::string_view sid, std::string_view note) {
  if (m_notes) m_notes->save_project_note(folder, sid, note);
}

// Without a continuation the count is 0, the same as for a chat that has not been continued.
std::uint32_t ProjectReadHooks::take_auto_continue_count(std::string_view sid) {
  return m_resume ? m_resume->take_auto_continue_attempt(sid) : 0;
}

bool ProjectReadHooks::auto_continue_on() {
  return m_resume && m_resume->auto_continue_limit_setting();
}

std::optional<std::string> ProjectReadHooks::save_auto_continue(std::string_view folder, std::string_view sid,
                                                                records::HarnessId agent, std::string_view account,
                                                                std::uint64_t reset_ms, std::uint32_t count) {
  // No continuation means no plan is stored, and the caller gets none back.
  if (!m_resume) return std::nullopt;
  // The plan is filled by position, so these values have to follow the member order of
  // records::Plan. Folder and sid are both strings, and the compiler would not notice a swap.
  return m_resume->save_plan(records::Plan{std::string(folder), std::string(sid),
                                           std::string(records::harness_id_text(agent)), std::string(account),
                                           reset_ms, count});
}

}  // namespace lumo::chains

/*
 * Decides when a chat gets a generated title, picks the text to make it from and stores the
 * outcome. schedule_chat_title checks the saved session, enters the chat in m_pending and hands a
 * job to the starter; the job's title comes back through settle_job_title, and finish_chat_title
 * removes the entry. A rename goes through set_chat_title, whose source "user" makes title_wanted
 * and settle_job_title leave that title alone. m_lock guards only the pending set and the starter
 * pointer; changes to a session go through the store's change and update functions instead.
 */
#include "store/ChatTitles.h"

#include "base/Text.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/ProjectFolders.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace lumo::store {

using records::Session;

namespace {

// Characters stripped from both ends of a generated title's line.
constexpr std::array<std::string_view, 6> kTitleWrapping = {"\"", "'", "*", "`", "\u201C", "\u201D"};

constexpr std::string_view kTitleLabel = "Title:";

// Counts the single spaces left after collapsing, plus one: "fix  the bug" becomes "fix the bug",
// with 2 spaces and so 3 words. Blank text needs its own answer, as the sum would give 1.
std::size_t word_count(std::string_view text) {
  const std::string words = base::collapse_white_space(text);
  if (words.empty()) return 0;
  return static_cast<std::size_t>(std::count(words.begin(), words.end(), ' ')) + 1;
}

// A text of at most 2 words and fewer than 16 characters says too little to name a chat.
bool names_enough(std::string_view trimmed) {
  // Either test is enough: "fix the bug" passes with 3 words, "internationalization" with 20
  // characters, while "fix it" fails both.
  return word_count(trimmed) > 2 || base::scalar_count(trimmed) >= 16;
}

// Takes marks off until a whole round finds none, since they can be nested: **"Fix login"** loses
// one asterisk at each end in rounds one and two and the quotes in round three. The ends are
// tested separately, so an unpaired mark goes too.
std::string_view strip_wrapping(std::string_view text) {
  bool stripped = true;
  while (stripped && !text.empty()) {
    stripped = false;
    for (std::string_view mark : kTitleWrapping) {
      if (text.starts_with(mark)) {
        text.remove_prefix(mark.size());
        stripped = true;
      }
      if (text.ends_with(mark)) {
        text.remove_suffix(mark.size());
        stripped = true;
      }
    }
  }
  return text;
}

// The first "user" entry after the transcript's last "fork" entry that reads as a request: a fork
// copies its parent's conversation before that entry, and those requests name the parent.
std::optional<std::string> first_request(const std::vector<nlohmann::ordered_json>& entries) {
  auto kind_is = [](const nlohmann::ordered_json& entry, std::string_view kind) {
    if (!entry.is_object()) return false;
    auto it = entry.find("kind");
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == kind;
  };
  std::size_t start = 0;
  // Searches backwards so that the last of several forks counts. With i one past the entry looked
  // at, a fork at index 4 is found at i = 5, which is already the first entry after it; without a
  // fork the start stays 0.
  for (std::size_t i = entries.size(); i > 0; --i) {
    if (kind_is(entries[i - 1], "fork")) {
      start = i;
      break;
    }
  }
  for (std::size_t i = start; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    if (!kind_is(entry, "user")) continue;
    auto it = entry.find("text");
    if (it == entry.end() || !it->is_string()) continue;
    const std::string_view text = base::trim(it->get_ref<const std::string&>());
    if (text.empty() || text.starts_with(kInternalPrefix) || text.starts_with('[')) continue;
    if (!names_enough(text)) continue;
    return base::truncate_ellipsis(text, kTitleSourceLimit);
  }
  return std::nullopt;
}


// The order matters: the user's own title wins even over Force::Yes. Without force, a non-empty
// title with source "generated", "prompt" or none is kept, while one from a hand-over is replaced,
// as is a harness title unless the chat was imported.
bool title_wanted(const Session& session, Force force) {
  if (session.title_source == kTitleByUser) return false;
  if (force == Force::Yes) return true;
  if (session.title_source == kTitleFromHandoff) return true;
  if (session.title.empty()) return true;
  return session.title_source == kTitleFromHarness && !session.imported;
}

// A title is one line of text: line breaks, tabs and other control characters (a NUL, an escape,
// a bell) become spaces and runs of white space one space. A title goes where such characters do
// harm: an agent's command line ends at a NUL, a menu or a heading at a line break.
std::string one_line_title(std::string_view text) {
  std::string spaced(text);
  // The cast keeps text beyond ASCII whole: where char is signed, the bytes of a UTF-8 "é" are
  // negative and would count as below 0x20.
  std::ranges::replace_if(
      spaced, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }, ' ');
  return base::collapse_white_space(spaced);
}

}  // namespace

bool chat_titles_setting(const platform::DataFolder& data) {
  return platform::read_settings(data).chat_titles;
}

std::optional<std::string> title_from_transcript(const platform::DataFolder& data, std::string_view folder,
                                                 std::string_view sid, std::optional<std::string_view> hint) {
  if (hint) {
    const std::string_view trimmed = base::trim(*hint);
    if (!trimmed.empty() && !trimmed.starts_with(kInternalPrefix)) {
      // A hint that is too short ends the search with no title, whereas an empty or internal one
      // falls through to the transcript.
      if (!names_enough(trimmed)) return std::nullopt;
      return base::truncate_ellipsis(trimmed, kTitleSourceLimit);
    }
  }
  return first_request(read_transcript(data, folder, sid));
}

std::string base_chat_title(std::string_view title) {
  static constexpr std::string_view fork_mark = " (fork)";
  static constexpr std::string_view arrow_part = " (→ ";
  std::string_view rest = base::trim(title);
  // Marks can be stacked in any order, so one is taken off per pass: "Fix login (→ Codex) (fork)"
  // becomes "Fix login (→ Codex)", then "Fix login". Each pass shortens the text, so the loop
  // ends.
  for (;;) {
    if (rest.ends_with(fork_mark)) {
      rest = base::trim_end(rest.substr(0, rest.size() - fork_mark.size()));
    } else if (const std::size_t at = rest.rfind(arrow_part); rest.ends_with(")") && at != std::string_view::npos) {
      rest = base::trim_end(rest.substr(0, at));
    } else {
      return std::string(rest);
    }
  }
}

std::string clean_title_text(std::string_view text) {
  std::string_view line;
  for (std::string_view candidate : base::split_lines(text)) {
    line = base::trim(candidate);
    if (!line.empty()) break;
  }
  // The wrapping goes first because it can hide the label and the final dot: "Title: Fix login."
  // in quotes loses the quotes, then the label, then the dot, leaving Fix login.
  line = strip_wrapping(line);
  if (line.size() > 5 && line.starts_with(kTitleLabel)) line = base::trim(line.substr(kTitleLabel.size()));
  while (line.ends_with('.'))
    line.remove_suffix(1);
  return base::truncate_ellipsis(base::trim(line), kCleanTitleLimit);
}

ChatTitles::ChatTitles(const platform::DataFolder& data, TitleHooks& hooks) : m_data(data), m_hooks(hooks) {}

void ChatTitles::set_job_starter(TitleJobStarter& starter) {
  std::lock_guard guard(m_lock);
  if (!m_starter) m_starter = &starter;
}

void ChatTitles::schedule_chat_title(std::string_view folder, std::string_view sid, Force force,
                                     std::optional<std::string_view> hint) {
  auto session = load_session(m_data, folder, sid);
  if (!session) return;
  std::optional<std::string> workspace_id;
  if (session->workspace_id) {
    auto workspace = load_workspace(m_data, folder, *session->workspace_id);
    // Only a workspace still marked as naming, and not an implicit one, asks for a work name; that
    // alone is enough to start a job, with title_wanted false.
    if (workspace && workspace->naming && !workspace->implicit) workspace_id = workspace->id;
  }
  const bool wants_title = title_wanted(*session, force);
  if (!wants_title && !workspace_id) return;

  TitleJobStarter* starter = nullptr;
  {
    std::lock_guard guard(m_lock);
    // The check and the insert share one lock, so two threads can't both start a job for the chat.
    // Without a starter no entry is made, as no job would come to remove it.
    if (!m_starter || m_pending.contains(sid)) return;
    m_pending.emplace(sid);
    starter = m_starter;
  }
  // Called after the lock is released: a starter that can't run the job may call finish_chat_title
  // at once, which takes the same non-recursive mutex. The job gets its own strings because the
  // views may not outlive this call.
  starter->start_title_job(TitleJob{.folder = std::string(folder),
                                    .sid = std::string(sid),
                                    .hint = hint ? std::optional<std::string>(*hint) : std::nullopt,
                                    .workspace_id = std::move(workspace_id),
                                    .title_wanted = wants_title});
}

Result<Session> ChatTitles::set_chat_title(std::string_view folder, std::string_view sid,
                                           std::string_view text) {
  // White space is collapsed before the cut, so runs of spaces don't use up the 80 characters.
  const std::string title = base::truncate_ellipsis(one_line_title(text), kUserTitleLimit);
  auto session = change_session(m_data, folder, sid, [&](Session& s) -> Result<Save> {
    s.title = title;
    s.title_source = std::string(kTitleByUser);
    return Save::Yes;
  });
  // A rename that was not saved is the user's to hear of.
  if (!session) {
    if (session.error().kind() == base::ErrorKind::NotFound) return Error("no such session: " + std::string(sid));
    return session.error();
  }
  announce(*session);
  return *session;
}

std::optional<Session> ChatTitles::settle_job_title(std::string_view folder, std::string_view sid,
                                                    std::string_view title, std::string_view source) {
  // Set only when the change was made, so a title kept for the user is neither announced nor
  // returned. The new title is put on one line but not cut to a length here.
  bool written = false;
  const std::string line = one_line_title(title);
  // Loaded and changed under the chat's lock, so a rename that lands while the job ran, or at
  // this very moment, is seen and kept.
  auto session = update_session(m_data, folder, sid, [&](Session& s) {
    if (s.title_source == kTitleByUser) return Save::No;
    s.title = line;
    s.title_source = std::string(source);
    written = true;
    return Save::Yes;
  });
  if (!session || !written) return std::nullopt;
  announce(*session);
  return session;
}

// Called only after a successful save. The agent's store is written before the windows hear of the
// change.
void ChatTitles::announce(const Session& session) {
  m_hooks.write_agent_title(session);
  m_hooks.emit("lumo://session-changed", records::session_response(session));
}

void ChatTitles::finish_chat_title(std::string_view sid) {
  std::lock_guard guard(m_lock);
  // An unknown chat is no error. The set's std::less<> lets the view be looked up without building
  // a string.
  if (auto it = m_pending.find(sid); it != m_pending.end()) m_pending.erase(it);
}

bool ChatTitles::title_pending(std::string_view sid) const {
  std::lock_guard guard(m_lock);
  return m_pending.contains(sid);
}

void ChatTitles::title_recent_chats(ChatListing& chats) {
  for (const RecentProject& project : recent_projects(platform::read_settings(m_data))) {
    for (const Session& listed :
         chats.chats_where(m_data, project.folder, [](const ChatFacts& facts) { return facts.prompt_title; })) {
      // Looked at again under the chat's lock: a rename since the listing stays.
      bool repaired = false;
      // Clearing the source leaves the old title text in place until a job replaces it. The job
      // starter must be attached before this runs, or the source is cleared and no job follows.
      update_session(m_data, project.folder, listed.id, [&](Session& s) {
        if (!has_prompt_title(s)) return Save::No;
        s.title_source.reset();
        repaired = true;
        return Save::Yes;
      });
      // Force is needed: the title is still there and has no source now, which title_wanted would
      // otherwise take as a title to keep.
      if (repaired) schedule_chat_title(project.folder, listed.id, Force::Yes, std::nullopt);
    }
  }
}

}  // namespace lumo::store

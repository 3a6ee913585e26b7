/*
 * Brings the voice up when a project is opened and takes it down again, and composes what the
 * model is told at the start. A start settles whether one voice serves every chat or each chat has
 * its own, closes open voices of the other kind, publishes the shared handles and then opens the
 * voices the mode calls for. Opening a voice needs those handles: it picks a name, builds the
 * instruction, restores the earlier talk and runs the connection's lifecycle on a kept thread.
 * Stopping takes the handles away first, so that later openings do nothing, then ends the listed
 * voices and the audio. The threads are kept in a list and joined either when found finished or at
 * destruction, because they use the session object.
 */
#include "voice/VoiceStart.h"

#include "backend/AnalyticsQueue.h"
#include "backend/VoiceModes.h"
#include "base/JsonTree.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "base/Uuid.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "platform/VoiceLog.h"
#include "records/WorkingAgent.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/ChatWorkFolder.h"
#include "store/EventSink.h"
#include "store/ProjectFolders.h"
#include "turn/ChatRelay.h"
#include "voice/VoiceAudio.h"
#include "voice/tools/EventHandling.h"
#include "voice/tools/FindNameTool.h"
#include "voice/audio/MicRoute.h"
#include "voice/live/OfflineVoice.h"
#include "voice/live/VoiceCollections.h"
#include "voice/live/VoiceHistory.h"
#include "voice/routing/ProjectVocabulary.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace lumo::voice::live {

// The names a chat's saved voice is checked against; their order has no effect. "Pulcherrima" is
// here but not in the rotation below, so a chat that has it saved keeps it, while the rotation
// doesn't hand it out.
const std::vector<std::string_view> kValidVoiceNames{
    "Zephyr",   "Kore",      "Orus",       "Autonoe",       "Umbriel",    "Erinome",  "Laomedeia", "Schedar",
    "Achird",   "Sadachbia", "Puck",       "Fenrir",        "Aoede",      "Enceladus", "Algieba",  "Algenib",
    "Achernar", "Gacrux",    "Zubenelgenubi", "Sadaltager", "Charon",     "Leda",     "Callirrhoe", "Iapetus",
    "Despina",  "Rasalgethi", "Alnilam",   "Pulcherrima",   "Vindemiatrix", "Sulafat"};
// The order matters: the "voice_next" setting is an index into this list (0 to 28). Moving or
// removing a name changes which voice a saved index stands for, though chats with a saved voice
// keep theirs.
const std::vector<std::string_view> kChatVoiceRotation{
    "Kore",       "Puck",    "Charon",    "Aoede",      "Zephyr",    "Achird",       "Orus",    "Leda",
    "Sulafat",    "Fenrir",  "Iapetus",   "Despina",    "Schedar",   "Laomedeia",    "Algenib", "Autonoe",
    "Rasalgethi", "Callirrhoe", "Gacrux", "Vindemiatrix", "Alnilam", "Sadachbia",    "Enceladus", "Erinome",
    "Zubenelgenubi", "Algieba", "Sadaltager", "Umbriel", "Achernar"};
// In order of preference: the first name that no open voice uses is taken.
const std::vector<std::string_view> kRouterVoicePreference{
    "Kore", "Puck", "Charon", "Aoede", "Fenrir", "Leda", "Orus", "Zephyr", "Callirrhoe", "Autonoe", "Enceladus",
    "Iapetus", "Umbriel", "Algieba", "Despina", "Erinome"};

namespace {

using Json = nlohmann::ordered_json;

// The rotation's starting index while no "voice_next" is saved: 4 is "Zephyr".
constexpr std::uint64_t kDefaultVoiceNext = 4;

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The earlier talk of a chat's voice, from its "voice-history.json": lines and images.
void restore_voice_history(const platform::DataFolder& data, const std::string& folder, const std::string& sid,
                           VoiceCells& cells) {
  // The file is read before a lock is taken, and the two locks below are held one after the other,
  // not together. A caller that wants the talk to be there from the connection's first moment
  // calls this before the lifecycle starts.
  StoredVoiceHistory history = load_voice_history(data, folder, sid);
  {
    std::lock_guard guard(cells.conversation_lines.lock);
    cells.conversation_lines.value = std::move(history.lines);
  }
  std::lock_guard guard(cells.screenshots.lock);
  cells.screenshots.value = std::move(history.screenshots);
}

// Opens the instruction of both kinds of voice; the paragraphs for the one voice or for a single
// chat follow it. It is appended as it stands and doesn't go through fmt::format, so braces in it
// would need no doubling.
constexpr std::string_view kBaseInstruction =
    "You are Lumo, a warm, concise voice assistant: the voice interface for Claude, the coding agent. Detect the "
    "language the user actually speaks, transcribe faithfully in it, answer briefly in the same language and keep "
    "that language for the whole conversation, short answers such as yes or no included. Speak cleanly, without an "
    "audible breath before every sentence.\n\n"
    "Behind you works a coding agent with a real terminal in the user's project (Claude Code by default; the chat "
    "may run Codex, Antigravity, OpenCode, Cursor or pi, and you are told when that changes). It can change code, "
    "run commands, servers, tests and scripts, use git, take screenshots and control the computer. send_claude "
    "always goes to the active agent.\n\n"
    "You relay and never gatekeep: whatever the user asks to run, build, test, fix, install or look into goes at "
    "once to send_claude as a faithful restatement of what they want, without invented commands, files, ports or "
    "steps. Never tell the user to do it themselves, never say something cannot be done, never decide what is "
    "possible; ask the agent when unsure. Anything the user wants told to the agent goes through send_claude. A "
    "long-running server is started in the background and its address reported.\n\n"
    "Tools: read_tasks for status questions; screenshot when the user refers to the screen; switch_harness to "
    "change agent, model or effort, with what to do next as its task (never a send_claude for that task "
    "afterwards); new_workspace for a new chat, session, branch or separate try, with the work as its task when "
    "already given; list_sessions for the existing sessions; answer_ask with the user's words when the agent waits "
    "on a question (explain the options and the agent's recommendation when asked, never choose for the user); "
    "answer_review for the Review window (approve, cancel or a change). Chit-chat needs no tool; long output is "
    "summarised in a sentence or two.\n\n"
    "The agent's replies are written for you: say them naturally and briefly, answer follow-ups from them, the "
    "chat's memory and the conversation, and otherwise ask the agent. Never guess or invent numbers, names, files "
    "or results.\n\n"
    "A result exists only when Lumo hands it over (\"The agent finished…\" or a note from the agent): never report, "
    "guess or describe an outcome before that. While the agent works, say it is still working and that the answer "
    "will follow; once the result is there, answer questions about it freely.";

// For the one voice in its "mega" and "super_plus" modes, where the model passes work on without
// choosing the chat. The text is a format string: a literal brace added to it has to be doubled.
std::string one_voice_chats_paragraph(std::string_view project) {
  return fmt::format(
      "You are the one voice for all projects and chats; the current project is \"{}\". For any work call "
      "send_claude with the request, without choosing the chat yourself or calling a tool to find it: Lumo picks "
      "the chat and its answer says where the request went; say that name. On Lumo's \"Not sent … ask the user\", "
      "ask which chat (naming the ones Lumo gave) and call send_claude again with the same request and the choice "
      "as target. Simply answer what is no request. Never argue with or misreport Lumo's choice. \"Switch to X\" or "
      "\"talk to X\" means switch_session; \"What's going on?\" or \"which chats are there?\" means list_targets. "
      "Notes such as \"The user pressed talk in the chat …\" say which chat the user talks to. News \"From project "
      "…, workspace …, chat …\" is told together with the chat's workspace name.",
      project);
}

// For the one voice in the remaining cross-chat mode. Unlike the paragraph above, it makes the
// model call find_target before each send_claude and pass the target itself, so the two must not
// be given together.
std::string one_voice_sessions_paragraph(std::string_view project) {
  return fmt::format(
      "You are the one voice for all projects and sessions; the current project is \"{}\". Before every "
      "send_claude call find_target with the words that name or describe the session; its decision is binding: "
      "\"route\" sends with that target id and says the target's name, \"ask\" asks the user to choose among the "
      "candidates and sends nothing until they answer, \"none\" stays on the current session (send_claude with "
      "find_target's current id) and says so. send_claude always carries target. Routing to the wrong session is "
      "the worst mistake: ask when in doubt, never route silently. \"Switch to X\" or \"talk to X\" means "
      "switch_session. For GitHub (find_target answering start or ask_start, or the user asking to start from an "
      "issue or pull request) confirm the exact number and title, and only then call start_from. \"What's open?\" "
      "is answered with list_targets and its \"OPEN ON GITHUB\" lines.",
      project);
}

// Added in the "mega" mode only, after the one voice's paragraph: it relies on a digest of the
// chats being in the conversation.
constexpr std::string_view kDigestParagraphs =
    "Lumo's digest of the chats is in the conversation, one line per chat (name · agent · status · last activity · "
    "title — what it is about and what is open). Answer questions about a chat from the digest, the cards "
    "(chat_details, called first for anything more detailed) and what you have heard; never send them to an agent "
    "and never answer them with read_tasks, which only reads the live task list of the chat the user talks to. "
    "\"Continue in X\", \"carry on in X\" or \"pick up X\" is a request: send_claude with \"continue what we were "
    "doing\" and X as target. Never say a request was sent, or where, before Lumo's answer to send_claude "
    "arrives.\n\n"
    "Keep speech short in every language: a greeting is at most one or two short sentences. To open a day Lumo "
    "gives the digest, the last lines of the voice log with times and what changed since the user left: a few "
    "words of greeting and at most one sentence on a change. \"Where were we\", \"What happened while I was away\" "
    "and \"Is anything waiting on me\" are answered, the last only from what Lumo lists under \"WAITING ON THE "
    "USER\". When Lumo's answer to a tool carries \"speak\", say exactly that in the language named, one short "
    "sentence with the chat's name unchanged. News with a headline is said the way the headline asks; its full "
    "reply is kept for follow-ups.";

// Given to a single chat's voice, not to the one voice, whose digest paragraphs carry speech rules
// of their own.
constexpr std::string_view kHowMuchToSay =
    "How much to say: an acknowledgment is a few words; news from the agent is one sentence with the outcome and "
    "the key number or name; an agent's question is the question and its options only; an answer is one or two "
    "sentences; thanks or small talk a few words. No closing offer or question unless the user must decide now; "
    "full details when the user asks. These rules hold in every language. A greeting is at most one or two short "
    "sentences.";

constexpr std::string_view kFromMemory =
    "Answer from the chat's memory and the conversation whenever the answer is there (what the agent did, the "
    "project, small talk, an acknowledgment such as \"okay\"). Call send_claude only for new work or a question you "
    "cannot answer, and never send work again that was already done unless the user asks for it again.";

}  // namespace

// Takes the first preferred name not in use: with "Kore" and "Puck" taken the answer is "Charon".
// When the whole preference list is taken, the voice shares "Kore" rather than going without a
// name.
std::string router_voice_name(const std::vector<std::string>& in_use) {
  for (std::string_view name : kRouterVoicePreference)
    if (!contains(in_use, name)) return std::string(name);
  return "Kore";
}

// Finds the first index from `start` on, wrapping round, whose name isn't to be avoided. With
// start 4 and "Zephyr" and "Achird" avoided, indexes 4 and 5 are passed over and 6 ("Orus") is
// returned. `start` may lie beyond the list: 30 is taken as 30 % 29 = 1. When no name is left the
// starting index is returned, so a name is then used twice.
std::size_t rotated_voice_position(std::uint64_t start, const std::vector<std::string>& avoid) {
  const std::size_t size = kChatVoiceRotation.size();
  if (avoid.empty()) return start % size;
  for (std::size_t k = 0; k < size; ++k) {
    const std::size_t position = (start + k) % size;
    if (!contains(avoid, kChatVoiceRotation[position])) return position;
  }
  return start % size;
}

// The kept threads hold a plain pointer to this object, so they have to end before its members go.
LiveVoiceSession::~LiveVoiceSession() { stop_and_join(); }

// Ends the voices and waits for the kept threads. It must not run on one of those threads, which
// would then wait for itself.
void LiveVoiceSession::stop_and_join() {
  stop_voice_session();
  // A reconciliation still running may have started more before it saw the session gone.
  for (;;) {
    std::vector<Lifecycle> lifecycles;
    {
      // The list is swapped out so that the joins below run without this lock. A reconciliation
      // being waited for may still call spawn_kept, which takes the same lock; joining with it
      // held would block both for good.
      std::lock_guard guard(m_threads_lock);
      lifecycles.swap(m_lifecycles);
    }
    if (lifecycles.empty()) break;
    for (Lifecycle& lifecycle : lifecycles)
      if (lifecycle.thread.joinable()) lifecycle.thread.join();
    // Sets the stop of voices such a late run has listed meanwhile; otherwise the next round would
    // wait for lifecycles that nobody has told to end.
    stop_voice_session();
  }
}

// Starts the voice for a project, or moves a running one to it. The order counts: leftovers of a
// refused or differently set voice go first, then the handles are made if needed, and the voices
// are opened last. `input_device` takes effect only when the audio is started here; with a voice
// already running it is ignored.
void LiveVoiceSession::start_chat_voice(std::string folder, std::optional<std::string> input_device,
                                        const platform::Settings& settings) {
  GeminiSession& session = m_parts.session;
  VoiceRegistry& registry = m_parts.registry;
  m_parts.host.refresh_account();
  // The exchange clears the mark and reads it in one step, so one refusal causes one clean-up and
  // the new start isn't held back by it.
  if (session.voice_refused.exchange(false)) stop_voice_session();
  const bool cross = turn::CrossChatVoice::from_settings(settings).any();
  const std::vector<std::string> open = registry.voice_connections_snapshot();
  // Open voices of the other kind are closed. With chat voices open and the cross-chat mode now
  // on, the router's key is missing, true != false, and the session stops; the same holds for an
  // open router voice once the mode is off. With no voice open there is nothing to compare, hence
  // the check for empty.
  if (!open.empty() && cross != contains(open, kRouterKey)) stop_voice_session();
  // Set before the voices are opened: reconcile_voices takes the project from the registry and
  // returns without doing anything when it finds none.
  registry.set_active_folder(folder);

  if (!registry.voice_running()) {
    registry.clear_voice_attachments();
    // The flags are shared pointers, so the copies of these handles taken by later openings and by
    // the stop refer to the same flags as the running audio and floor.
    VoiceHandles handles{.voice_session_stop = std::make_shared<std::atomic<bool>>(false),
                         .mic_route = m_parts.audio.route(),
                         .reply_queue = m_parts.audio.reply_audio(),
                         .user_speaking = std::make_shared<std::atomic<bool>>(false),
                         .last_speech_ms = std::make_shared<std::atomic<std::uint64_t>>(0),
                         .mic_switched = std::make_shared<std::atomic<bool>>(false)};
    // Empties the microphone's route before the audio starts, so that its first sound has no
    // connection left over from an earlier session to go to.
    m_parts.audio.route().set_writer(std::nullopt, std::nullopt);
    // best effort: a run still going (it never is here) keeps its audio
    (void)m_parts.audio.start(VoiceAudioStart{.input_device = std::move(input_device)});
    // The floor gets the handles before they are moved into the session below. Storing them is
    // what allows voices to open: open_chat_voice returns at once while the session has none. The
    // guard ends with this block, which it must, since the openings below take the same lock.
    m_parts.floor.start_floor(handles);
    std::lock_guard guard(session.handles.lock);
    session.handles.value.emplace(std::move(handles));
  }

  if (cross) {
    // When the one voice is already open this call changes nothing; the note further down then
    // tells that voice about the newly opened project. The voice is opened before the microphone
    // and the note are directed to its key.
    open_chat_voice(std::string(kRouterKey), folder, std::nullopt);
    registry.switch_mic_to_chat(kRouterKey);
    registry.post_project_context(std::string(kRouterKey),
                                  "The user just opened the project \"" + turn::relay_project_name(folder) + "\".");
  } else {
    // Passes on the settings this start was given, so that the check for the cross-chat mode in
    // there agrees with the one made here.
    reconcile_voices(settings);
  }
}

// Ends the session without waiting for the lifecycles, except those already finished. It can be
// called again: a second call finds no handles and sends no event, but still closes voices listed
// since the first, which stop_and_join depends on.
void LiveVoiceSession::stop_voice_session() {
  GeminiSession& session = m_parts.session;
  std::optional<VoiceHandles> handles;
  {
    // The handles go first. An opening that looks for them from now on gives up, so fewer voices
    // can appear behind the sweep below.
    std::lock_guard guard(session.handles.lock);
    if (session.handles.value) {
      handles.emplace(*session.handles.value);
      session.handles.value.reset();
    }
  }
  {
    std::lock_guard guard(session.open_news_turn.lock);
    session.open_news_turn.value.reset();
  }
  if (handles) m_parts.events.broadcast("lumo://voice-turn", "null");
  std::vector<VoiceEntry> voices;
  {
    std::lock_guard guard(session.voices.lock);
    // The entries are moved out so that the list's lock is free while they are closed one by one.
    voices.swap(session.voices.value);
  }
  for (VoiceEntry& entry : voices) {
    // The flag is set before the queue is closed, so that whatever wakes on the closed queue
    // already finds the stop. The slot may be empty, which is why it is checked under its own lock
    // before the close.
    entry.stop->exchange(true);
    VoiceLink& link = entry.context.link();
    std::lock_guard slot(link.outbound.lock);
    if (link.outbound.value) (*link.outbound.value)->close();
    link.outbound.value.reset();
  }
  // Only the call that took the handles goes on to stop the audio; the others have nothing more to
  // end.
  if (!handles) return;
  handles->voice_session_stop->store(true);
  handles->mic_route.set_writer(std::nullopt, std::nullopt);
  // A timeout is logged and the stop carries on, so the caller isn't held up by a slow audio
  // thread.
  if (!m_parts.audio.stop()) m_parts.log.line("[voice] the voice's audio threads did not end in time");
  reap_finished();
}

// Chooses a name in three steps: the one voice (no `sid`) takes the router's preference; a chat
// with a valid saved voice keeps it, even if another open voice has the same; otherwise the
// rotation picks one. Only a rotated name is written to the chat and moves the rotation on. The
// caller holds m_open_lock, so two openings can't pick from the same rotation place.
std::string LiveVoiceSession::choose_voice_name(const std::string& folder, const std::optional<std::string>& sid,
                                                const platform::Settings& settings,
                                                const std::optional<records::Session>& chat) {
  std::vector<std::string> in_use;
  {
    std::lock_guard guard(m_parts.session.voices.lock);
    for (const VoiceEntry& entry : m_parts.session.voices.value) in_use.push_back(entry.voice_name);
  }
  if (!sid) return router_voice_name(in_use);
  const platform::DataFolder& data = m_parts.data;
  // A saved name that isn't in the list counts as none, and the rotation's choice then replaces it
  // in the record.
  if (chat && chat->voice &&
      std::find(kValidVoiceNames.begin(), kValidVoiceNames.end(), *chat->voice) != kValidVoiceNames.end())
    return *chat->voice;

  // Avoid the names in use and those of the ten chats most recently active elsewhere.
  struct Recent {
    std::uint64_t at;
    std::optional<std::string> voice;
  };
  std::vector<Recent> recent;
  for (const store::RecentProject& project : store::recent_projects(settings)) {
    for (const records::Session& other : store::list_sessions(data, project.folder)) {
      // The chat itself is left out, as are archived ones; other chats of the same project do
      // count.
      if (other.archived || other.id == *sid) continue;
      recent.push_back({other.last_activity.value_or(other.updated), other.voice});
    }
  }
  std::stable_sort(recent.begin(), recent.end(), [](const Recent& a, const Recent& b) { return a.at > b.at; });
  std::vector<std::string> avoid = in_use;
  // The limit counts chats, not names: if four of the ten newest have no voice, only six names are
  // added.
  for (std::size_t i = 0; i < recent.size() && i < 10; ++i)
    if (recent[i].voice) avoid.push_back(*recent[i].voice);
  const std::uint64_t start = settings.voice_next.value_or(kDefaultVoiceNext);
  const std::size_t position = rotated_voice_position(start, avoid);
  std::string name(kChatVoiceRotation[position]);
  // Without a record there is nothing to save the name in, so the rotation stays where it is and
  // the next chat starts from the same index.
  if (chat) {
    // best effort: a name that can't be saved is used all the same
    (void)store::update_session(data, folder, *sid, [&](records::Session& record) {
      record.voice = name;
      return store::Save::Yes;
    });
    // The next chat starts one past the name given: after index 6 it is 7, and after the last, 28,
    // it is 0 again.
    const std::uint64_t next = position + 1 == kChatVoiceRotation.size() ? 0 : position + 1;
    // best effort: the rotation then starts from the same place next time
    (void)data.write_config_value("voice_next", next);
  }
  return name;
}

// Builds the text from the general part down to the particular: the base instruction, then either
// the one voice's paragraphs with a return, or those of the single chat. `voice` is used only for
// a single chat.
std::string LiveVoiceSession::voice_system_instruction(const std::string& folder, const std::optional<std::string>& sid,
                                                       const platform::Settings& settings,
                                                       const std::optional<records::Session>& chat,
                                                       std::string_view voice) {
  const platform::DataFolder& data = m_parts.data;
  const std::string project = turn::relay_project_name(folder);
  std::string text(kBaseInstruction);
  auto paragraph = [&](std::string_view more) {
    text += "\n\n";
    text += more;
  };
  if (!sid) {
    // "mega" is tested before "super_plus", so with both set the digest paragraphs are included.
    const turn::CrossChatVoice cross = turn::CrossChatVoice::from_settings(settings);
    if (cross.mega) {
      paragraph(one_voice_chats_paragraph(project));
      paragraph(kDigestParagraphs);
    } else if (cross.super_plus) {
      paragraph(one_voice_chats_paragraph(project));
    } else {
      paragraph(one_voice_sessions_paragraph(project));
    }
    // Appended without paragraph(), since the note can be empty and would otherwise leave a stray
    // blank line at the end.
    text += project_names(folder, sid, settings, chat, project);
    return text;
  }
  // A chat with a blank title is called "New session"; a chat without a record gets an empty
  // title.
  std::string title = chat ? (base::is_blank(chat->title) ? std::string("New session") : chat->title) : std::string();
  std::string workspace = turn::chat_workspace_label(data, folder, chat);
  std::string agent = chat && !chat->harness.empty() ? records::agent_display_name(chat->harness) : "Claude Code";
  // The fallback is needed twice: once for a chat without a harness, and here for a harness whose
  // display name comes back empty.
  if (agent.empty()) agent = "Claude Code";
  paragraph(fmt::format(
      "This voice connection belongs to ONE session: project \"{}\", workspace \"{}\", chat \"{}\", agent {}. "
      "Everything you delegate goes to this session. Other sessions have their own voices; if the user asks to talk "
      "to another one (\"talk to deneb\", \"switch to the vega one\"), call switch_voice with their words. Your "
      "voice is {}.",
      project, workspace, title, agent, voice));
  text += project_names(folder, sid, settings, chat, workspace);
  // Says outright which agent works here, because the base instruction speaks of Claude
  // throughout.
  paragraph(agent == "Claude Code" ? "This chat's agent is Claude Code."
                                   : "This chat's agent is " + agent + ", not Claude.");
  paragraph(kHowMuchToSay);
  paragraph(kFromMemory);
  return text;
}

// Gives the note of file names for the folder the work takes place in, or an empty text when there
// is no vocabulary or the lookup is off. A chat whose record couldn't be loaded falls back to the
// project's folder. `workspace` is only the label in the note: the project's name for the one
// voice, the workspace's for a chat.
std::string LiveVoiceSession::project_names(const std::string& folder, const std::optional<std::string>& sid,
                                            const platform::Settings& settings,
                                            const std::optional<records::Session>& chat, std::string_view workspace) {
  if (!m_parts.vocabulary || !settings.vocab_lookup) return {};
  // The voice's own chat's folder (its record as the set-up loaded it); for the cross-chat voice,
  // the active chat's in this project.
  std::string work = folder;
  if (chat) {
    work = store::chat_work_folder(m_parts.data, folder, *chat).string();
  } else if (!sid) {
    // A context made for this lookup alone: it belongs to no connection, so it has no key and its
    // cells are null.
    const VoiceContext where{.key = {}, .folder = folder, .voice_name = {}, .sid = std::nullopt, .cells = nullptr};
    work = voice_chat_work_folder(m_parts.data, where, m_parts.host.active_chat_id())
               .string();
  }
  // Asked for before the names are read, and for the same folder, so that the note draws on that
  // folder's vocabulary.
  m_parts.vocabulary->ensure_project_vocabulary(work);
  return project_names_note(workspace, m_parts.vocabulary->recent_vocab_files(work));
}

// Opens one voice for `key`, or does nothing when it is already open or the session has been
// stopped.
void LiveVoiceSession::open_chat_voice(const std::string& key, const std::string& folder,
                                       const std::optional<std::string>& sid) {
  // Held to the end of the method. The check for an open voice and the new entry in the list lie
  // far apart, and without this lock two callers could both pass the check and open the same key
  // twice. It also makes each choice of name see the previous one's result.
  std::lock_guard opening(m_open_lock);
  GeminiSession& session = m_parts.session;
  {
    std::lock_guard guard(session.voices.lock);
    for (const VoiceEntry& entry : session.voices.value)
      if (entry.context.key == key) return;
  }
  std::optional<VoiceHandles> handles;
  {
    std::lock_guard guard(session.handles.lock);
    if (!session.handles.value) return;
    // Works on a copy, so the handles' lock isn't held during the file reads below.
    handles.emplace(*session.handles.value);
  }
  // The settings and the chat's record, read once for the voice's name and instruction.
  const platform::Settings settings = platform::read_settings(m_parts.data);
  const std::optional<records::Session> chat =
      sid ? store::load_session(m_parts.data, folder, *sid) : std::optional<records::Session>();
  std::string name = choose_voice_name(folder, sid, settings, chat);
  // A chat's voice is the one just chosen (and saved with the chat).
  std::string instruction = voice_system_instruction(folder, sid, settings, chat, chat ? name : std::string());
  auto cells =
      std::make_shared<VoiceCells>(handles->reply_queue, handles->mic_route, handles->last_speech_ms, handles->mic_switched);
  // Done before the thread is spawned, so that the lifecycle has the earlier talk from its start.
  if (sid) restore_voice_history(m_parts.data, folder, *sid, *cells);
  if (key == kRouterKey && turn::CrossChatVoice::from_settings(settings).mega)
    if (auto entry = platform::append_voice_log(m_parts.data, "session", "New voice session", std::nullopt, std::nullopt))
      m_parts.events.broadcast(kVoiceLogEvent, base::compact_json(*entry));
  VoiceContext context{key, folder, name, sid, std::move(cells)};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The thread gets a copy of the context, whose cells are shared with the entry listed below, and
  // the same stop flag. That is how closing the entry's queue or setting its flag reaches the
  // running lifecycle.
  spawn_kept("lumo-voice", [this, context, instruction = std::move(instruction), stop] {
    run_lifecycle(context, instruction, stop);
  });
  std::lock_guard guard(session.voices.lock);
  session.voices.value.push_back(VoiceEntry{std::move(context), std::move(stop), std::move(name)});
}

// Runs on the kept thread for as long as the voice lives.
void LiveVoiceSession::run_lifecycle(VoiceContext context, std::string instruction,
                                     std::shared_ptr<std::atomic<bool>> stop) {
  // The lifecycle's records are the voice's records, its stop the session's.
  struct LifecycleSide final : VoiceLifecycleSide {
    explicit LifecycleSide(LiveVoiceSession& session) : session(session) {}
    void report_voice_conn(const nlohmann::ordered_json& record) override {
      session.m_parts.records.report_voice_conn(record);
    }
    void track_voice_stop(std::string_view reason) override { session.track_voice_stop(reason); }
    void note_sent_client_text(const VoiceContext& context, const VoiceOutbound& message) override {
      session.m_parts.records.note_sent_client_text(context, message);
    }
    // The adapter and `parts` live on this thread's stack, so nothing may hold on to them after
    // run_voice_lifecycle has returned.
    LiveVoiceSession& session;
  } side{*this};
  VoiceLifecycleParts parts{.connector = m_parts.connector,
                            .events = m_parts.events,
                            .analytics = m_parts.analytics,
                            .offline = m_parts.offline,
                            .reachability = m_parts.reachability,
                            .network = m_parts.network,
                            .side = side,
                            .voice_refused = m_parts.session.voice_refused,
                            .clock = m_parts.clock,
                            .log = m_parts.log};
  run_voice_lifecycle(parts, context, instruction, stop);
}

// Runs `work` on a named thread that the session keeps for joining. Finished ones are joined
// first, which keeps the list from growing with each reopened voice; that happens before the guard
// because reap_finished takes the same lock.
void LiveVoiceSession::spawn_kept(const char* name, std::function<void()> work) {
  reap_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard guard(m_threads_lock);
  // Spawned and listed under one hold of the lock, so stop_and_join can't take the list between
  // the two and miss a running thread.
  m_lifecycles.push_back({base::spawn_named(
                              name,
                              [work = std::move(work), done] {
                                work();
                                // Set as the thread's last act: once it is true, a join has next
                                // to nothing to wait for.
                                done->store(true);
                              },
                              m_parts.log),
                          done});
}

// For callers that shouldn't wait for the settings and chat records to be read: the reconciliation
// reads them itself on its own thread.
void LiveVoiceSession::spawn_reconcile_voices() {
  spawn_kept("lumo-voice-reconcile", [this] { reconcile_voices(); });
}

void LiveVoiceSession::reap_finished() {
  std::lock_guard guard(m_threads_lock);
  std::erase_if(m_lifecycles, [](Lifecycle& lifecycle) {
    // Skipping unfinished threads also makes this callable from a kept thread: a reconciliation
    // that opens a voice gets here through spawn_kept, and its own mark is still false, so it
    // doesn't join itself. Joining under the lock is harmless, as a thread that has set its mark
    // no longer needs the lock.
    if (!lifecycle.done->load()) return false;
    lifecycle.thread.join();
    return true;
  });
}

void LiveVoiceSession::track_voice_start(const platform::Settings& settings, const Json& device_props) {
  // A voice already on records no second start and keeps its id. The id is set under the
  // start-time lock (the recorder's id lock is taken inside it and nothing else), so a stop in
  // between can't leave a period's id behind it.
  {
    std::lock_guard guard(m_voice_start_lock);
    if (m_voice_started) return;
    // The monotonic clock, so that a change of the system's time doesn't distort the length
    // reported at the stop.
    m_voice_started = m_parts.clock.mono_now();
    m_parts.analytics.set_voice_session_id(base::new_uuid_v4());
  }
  Json props{{"mode", backend::voice_mode_name(settings)},
             {"languages_set", !settings.voice_languages.empty()},
             {"vocab", settings.vocab_lookup},
             {"process_transcript", settings.process_transcript},
             {"review_before_send", settings.review_before_send}};
  // The caller's device fields join the settings' fields, making one event of both.
  backend::merge_props(props, device_props);
  m_parts.analytics.track_event("voice_start", props);
}

void LiveVoiceSession::track_voice_stop(std::string_view reason) {
  // Under the start-time lock to the end: a start meanwhile would have its new id dropped here.
  std::lock_guard guard(m_voice_start_lock);
  // Reading and clearing in one step lets a period be recorded once: a second stop, or a stop with
  // no start before it, finds nothing and returns.
  const std::optional<base::MonoTime> started = std::exchange(m_voice_started, std::nullopt);
  if (!started) return;
  const auto ran = m_parts.clock.mono_now() - *started;
  // Whole seconds, cut off rather than rounded: 59.9 seconds are reported as 59.
  const std::int64_t secs = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(ran).count());
  m_parts.analytics.track_event(
      "voice_stop", Json{{"reason", reason}, {"secs", secs}, {"mode", backend::voice_mode_name(m_parts.data)}});
  // After the event, so that "voice_stop" still carries the id of the period that ended.
  m_parts.analytics.set_voice_session_id(std::nullopt);
}

}  // namespace lumo::voice::live

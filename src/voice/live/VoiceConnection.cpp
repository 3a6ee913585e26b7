/*
 * Opens one live voice socket, primes it and holds the calling thread until the connection ends.
 * The address is checked before a token is fetched, and a 401 from Lumo's server earns one retry
 * with a refreshed token. The set-up, and the history of a voice that is not resumed, go straight
 * through the socket's writer; only then does a new queue, already holding the replayed messages,
 * become visible to senders. The writer job and the run loop share the reply deadline. On the way
 * out the queue is withdrawn and the job awaited before the socket is destroyed.
 */
#include "voice/live/VoiceConnection.h"

#include "backend/ApiBase.h"
#include "base/Channel.h"
#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Settings.h"
#include "voice/live/ClientMessages.h"
#include "voice/live/ConnectionLoop.h"
#include "voice/live/ConnectionUpkeep.h"
#include "voice/audio/MicRoute.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::voice::live {

namespace {

constexpr std::uint64_t kFullSeedBytes = 8388608;
constexpr std::uint64_t kLiteSeedBytes = 262144;
// Used only in the wording of the log line about dropped speech; changing it here does not change
// what the replay keeps.
constexpr std::uint64_t kReplayLimitSeconds = 15;

// Clamped because the wall clock can step back: now 900 and then 1000 give 0, not a huge unsigned
// number.
std::uint64_t ms_since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

std::string debug_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

// A line feed or carriage return inside the token would end the header early; tab and bytes from
// 0x80 up pass.
bool bad_header_byte(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

// The first match wins, so a resumed voice that also holds messages reads "resume". Call it before
// `held` is moved out for the replay.
std::string_view why_word(const ConnectionInputs& inputs) {
  if (inputs.resume_handle) return "resume";
  if (!inputs.held.empty()) return "wake";
  if (inputs.handed_over) return "refresh";
  return "first";
}

// A refusal is a regular end, held in the outcome's value and not in its error.
ConnectionOutcome stopped(VoiceRefusal::Kind kind) {
  return ConnectionEnd{ConnectionEnd::Kind::Stopped, VoiceRefusal{kind, {}}};
}

// The socket, or the connection's result when none opened.
using Opening = std::expected<std::unique_ptr<LiveSocket>, ConnectionOutcome>;

// Wraps twice: the failure becomes the error of a ConnectionOutcome, and that outcome becomes the
// error of the Opening, so the caller can return it unchanged.
Opening failed(ConnectionFailureKind kind, std::string text, std::optional<std::uint16_t> status = std::nullopt) {
  return std::unexpected(ConnectionOutcome(std::unexpect, connection_failure(kind, std::move(text), status)));
}

Opening open_socket(const ConnectionParts& parts, ConnectionInputs& inputs, const std::string& url) {
  ConnectionAccount& account = parts.neighbours.account;
  const std::string& key = inputs.context.key;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::expected<std::string, backend::BackendError> token = account.get_access_token(attempt == 1);
    if (!token) {
      // Each case returns, which keeps the code below from reading an absent token; a kind added
      // to the enum needs a returning case here too.
      switch (token.error().kind) {
        case backend::BackendErrorKind::SignedOut:
          return std::unexpected(stopped(VoiceRefusal::Kind::SignedOut));
        case backend::BackendErrorKind::UpdateRequired:
          return std::unexpected(stopped(VoiceRefusal::Kind::UpdateRequired));
        case backend::BackendErrorKind::Offline:
          return failed(ConnectionFailureKind::Offline, "connect: offline: " + token.error().message);
        case backend::BackendErrorKind::Server:
          return failed(ConnectionFailureKind::Connect, "connect: " + token.error().message);
      }
    }
    std::string authorization = "Bearer " + *token;
    for (unsigned char c : authorization)
      if (bad_header_byte(c)) return failed(ConnectionFailureKind::BadToken, "connect: bad token");

    LiveSocketOpen opened = parts.connector.connect({url, std::move(authorization), kLiveConnectLimit});
    if (opened) return std::move(*opened);
    LiveSocketFailure& failure = opened.error();
    if (failure.kind == LiveSocketFailure::Kind::TimedOut) {
      // The limit counts milliseconds; the failure text divides by 1000, so 15000 would read "15
      // s".
      parts.analytics.track_stall("voice", "connect", kLiveConnectLimit.count(),
                    {{"recovered", true}, {"router", key == kRouterKey}});
      return failed(ConnectionFailureKind::NoAnswer,
                    fmt::format("connect: no answer in {} s", kLiveConnectLimit.count() / 1000));
    }
    if (failure.kind == LiveSocketFailure::Kind::Failed)
      return failed(ConnectionFailureKind::Connect, "connect: " + failure.text);
    const UpgradeRefusal& refusal = failure.refusal;
    std::uint16_t status = refusal.status;
    // The headers alone decide whether the mark is there; the body is searched for a gateway's
    // name only once the refusal counts as a block.
    NetworkBlockInfo facts = network_block_words(status, refusal.headers, {});
    // An unmarked 403 is Blocked, while a marked 403, an unmarked 429 or an unmarked 502 ends as
    // Answered. An unmarked 401 is Blocked as well, so it never reaches the token retry below.
    if (!facts.ours && status >= 400 && status <= 499 && status != 429) {
      facts = network_block_words(status, refusal.headers, refusal.body);
      parts.log.line(fmt::format(
          "[gemini] {} the upgrade was refused WITHOUT Lumo's mark: {} (server {}, gateway {}) — the network blocks the voice",
          key, status, debug_text(facts.server), debug_text(facts.gateway)));
      // Moved only after the log line has read the facts; the lifecycle finds them in the report.
      inputs.report.block = std::move(facts);
      return failed(ConnectionFailureKind::Blocked, fmt::format("connect: blocked: {}", status), status);
    }
    // The second pass asks for a forced refresh, so an expired token costs one more round; a 401
    // on the fresh token means signed out.
    if (status == 401 && attempt == 0) continue;
    if (status == 401) return std::unexpected(stopped(VoiceRefusal::Kind::SignedOut));
    return failed(ConnectionFailureKind::Answered, fmt::format("connect: Lumo's server answered {}", status), status);
  }
  return std::unexpected(stopped(VoiceRefusal::Kind::SignedOut));
}

// The context message of a voice that is not resumed: for the cross-chat voice its memory (in
// mega mode after the start-of-day note); for a chat voice its conversation so far.
std::optional<nlohmann::ordered_json> context_message(ConversationMemory& memory, const VoiceContext& context) {
  if (!context.is_chat_voice()) {
    std::vector<std::pair<std::string, std::string>> turns;
    // The note has to be added before the memory lines so that it is the first turn.
    if (memory.voice_mega_on()) turns.emplace_back("user", memory.start_of_day_note());
    for (ConversationLine& line : memory.chat_memory_context(context)) turns.emplace_back(line.role, std::move(line.text));
    return context_turns_message(turns, true);
  }
  std::vector<ConversationLine> lines = memory.chat_memory_context(context);
  // Tells conversation_so_far where the voice's own lines begin: with 12 lines and 5 own ones, the
  // last 5 are its own. The inner scope frees this lock before the screenshots lock is taken, so
  // the two are never held together here.
  std::size_t own_lines;
  {
    std::lock_guard lock(context.cells->conversation_lines.lock);
    own_lines = context.cells->conversation_lines.value.size();
  }
  // Held until the return, through screenshot_image and conversation_so_far, so neither may take
  // this lock itself.
  std::lock_guard lock(context.cells->screenshots.lock);
  std::vector<VoiceImage> images;
  for (const VoiceScreenshot& shot : context.cells->screenshots.value)
    if (std::optional<VoiceImage> image = memory.screenshot_image(context, shot)) images.push_back(std::move(*image));
  return memory.conversation_so_far(lines, own_lines, images);
}

// Ends the writer: its queue closes and the socket's writes fail, then its end is awaited.
void abort_writer(LiveSocket& socket, const OutboundSender& queue, base::Channel<int>& writer_done) {
  // Both closes come before the wait: the writer may be inside a socket write or waiting on the
  // queue, and the wait lasts until its job has ended.
  socket.close();
  queue->close();
  // None when the runtime dropped the job; it has ended either way.
  (void)writer_done.recv();
}

}  // namespace

ConnectionOutcome run_voice_connection(const ConnectionParts& parts, ConnectionInputs inputs) {
  SessionMessages& messages = parts.neighbours.messages;
  ConversationMemory& memory = parts.neighbours.memory;
  VoiceContext& context = inputs.context;
  VoiceCells& cells = *context.cells;
  LinkReport& report = inputs.report;
  // Clears the previous connection's facts so that an early failure does not report them again;
  // `seed_level` stays, as it is an input that picks the history's size below.
  report.block.reset();
  report.seed_bytes = 0;
  report.seed_images = 0;
  report.connected_ms = 0;

  std::string url = live_socket_url(parts.data, context.key, context.folder, context.sid);
  // Taken before the token is fetched, so the reported connect time includes a refresh and a
  // second attempt.
  std::uint64_t start_ms = parts.clock.now_unix_ms();
  std::string why(why_word(inputs));
  const bool router = context.key == kRouterKey;

  // The token goes only to Lumo's own server: an address set elsewhere gets nothing.
  std::optional<backend::SocketAddress> address = backend::socket_address(url);
  if (!address) return std::unexpected(
        connection_failure(ConnectionFailureKind::Connect, "connect: the voice address is not a ws or wss URL"));
  if (!backend::token_may_go_to_socket(url, backend::api_base_url())) {
    // Logs the host alone, since the full address carries the chat key and title.
    parts.log.line(fmt::format(
        "[gemini] {} the voice address ({}) is not Lumo's server over a safe connection: no token is sent there",
        context.key, address->host));
    return std::unexpected(
        connection_failure(ConnectionFailureKind::Connect,
                           "connect: the voice address is not Lumo's server, so no token is sent there"));
  }

  Opening opening = open_socket(parts, inputs, url);
  // The error is already a whole outcome, either a Stopped end or a failure.
  if (!opening) return std::move(opening.error());
  std::unique_ptr<LiveSocket> socket = std::move(*opening);
  std::shared_ptr<LiveSocketWriter> writer = socket->writer();

  report_voice_conn(parts.neighbours.reports, {{"what", "connect"}, {"why", why}, {"router", router},
                                               {"ms", ms_since(parts.clock.now_unix_ms(), start_ms)}});
  // Counted only once a socket is open, so failed attempts leave the generation unchanged.
  cells.socket_generation.fetch_add(1);
  cells.reply_timing.turns_on_socket.store(0);

  // Without a handle the set-up still gets an empty object.
  nlohmann::ordered_json resumption = nlohmann::ordered_json::object();
  bool resumed = inputs.resume_handle.has_value();
  if (resumed) resumption["handle"] = *inputs.resume_handle;
  // The settings are read once for the connection: its languages here, its watchdog below.
  const platform::Settings settings = platform::read_settings(parts.data);
  nlohmann::ordered_json setup = messages.live_setup_message(inputs.system_instruction, context.voice_name,
                                                             !context.is_chat_voice(), "AUDIO", resumption,
                                                             settings.voice_languages);
  if (context.is_chat_voice()) messages.upgrade_setup_to_live_38(setup);

  std::optional<nlohmann::ordered_json> history;
  if (!resumed) {
    if (std::optional<nlohmann::ordered_json> message = context_message(memory, context)) {
      // Level 0 allows 8388608 bytes with images, level 1 the same bytes without images, and level
      // 2 or more 262144 bytes without images.
      std::uint64_t budget = report.seed_level >= 2 ? kLiteSeedBytes : kFullSeedBytes;
      bool keep_images = report.seed_level == 0;
      if (auto seeded = memory.history_as_client_content(std::move(*message), budget, keep_images)) {
        auto& [seed, bytes, images] = *seeded;
        history = std::move(seed);
        report.seed_bytes = bytes;
        report.seed_images = images;
        // The set-up must announce the history that follows it, so the history is built before the
        // set-up is sent, and the flag is left out when nothing is left to send.
        if (setup.contains("setup") && setup["setup"].is_object())
          setup["setup"]["historyConfig"] = {{"initialHistoryInClientContent", true}};
      }
    }
  }

  // Written as the history's fit measured it: text that is not UTF-8 (a folder's name, an agent's
  // words) goes with U+FFFD instead of throwing.
  if (Result<void> sent = writer->send_text(base::compact_json(setup)); !sent)
    return std::unexpected(connection_failure(ConnectionFailureKind::Send, "send setup: " + sent.error().message()));
  // Sent directly while no queue is published and no writer job runs, so no speech or text can get
  // ahead of it.
  if (history) {
    if (Result<void> sent = writer->send_text(base::compact_json(*history)); !sent)
      return std::unexpected(
          connection_failure(ConnectionFailureKind::Send, "send history: " + sent.error().message()));
  }

  auto queue = std::make_shared<OutboundQueue>();
  std::uint64_t replayed = 0;
  std::vector<VoiceOutbound> replay = std::move(inputs.held);
  bool replayed_text = false;
  // Looked at before the move below empties the list; the result later decides whether a relay
  // mark may be cleared.
  for (const VoiceOutbound& message : replay) replayed_text |= message.kind == VoiceOutbound::Kind::Text;
  // Held messages go in before those of the handed-over queue, and both calls carry the same
  // `replayed` count. The log divides that count by 16000 to get seconds: 40000 reads 2.5 s.
  std::uint64_t dropped = replay_voice_backlog(std::move(replay), *queue, replayed);
  if (inputs.handed_over) {
    std::deque<VoiceOutbound> waiting = inputs.handed_over->try_recv_all();
    std::vector<VoiceOutbound> rest(std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
    for (const VoiceOutbound& message : rest) replayed_text |= message.kind == VoiceOutbound::Kind::Text;
    dropped += replay_voice_backlog(std::move(rest), *queue, replayed);
  }

  {
    // Published only after the replay, so new messages line up behind the old ones.
    std::lock_guard lock(cells.link.outbound.lock);
    cells.link.outbound.value = queue;
  }
  // Only the voice that has the microphone may redirect it; otherwise another voice's speech would
  // land in this queue.
  if (cells.mic_route.current_voice() == context.key) cells.mic_route.set_writer(context.key, queue);

  if (inputs.handed_over)
    parts.log.line(fmt::format("[gemini] {} reopened in {} ms ({:.1f} s of speech held)", context.key,
                               ms_since(parts.clock.now_unix_ms(), start_ms), static_cast<double>(replayed) / 16000.0));
  if (dropped != 0)
    parts.log.line(fmt::format("[gemini] {} dropped {} s of speech held past {} s while reopening", context.key, dropped,
                               kReplayLimitSeconds));

  // The exchange stands last so that the mark is cleared only for a chat voice with no replayed
  // text; with text replayed, the relay's chat and text stay in place.
  if (context.is_chat_voice() && !replayed_text && cells.relaying.exchange(false)) {
    {
      std::lock_guard lock(cells.relay_chat.lock);
      cells.relay_chat.value.reset();
    }
    std::lock_guard lock(cells.relay_text.lock);
    cells.relay_text.value.reset();
  }

  // Shared by the writer job, which sets it, and the run loop; it starts at 0, no reply awaited.
  auto reply_deadline = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Restarts the activity time here, so time spent opening the socket does not count as idle.
  cells.last_activity_ms.store(parts.clock.now_unix_ms());

  auto writer_done = std::make_shared<base::Channel<int>>();
  // The job gets its own copy of the context and shares ownership of the writer, queue and
  // deadline; only `messages` is held by reference.
  parts.runtime.spawn_blocking(
      [&messages, context, writer, queue, reply_deadline]() mutable {
        messages.voice_writer_task(std::move(context), std::move(writer), std::move(queue), std::move(reply_deadline));
      },
      [writer_done](base::BlockingEnd) {
        (void)writer_done->try_send(0);  // a full or closed channel has been told already
        // Closing after the send lets the waiting side wake even if no value could be put in.
        writer_done->close();
      });

  ConnectionRun run{*socket, reply_deadline, start_ms, why, true};
  run.watchdog = settings.voice_watchdog;
  ConnectionOutcome outcome = run_connection_loop(parts, inputs, run);

  {
    // Withdrawn before it is closed, so senders that look in the link find no queue instead of a
    // closed one. The scope frees the lock before the wait for the writer.
    std::lock_guard lock(cells.link.outbound.lock);
    cells.link.outbound.value.reset();
  }
  // Needed on failures of the loop as well as clean ends: the socket is destroyed on return, and
  // the writer must have finished by then.
  abort_writer(*socket, queue, *writer_done);
  return outcome;
}

}  // namespace lumo::voice::live

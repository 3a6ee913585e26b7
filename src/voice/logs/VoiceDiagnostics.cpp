#include "voice/logs/VoiceDiagnostics.h"

#include "base/Clock.h"
#include "base/JsonTree.h"
#include "base/Thread.h"
#include "platform/DataFolder.h"
#include "platform/FileAppend.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <system_error>
#include <utility>

namespace lumo::voice {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFileName = "voice-diag.jsonl";
constexpr const char* kOlderFileName = "voice-diag.1.jsonl";
// A barge-in the user did not answer with a turn within this is forgotten.
constexpr std::uint64_t kBargeAnswerMs = 5000;
// The words of a barge-in's turn are waited for this long after the turn ends.
constexpr std::uint64_t kBargeWordsMs = 15'000;

std::optional<BargeReport> report_of(const BargeState& state) {
  return BargeReport{state.id, state.turn, state.words};
}

}  // namespace

VoiceDiagnostics::VoiceDiagnostics(const platform::DataFolder& data) : m_data(data) {}

VoiceDiagnostics::~VoiceDiagnostics() {
  // What is queued is still written: closing lets the writer drain the queue, then it ends.
  if (m_queue) m_queue->close();
  if (m_writer.joinable()) m_writer.join();
}

base::Clock& VoiceDiagnostics::clock() const { return m_data.clock(); }

void VoiceDiagnostics::writer_loop() {
  while (std::optional<VoiceDiagMessage> message = m_queue->recv()) {
    if (auto* line = std::get_if<VoiceDiagLine>(&*message)) {
      // Best effort: a line that can't be written is lost, and nothing waits for it.
      (void)append_voice_diag_line(line->path, line->text, kVoiceDiagLimit);
      continue;
    }
    // A failing job is abandoned, not the writer: the other records keep coming.
    try {
      std::get<VoiceDiagJob>(*message)();
    } catch (...) {
      m_data.log().line(fmt::format("[voice] a diagnostics job failed: {}",
                                    base::current_exception_text().value_or("an unknown fault")));
    }
  }
}

std::optional<std::filesystem::path> voice_diag_path(const VoiceDiagnostics& diag) {
  auto root = diag.data().root();
  if (!root) return std::nullopt;
  return *root / kFileName;
}

std::string voice_diag_json(std::string_view name, const Json& fields, std::uint64_t t_ms, std::uint64_t dropped) {
  Json record = Json::object();
  record["t"] = t_ms;
  record["ev"] = name;
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) record[key] = value;
  if (dropped != 0) record["dropped_lines"] = dropped;
  return base::compact_json(record);
}

void voice_diag_push(VoiceDiagnostics& diag, VoiceDiagMessage message) {
  std::call_once(diag.m_started, [&diag] {
    diag.m_queue.emplace(kVoiceDiagQueue);
    // The one failure here is the system refusing a thread; then nothing is ever queued.
    try {
      diag.m_writer = base::spawn_named("voice-diag", [&diag] { diag.writer_loop(); }, diag.m_data.log());
    } catch (const std::system_error& error) {
      diag.m_data.log().line(fmt::format("[voice] the diagnostics writer could not start: {}", error.what()));
      diag.m_queue.reset();
    }
  });
  if (!diag.m_queue) return;
  if (diag.m_queue->try_send(std::move(message)) != base::SendResult::Sent)
    diag.m_dropped.fetch_add(1, std::memory_order_relaxed);
}

void voice_diag_event(VoiceDiagnostics& diag, std::string_view name, const Json& fields) {
  auto path = voice_diag_path(diag);
  if (!path) return;
  const std::uint64_t now = diag.clock().now_unix_ms();
  const std::uint64_t dropped = diag.m_dropped.exchange(0, std::memory_order_relaxed);
  voice_diag_push(diag, VoiceDiagLine{std::move(*path), voice_diag_json(name, fields, now, dropped)});
}

Result<void> append_voice_diag_line(const std::filesystem::path& path, std::string_view text, std::uint64_t limit) {
  std::error_code error;
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, error);
    if (error) return Error::from_errno("create_directories", folder.string(), error.value());
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (!error && size != 0 && size + text.size() + 1 > limit) {
    const std::filesystem::path older = folder / kOlderFileName;
    std::filesystem::remove(older, error);  // a missing older file is the usual case
    std::filesystem::rename(path, older, error);
    if (error) {
      // The file can't be moved aside: start it empty instead, so it stays bounded.
      std::filesystem::resize_file(path, 0, error);
      if (error) return Error::from_errno("resize_file", path.string(), error.value());
    }
  }
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  TRY(platform::append_to_file(path, line));
  return {};
}

void log_barge_words(VoiceDiagnostics& diag, const std::optional<BargeReport>& report) {
  if (!report) return;
  voice_diag_event(diag, "barge_words",
                   Json{{"id", report->id}, {"turn", report->turn}, {"words", report->words},
                        {"echo_suspect", report->words == 0}});
}

void log_user_turn_start(VoiceDiagnostics& diag, std::uint64_t now_ms) {
  diag.m_turn_start_ms.store(now_ms, std::memory_order_release);
  voice_diag_event(diag, "user_turn_start", Json::object());
  std::lock_guard lock(diag.m_barge_lock);
  diag.m_turn_counter += 1;
  BargeState& barge = diag.m_barge;
  std::optional<BargeReport> report;
  switch (barge.state) {
    case BargePhase::InTurn:
      // The episode ends with this new turn, which starts none of its own.
      report = report_of(barge);
      barge.state = BargePhase::Idle;
      break;
    case BargePhase::Pending:
      if (base::ms_since(now_ms, barge.barge_ms) > kBargeAnswerMs) {
        barge.state = BargePhase::Idle;
      } else {
        barge.turn = diag.m_turn_counter;
        barge.state = BargePhase::InTurn;
      }
      break;
    case BargePhase::Idle:
      break;
  }
  log_barge_words(diag, report);
}

void log_user_turn_end(VoiceDiagnostics& diag, std::uint64_t now_ms) {
  const std::uint64_t start = diag.m_turn_start_ms.exchange(0, std::memory_order_acq_rel);
  const std::uint64_t open_ms = start != 0 && now_ms >= start ? now_ms - start : 0;
  voice_diag_event(diag, "user_turn_end", Json{{"open_ms", open_ms}});
  std::lock_guard lock(diag.m_barge_lock);
  BargeState& barge = diag.m_barge;
  if (barge.state == BargePhase::InTurn && barge.turn == diag.m_turn_counter && !barge.turn_ended) {
    barge.turn_ended = true;
    barge.turn_end_ms = now_ms;
  }
}

void barge_tick(VoiceDiagnostics& diag, std::uint64_t now_ms) {
  std::lock_guard lock(diag.m_barge_lock);
  BargeState& barge = diag.m_barge;
  if (barge.state == BargePhase::Pending && base::ms_since(now_ms, barge.barge_ms) > kBargeAnswerMs) {
    barge.state = BargePhase::Idle;
  } else if (barge.state == BargePhase::InTurn && barge.turn_ended &&
             base::ms_since(now_ms, barge.turn_end_ms) > kBargeWordsMs) {
    log_barge_words(diag, report_of(barge));
    barge.state = BargePhase::Idle;
  }
}

void note_barge_in(VoiceDiagnostics& diag, std::uint64_t id, std::uint64_t now_ms) {
  std::lock_guard lock(diag.m_barge_lock);
  BargeState& barge = diag.m_barge;
  if (barge.state == BargePhase::InTurn) log_barge_words(diag, report_of(barge));
  barge = BargeState{BargePhase::Pending, id, now_ms, 0, false, 0, 0};
}

void add_barge_words(VoiceDiagnostics& diag, std::uint64_t words, std::uint64_t now_ms) {
  std::lock_guard lock(diag.m_barge_lock);
  BargeState& barge = diag.m_barge;
  switch (barge.state) {
    case BargePhase::InTurn:
      if (barge.turn == diag.m_turn_counter) {
        barge.words += words;
        // Only a turn that brought words of its own closes the episode by words: a turn end
        // without any leaves it to the 15 s rule.
        if (barge.turn_ended && words != 0) {
          log_barge_words(diag, BargeReport{barge.id, diag.m_turn_counter, barge.words});
          barge.state = BargePhase::Idle;
        }
      } else if (barge.turn_ended && base::ms_since(now_ms, barge.turn_end_ms) > kBargeWordsMs) {
        log_barge_words(diag, report_of(barge));
        barge.state = BargePhase::Idle;
      }
      break;
    case BargePhase::Pending:
      if (base::ms_since(now_ms, barge.barge_ms) > kBargeAnswerMs) barge.state = BargePhase::Idle;
      break;
    case BargePhase::Idle:
      break;
  }
}

}  // namespace lumo::voice

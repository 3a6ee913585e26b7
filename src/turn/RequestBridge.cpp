#include "turn/RequestBridge.h"

#include "base/Ids.h"
#include "base/JsonTree.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Thread.h"
#include "platform/AtomicWrite.h"
#include "platform/DataFolder.h"
#include "platform/FileAccess.h"
#include "platform/FileReading.h"
#include "platform/FileTree.h"
#include "turn/ChatRelay.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace lumo::turn {

namespace {

using records::JsonValue;

constexpr std::string_view kRequestSuffix = ".json";
constexpr std::string_view kAnswerSuffix = ".answer.json";
constexpr std::string_view kScreenshotType = "screenshot";
constexpr std::string_view kRestarted = "Lumo restarted while this request waited";
// A waiting helper takes its answer within a poll or two; one left this long never will be.
constexpr std::int64_t kAnswerUnreadSec = 60;
// The helper waits for an answer without a limit once its request is taken: one the disk won't
// take (a full disk) is written again every kAnswerRetry until it lands, for at most kAnswerTries,
// so the agent goes on once space is freed instead of waiting for good.
constexpr std::chrono::seconds kAnswerRetry{1};
constexpr int kAnswerTries = 600;

std::string name_of(const std::filesystem::path& path) {
  return base::to_valid_utf8(path.filename().native());
}

std::string stem_of(const std::filesystem::path& path) {
  std::string name = name_of(path);
  return name.substr(0, name.size() - kRequestSuffix.size());
}

JsonValue error_answer(std::string_view text) {
  Json answer = Json::object();
  answer["error"] = std::string(text);
  return JsonValue(std::move(answer));
}

}  // namespace

bool is_request_file_name(std::string_view name) {
  if (!name.ends_with(kRequestSuffix) || name.ends_with(kAnswerSuffix)) return false;
  return base::is_valid_chat_id(name.substr(0, name.size() - kRequestSuffix.size()));
}

struct RequestBridge::Taken {
  std::filesystem::path path;  // "<id>.json"
  Json request;
  std::string sid;
  std::string type;
};

RequestBridge::RequestBridge(QuestionFlow& flow, ChatFacts& chats, OwnToolCheck& own, base::Clock& clock,
                             base::Logger& log)
    : m_flow(flow), m_chats(chats), m_own(own), m_clock(clock), m_log(log) {}

RequestBridge::~RequestBridge() {
  stop();
}

void RequestBridge::spawn_request(std::string folder, std::filesystem::path path) {
  std::lock_guard guard(m_mutex);
  if (m_stopped || m_queued.contains(path)) return;
  if (m_queue.size() >= kMaxQueuedRequests) {
    m_log.line(
        fmt::format("[lumo] request {} refused: {} requests already wait", name_of(path), m_queue.size()));
    return;
  }
  m_queued.insert(path);
  m_queue.push_back({std::move(folder), std::move(path)});
  add_worker_if_needed();
}

void RequestBridge::add_worker_if_needed() {
  // A thread that is between requests takes it; otherwise a new one, up to the pool's size.
  if (m_stopped || m_running - m_busy >= m_queue.size()) return;
  if (m_running - m_waiting >= kRequestThreads || m_waiting >= kMaxWaitingCards) return;
  // Threads that ended are joined here, so a long run keeps only the ones still working.
  std::erase_if(m_workers, [](Worker& worker) {
    if (!worker.done->load()) return false;
    worker.thread.join();
    return true;
  });
  ++m_running;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = base::spawn_named(
      "lumo-request", [this, done] { work(done); }, m_log);
  m_workers.push_back({std::move(thread), std::move(done)});
}

void RequestBridge::work(const std::shared_ptr<std::atomic<bool>>& done) {
  std::unique_lock lock(m_mutex);
  while (!m_stopped && !m_queue.empty()) {
    Queued next = std::move(m_queue.front());
    m_queue.pop_front();
    m_queued.erase(next.path);
    ++m_busy;
    lock.unlock();
    (void)handle(next.folder, next.path, true);  // its end is in the log
    lock.lock();
    --m_busy;
  }
  // Under the lock with the queue seen empty: a request queued after this starts a new thread.
  --m_running;
  done->store(true);
}

RequestEnd RequestBridge::take(std::string_view folder, const std::filesystem::path& path, Taken& taken) {
  const std::string name = name_of(path);
  if (!is_request_file_name(name)) return RequestEnd::NotRequest;
  std::uint64_t identity = 0;
  auto refuse = [&](std::string_view why) {
    if (note_refusal(path, identity, why))
      m_log.line(fmt::format("[lumo] request {} refused: {}", name, why));
    return RequestEnd::Refused;
  };

  // The entry itself: a link (wherever it points) or anything but a plain file is refused.
  auto entry = platform::read_metadata_no_follow(path);
  if (!entry) {
    forget_refusal(path);
    return RequestEnd::Taken;  // gone: claimed by another task, or withdrawn
  }
  identity = entry->identity;
  if (entry->kind != platform::FileKind::Regular) return refuse("not a plain file");
  if (entry->size > platform::kMaxRequestBytes)
    return refuse(fmt::format("larger than {} bytes", platform::kMaxRequestBytes));

  // The file opened must be the entry looked at (a swap in between is refused), and no more than
  // the limit is read whatever it claims to hold.
  auto file = platform::open_read_regular(path);
  if (!file)
    return file.error().kind() == base::ErrorKind::InvalidData ? refuse("not a plain file")
                                                               : RequestEnd::Taken;
  auto opened = platform::file_metadata(*file);
  if (!opened || opened->identity != entry->identity || opened->kind != platform::FileKind::Regular)
    return refuse("the file changed while it was opened");
  // The buffer grows with what is read, so a small request never takes the limit's memory.
  std::string text;
  text.reserve(static_cast<std::size_t>(entry->size) + 1);
  char block[64 * 1024];
  while (true) {
    auto n = platform::read_at(*file, text.size(), block, sizeof block);
    if (!n) return refuse(n.error().message());
    if (*n == 0) break;
    text.append(block, *n);
    if (text.size() > platform::kMaxRequestBytes)
      return refuse(fmt::format("larger than {} bytes", platform::kMaxRequestBytes));
  }

  std::optional<base::JsonDuplicate> duplicate;
  auto parsed = base::parse_json(text, duplicate);
  if (!parsed) return refuse("not JSON (" + parsed.error().message() + ")");
  if (!parsed->is_object()) return refuse("not a JSON object");
  // Readers disagree on which of two values of one name counts: a request that gives a name
  // twice ("session" among them) says nothing certain.
  if (duplicate) return refuse(fmt::format("it gives \"{}\" twice", base::to_valid_utf8(duplicate->name)));
  const std::string* type_member = base::string_member(*parsed, "type");
  std::string type = type_member ? *type_member : std::string();
  const std::string* session = base::string_member(*parsed, "session");
  std::string sid = session ? std::string(base::trim(*session)) : std::string();
  // A screenshot request names no chat, and nothing is done in a chat's name for it: it is taken
  // as the project's. Every other request must prove its chat.
  const bool chatless = type == kScreenshotType;
  if (chatless)
    sid.clear();
  else if (sid.empty())
    return refuse("it names no chat");
  else if (!base::is_valid_chat_id(sid))
    return refuse("its chat id is not valid");
  else if (!m_chats.chat_exists(folder, sid))
    return refuse(fmt::format("no chat {} in this project", sid));

  // The claim: one task renames the request; the claimed file must still be the one read.
  std::filesystem::path claimed = path;
  claimed.replace_extension(".claimed");
  if (!platform::rename_no_replace(path, claimed)) return RequestEnd::Taken;
  auto moved = platform::read_metadata_no_follow(claimed);
  const bool same = moved && moved->identity == entry->identity && moved->kind == platform::FileKind::Regular;
  (void)platform::remove_file(claimed);  // best effort: a leftover does no harm
  if (!same) return refuse("the file changed before it was claimed");

  forget_refusal(path);
  taken = Taken{path, std::move(*parsed), std::move(sid), std::move(type)};
  return RequestEnd::Answered;
}

bool RequestBridge::note_refusal(const std::filesystem::path& path, std::uint64_t identity,
                                 std::string_view why) {
  std::string refusal = fmt::format("{} {}", identity, why);
  std::lock_guard guard(m_mutex);
  auto known = m_refused.find(path);
  if (known != m_refused.end() && known->second == refusal) return false;
  // A refused file removed by someone else keeps its entry; the table is emptied when full.
  if (known == m_refused.end() && m_refused.size() >= kMaxQueuedRequests) m_refused.clear();
  m_refused[path] = std::move(refusal);
  return true;
}

void RequestBridge::forget_refusal(const std::filesystem::path& path) {
  std::lock_guard guard(m_mutex);
  m_refused.erase(path);
}

RequestEnd RequestBridge::handle_request(std::string_view folder, const std::filesystem::path& path) {
  return handle(folder, path, false);
}

RequestEnd RequestBridge::handle(std::string_view folder, const std::filesystem::path& path, bool on_worker) {
  {
    std::lock_guard guard(m_mutex);
    if (m_stopped) return RequestEnd::Taken;
  }
  Taken taken;
  RequestEnd end = take(folder, path, taken);
  if (end != RequestEnd::Answered) return end;
  // Every type but these shows a card (a permission only when the user must decide).
  const bool may_wait = on_worker && taken.type != "report" && taken.type != "loop" &&
                        taken.type != "handoff" && taken.type != kScreenshotType;
  if (may_wait) {
    std::lock_guard guard(m_mutex);
    ++m_waiting;
    add_worker_if_needed();
  }
  JsonValue answer = act(folder, taken);
  if (may_wait) {
    std::lock_guard guard(m_mutex);
    --m_waiting;
  }
  write_answer(path, answer, on_worker ? AnswerRetry::Yes : AnswerRetry::No);
  return RequestEnd::Answered;
}

JsonValue RequestBridge::act(std::string_view folder, const Taken& taken) {
  const std::string& sid = taken.sid;
  const Json& request = taken.request;
  if (taken.type == "permission") {
    Json decision = answer_permission_request(m_flow, m_chats, m_own, folder, sid, JsonValue(request), m_log).get();
    bool quiet = false, user_denied = false, stopped = false;
    if (decision.is_object()) {
      quiet = decision.erase("_lumo_quiet") > 0;
      user_denied = decision.erase("_lumo_user_denied") > 0;
      stopped = decision.erase("_lumo_stopped") > 0;
    }
    if (!quiet)
      for (Json& event : permission_decision_payload(tool_call_summary(request), decision, user_denied, stopped))
        m_chats.record_chat_event(folder, sid, JsonValue(std::move(event)));
    return JsonValue(std::move(decision));
  }
  if (taken.type == "report") {
    const std::string* text_member = base::string_member(request, "text");
    const std::string* kind_member = base::string_member(request, "kind");
    std::string text(base::trim(text_member ? *text_member : std::string()));
    if (text.empty()) return error_answer("report needs text");
    Json event = Json::object();
    event["kind"] = "report";
    event["text"] = text;
    std::string report_kind = base::ascii_lower(kind_member ? *kind_member : std::string("result"));
    event["report_kind"] = report_kind;
    m_chats.record_chat_event(folder, sid, JsonValue(std::move(event)));
    if (report_kind != "progress")
      m_chats.relay_agent_note(folder, sid, fmt::format("{}{}", kRelayAgentNote, text), m_clock.now_unix_ms());
    return JsonValue(Json{{"ok", true}});
  }
  if (taken.type == "loop" && m_jobs) return m_jobs->loop_request(folder, sid, JsonValue(request));
  if (taken.type == "handoff" && m_jobs) return m_jobs->handoff_request(folder, sid, JsonValue(request));
  if (taken.type == kScreenshotType && m_jobs) return m_jobs->screenshot_request(folder);
  if (taken.type == "loop" || taken.type == "handoff" || taken.type == kScreenshotType)
    return error_answer(fmt::format("This Lumo can't take {} requests yet.", taken.type));

  AskOutcome outcome = m_flow.ask_user_questions(sid, JsonValue(request));
  if (!outcome.answered) {
    m_log.line("[lumo] ask failed: " + outcome.error);
    return error_answer(outcome.error);
  }
  Json event = Json::object();
  event["kind"] = "question";
  event["question"] = request;
  event["answer"] = outcome.answer.get();
  m_chats.record_chat_event(folder, sid, JsonValue(std::move(event)));
  return outcome.answer;
}

void RequestBridge::write_answer(const std::filesystem::path& path, const JsonValue& answer,
                                 AnswerRetry retry) {
  std::filesystem::path target = path.parent_path() / (stem_of(path) + std::string(kAnswerSuffix));
  const std::string text = answer.dump();
  for (int tries = 1;; ++tries) {
    auto written = platform::write_file_atomic(target, text, platform::WriteAccess::Private,
                                               platform::Durability::Buffered, m_clock, m_log);
    if (written) {
      if (tries > 1) m_log.line(fmt::format("[lumo] the answer to {} is written at last", name_of(path)));
      return;
    }
    const bool again = retry == AnswerRetry::Yes && tries < kAnswerTries && !stopped();
    if (tries == 1 || !again)
      m_log.line(fmt::format("[lumo] the answer to {} couldn't be written{}: {}", name_of(path),
                             again ? " (tried again every second)" : "", written.error().message()));
    if (!again) return;
    m_clock.sleep_for(kAnswerRetry);
  }
}

bool RequestBridge::stopped() {
  std::lock_guard guard(m_mutex);
  return m_stopped;
}

std::size_t RequestBridge::answer_leftovers(std::string_view folder, const std::filesystem::path& req_folder,
                                            base::WallTime started) {
  auto names = platform::list_folder(req_folder);
  if (!names) return 0;
  std::size_t answered = 0;
  const auto started_sec =
      std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count();
  for (const std::string& name : *names) {
    std::filesystem::path path = req_folder / name;
    if (name.ends_with(kAnswerSuffix)) {
      // An answer written a minute before this run began and still there has no reader: its
      // helper ended (its agent went first) before it took it. Nothing else removes it.
      auto entry = platform::file_metadata_no_follow(path);
      if (entry && entry->kind == platform::FileKind::Regular &&
          entry->mtime_sec < started_sec - kAnswerUnreadSec)
        (void)platform::remove_file(path);  // best effort: the next run tries again
      continue;
    }
    if (!is_request_file_name(name)) continue;
    auto entry = platform::file_metadata_no_follow(path);
    if (!entry) continue;
    // A request of this run that came before the watch began (the folder was not watched yet)
    // was never reported: it is handled now like any new one.
    if (entry->mtime_sec >= started_sec) {
      spawn_request(std::string(folder), std::move(path));
      continue;
    }
    Taken taken;
    if (take(folder, path, taken) != RequestEnd::Answered) continue;
    JsonValue answer = taken.type == "permission" ? JsonValue(deny_answer(std::string(kRestarted) + "; ask again."))
                       : taken.type.empty() || taken.type == "ask"
                           ? JsonValue(cancel_answer(kRestarted))
                           : error_answer(kRestarted);
    if (taken.type == "permission") {
      Json plain = answer.get();
      plain.erase("_lumo_stopped");
      answer = JsonValue(std::move(plain));
    }
    // Its helper is most likely gone with the earlier run: one try.
    write_answer(path, answer, AnswerRetry::No);
    ++answered;
  }
  if (answered > 0) m_log.line(fmt::format("[lumo] answered {} request(s) of an earlier run as cancelled", answered));
  return answered;
}

void RequestBridge::stop() {
  {
    std::lock_guard guard(m_mutex);
    if (m_stopped && m_workers.empty()) return;
    m_stopped = true;
    // Requests not taken up yet stay in the folder, for the next run to answer.
    m_queue.clear();
    m_queued.clear();
  }
  // Every waiting card gets its cancel answer, so each request thread writes it and ends.
  m_flow.cancel_all_for_quit();
  std::vector<Worker> workers;
  {
    std::lock_guard guard(m_mutex);
    workers = std::move(m_workers);
  }
  for (Worker& worker : workers) worker.thread.join();
}

}  // namespace lumo::turn

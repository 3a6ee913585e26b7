#include "backend/HttpClient.h"

#include "backend/detail/CurlLibrary.h"
#include "backend/detail/UrlHost.h"
#include "base/Assert.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "base/Thread.h"

#include <fmt/format.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lumo::backend {

// One exchange under way. Outside the anonymous namespace: the client's state, a class of the
// header, holds them.
namespace detail {

struct HttpTransfer {
  explicit HttpTransfer(const CurlLibrary& library) : curl(library) {}
  const CurlLibrary& curl;
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string answer;
  std::size_t max_answer = kMaxAnswerBytes;
  bool too_big = false;
  bool keep_broken_body = false;
  bool body_only_on_success = false;
  // The body of a refused status was left unread (body_only_on_success).
  bool body_skipped = false;
  HttpDone done;
  // `done` runs where the exchange ends (the thread waiting in perform() drives it).
  bool answer_inline = false;
  std::function<bool(std::string_view)> allow_address;
  std::string refused_address;
  // What is sent; libcurl reads it from here.
  std::string body;
  char error[CURL_ERROR_SIZE] = {};

  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;
  ~HttpTransfer() {
    if (easy) curl.easy_cleanup(easy);
    curl.slist_free_all(headers);
  }
};

// A transfer set and the exchanges in it, driven by one thread at a time: the client's own thread,
// or a thread waiting in perform().
struct HttpLane {
  explicit HttpLane(const CurlLibrary& library) : curl(library) {}
  const CurlLibrary& curl;
  CURLM* multi = nullptr;
  // Handed over by other threads, under the client's lock.
  std::deque<std::unique_ptr<HttpTransfer>> incoming;
  std::vector<std::pair<std::uint64_t, std::string>> cancels;
  // The driving thread's own.
  std::map<std::uint64_t, std::unique_ptr<HttpTransfer>> active;

  HttpLane(const HttpLane&) = delete;
  HttpLane& operator=(const HttpLane&) = delete;
  ~HttpLane() {
    for (auto& [id, transfer] : active) curl.multi_remove_handle(multi, transfer->easy);
    active.clear();
    incoming.clear();
    if (multi) curl.multi_cleanup(multi);
  }
};

}  // namespace detail

using detail::HttpLane;
using detail::HttpTransfer;

namespace {

// Handles of ended transfers kept for later ones.
constexpr std::size_t kSpareHandles = 8;

// How long the transfer thread sleeps at most when nothing wakes it; transfers and wake-ups end
// the wait at once.
constexpr int kPollMillis = 1000;

constexpr std::string_view kClosingText = "the application is closing";

std::string describe_duration(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) {
    auto seconds = limit.count() / 1000;
    return fmt::format("timed out after {} second{}", seconds, seconds == 1 ? "" : "s");
  }
  return fmt::format("timed out after {} ms", limit.count());
}

std::string describe_bound(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return fmt::format("the answer is larger than {} MiB", bytes / kMiB);
  return fmt::format("the answer is larger than {} bytes", bytes);
}

// The status of the answer under way; 0 before one came.
long answer_status(const HttpTransfer& transfer) {
  long status = 0;
  transfer.curl.easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A header line of the answer (body_only_on_success only). A refused answer ends at the blank
// line that ends its headers: its body is never waited for, however slowly it would come. An
// interim answer (1xx) has a blank line of its own and decides nothing, its final answer follows.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<HttpTransfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line != "\r\n" && line != "\n") return bytes;
  // No status yet, an interim one, or a success: read on.
  if (answer_status(*transfer) < 300) return bytes;
  transfer->body_skipped = true;
  return 0;  // anything but `bytes` ends the transfer
}

std::size_t on_answer_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<HttpTransfer*>(user);
  std::size_t bytes = size * count;
  if (transfer->body_only_on_success) {
    const long status = answer_status(*transfer);
    if (status < 200 || status > 299) {
      transfer->body_skipped = true;
      return 0;
    }
  }
  if (transfer->answer.size() + bytes > transfer->max_answer) {
    transfer->too_big = true;
    return 0;  // anything but `bytes` ends the transfer
  }
  transfer->answer.append(data, bytes);
  return bytes;
}

// Opens the socket for a connection once the address passes the request's rule.
curl_socket_t open_checked_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<HttpTransfer*>(user);
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (address->family == AF_INET)
    raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
  else if (address->family == AF_INET6)
    raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
  if (!raw || !inet_ntop(address->family, raw, text, sizeof text) || !transfer->allow_address(text)) {
    transfer->refused_address = raw ? text : "of an unknown kind";
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// The transfer, ready to run on `reused` (a handle cleared of its settings) or a new handle; the
// reason when libcurl refuses a setting.
Result<std::unique_ptr<HttpTransfer>> make_transfer(const detail::CurlLibrary& curl, HttpRequest& request,
                                                    CURL* reused) {
  auto transfer = std::make_unique<HttpTransfer>(curl);
  transfer->easy = reused ? reused : curl.easy_init();
  if (!transfer->easy) return Error("libcurl could not start a transfer");
  transfer->max_answer = request.max_answer_bytes;
  transfer->keep_broken_body = request.keep_broken_body;
  transfer->body_only_on_success = request.body_only_on_success;
  CURL* easy = transfer->easy;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl.easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PRIVATE, static_cast<void*>(transfer.get()));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_ERRORBUFFER, transfer->error);
  set(CURLOPT_WRITEFUNCTION, &on_answer_bytes);
  set(CURLOPT_WRITEDATA, static_cast<void*>(transfer.get()));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_answer_bytes));
  if (request.body_only_on_success) {
    set(CURLOPT_HEADERFUNCTION, &on_header_line);
    set(CURLOPT_HEADERDATA, static_cast<void*>(transfer.get()));
    // A proxy's answer to CONNECT is no answer of the server's: its lines never reach the callback.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  // This computer is reached directly, never through a proxy from the environment.
  if (auto target = detail::url_target(request.url); target && target->loopback) set(CURLOPT_PROXY, "");
  if (request.allow_address) {
    transfer->allow_address = std::move(request.allow_address);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(transfer.get()));
    // The address is checked when a socket opens: an exchange under the rule never rides a kept
    // connection, which an earlier exchange may have opened to an address the rule refuses, and
    // leaves none behind.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  bool typed = false;
  for (const std::string& line : request.headers) {
    transfer->headers = curl.slist_append(transfer->headers, line.c_str());
    typed = typed || base::ascii_lower(line).starts_with("content-type:");
  }
  // libcurl would label a body it sends as a form unless told otherwise.
  if (!typed) transfer->headers = curl.slist_append(transfer->headers, "Content-Type:");
  // No "Expect: 100-continue" round trip before a larger body.
  transfer->headers = curl.slist_append(transfer->headers, "Expect:");
  set(CURLOPT_HTTPHEADER, transfer->headers);
  switch (request.method) {
    case HttpMethod::Get:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::Post:
      set(CURLOPT_POST, 1L);
      break;
    case HttpMethod::Delete:
      set(CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (request.body || request.method == HttpMethod::Post) {
    if (request.body) transfer->body = std::move(*request.body);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->body.size()));
    set(CURLOPT_POSTFIELDS, transfer->body.c_str());
  }
  if (!ok) return Error("libcurl refused a setting of the request");
  return transfer;
}

}  // namespace

struct HttpClient::State {
  base::Runtime& runtime;
  base::Logger& log;
  // Set by the first request (load_locked).
  const detail::CurlLibrary* curl = nullptr;

  std::mutex mutex;
  std::uint64_t next_id = 1;
  bool closing = false;   // every exchange ends at once
  bool stopping = false;  // the thread ends
  // The transfer thread's set, made with the thread by the first send (start_thread_locked).
  std::unique_ptr<HttpLane> shared;
  std::thread thread;
  // The sets of perform(): each drives one exchange on the waiting thread, and is kept for the
  // next wait with its connection and handle.
  std::vector<std::unique_ptr<HttpLane>> idle_lanes;
  // The exchange each waiting thread drives, by its id.
  std::map<std::uint64_t, HttpLane*> lane_of;
  // Handles of ended transfers, ready for the next ones.
  std::vector<CURL*> spare_handles;

  State(base::Runtime& r, base::Logger& l) : runtime(r), log(l) {}
  ~State() {
    shared.reset();
    idle_lanes.clear();
    for (CURL* easy : spare_handles) curl->easy_cleanup(easy);
  }

  // Loads libcurl, once: a run that never fetches anything never loads the library.
  Result<void> load_locked() {
    if (!curl) curl = TRY(detail::curl_library());
    return {};
  }

  Result<std::unique_ptr<HttpLane>> make_lane_locked() {
    TRY(load_locked());
    auto lane = std::make_unique<HttpLane>(*curl);
    lane->multi = curl->multi_init();
    if (!lane->multi) return Error("libcurl could not start its transfer set");
    return lane;
  }

  Result<void> start_thread_locked() {
    if (shared) return {};
    shared = TRY(make_lane_locked());
    thread = base::spawn_named("lumo-http", [this] { loop(); }, log);
    return {};
  }

  void cancel(std::uint64_t id, std::string why) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    auto it = lane_of.find(id);
    HttpLane* lane = it != lane_of.end() ? it->second : shared.get();
    if (!lane) return;
    lane->cancels.emplace_back(id, std::move(why));
    curl->multi_wakeup(lane->multi);
  }

  void wake_all_locked() {
    if (shared) curl->multi_wakeup(shared->multi);
    for (auto& [id, lane] : lane_of) curl->multi_wakeup(lane->multi);
  }

  void complete(std::unique_ptr<HttpTransfer> transfer, HttpOutcome outcome) {
    if (transfer->answer_inline) return transfer->done(std::move(outcome));
    runtime.post([done = std::move(transfer->done), outcome = std::move(outcome)]() mutable {
      done(std::move(outcome));
    });
  }

  void finish(HttpLane& lane, std::unique_ptr<HttpTransfer> transfer, CURLcode code) {
    curl->multi_remove_handle(lane.multi, transfer->easy);
    long status = 0;
    curl->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // The answer began (a status came) and its body broke off: what came is the body.
    const bool broken_body = (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR) && status != 0;
    if (broken_body && transfer->keep_broken_body && transfer->refused_address.empty() && !transfer->too_big) {
      HttpAnswer answer{static_cast<int>(status), std::move(transfer->answer), {}};
      complete(retire(std::move(transfer)), std::move(answer));
      return;
    }
    if (code == CURLE_WRITE_ERROR && transfer->body_skipped) {
      complete(retire(std::move(transfer)), HttpAnswer{static_cast<int>(status), {}, {}});
      return;
    }
    if (code == CURLE_OK) {
      HttpAnswer answer{static_cast<int>(status), std::move(transfer->answer), {}};
      char* redirect = nullptr;
      if (curl->easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        answer.redirect = redirect;
      complete(retire(std::move(transfer)), std::move(answer));
      return;
    }
    std::string why;
    if (!transfer->refused_address.empty())
      why = "the address " + transfer->refused_address + " may not be reached";
    else if (transfer->too_big || code == CURLE_FILESIZE_EXCEEDED)
      why = describe_bound(transfer->max_answer);
    else if (transfer->error[0] != '\0')
      why = transfer->error;
    else
      why = curl->easy_strerror(code);
    complete(retire(std::move(transfer)), std::unexpected(std::move(why)));
  }

  // One round of a set: takes what other threads handed it, moves its transfers on as far as
  // they go without waiting and ends those that are done. False once the client stops (nothing
  // more is answered then).
  bool drive(HttpLane& lane) {
    std::deque<std::unique_ptr<HttpTransfer>> added;
    std::vector<std::pair<std::uint64_t, std::string>> cancelled;
    bool closed = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      added.swap(lane.incoming);
      cancelled.swap(lane.cancels);
      closed = closing;
    }
    if (closed) {
      for (auto& transfer : added) complete(std::move(transfer), std::unexpected(std::string(kClosingText)));
      added.clear();
      std::map<std::uint64_t, std::unique_ptr<HttpTransfer>> ended;
      ended.swap(lane.active);
      for (auto& [id, transfer] : ended) {
        curl->multi_remove_handle(lane.multi, transfer->easy);
        complete(retire(std::move(transfer)), std::unexpected(std::string(kClosingText)));
      }
    }
    for (auto& transfer : added) {
      if (curl->multi_add_handle(lane.multi, transfer->easy) != CURLM_OK) {
        complete(retire(std::move(transfer)), std::unexpected(std::string("libcurl could not start the transfer")));
        continue;
      }
      std::uint64_t id = transfer->id;
      lane.active.emplace(id, std::move(transfer));
    }
    for (auto& [id, why] : cancelled) {
      auto it = lane.active.find(id);
      if (it == lane.active.end()) continue;  // already answered
      std::unique_ptr<HttpTransfer> transfer = std::move(it->second);
      lane.active.erase(it);
      curl->multi_remove_handle(lane.multi, transfer->easy);
      complete(retire(std::move(transfer)), std::unexpected(std::move(why)));
    }
    int running = 0;
    curl->multi_perform(lane.multi, &running);
    int left = 0;
    while (CURLMsg* message = curl->multi_info_read(lane.multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* owner = nullptr;
      curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      CURLcode code = message->data.result;
      auto it = lane.active.find(static_cast<HttpTransfer*>(owner)->id);
      if (it == lane.active.end()) continue;
      std::unique_ptr<HttpTransfer> transfer = std::move(it->second);
      lane.active.erase(it);
      finish(lane, std::move(transfer), code);
    }
    return true;
  }

  void loop() {
    while (drive(*shared)) curl->multi_poll(shared->multi, nullptr, 0, kPollMillis, nullptr);
  }

  // The transfer, ready to run, on a handle kept from an earlier one when there is one.
  Result<std::unique_ptr<HttpTransfer>> prepare_locked(HttpRequest& request) {
    CURL* easy = nullptr;
    if (!spare_handles.empty()) {
      easy = spare_handles.back();
      spare_handles.pop_back();
    }
    return make_transfer(*curl, request, easy);
  }

  // Takes back the handle of an ended transfer for a later one, cleared of its settings.
  std::unique_ptr<HttpTransfer> retire(std::unique_ptr<HttpTransfer> transfer) {
    if (!transfer->easy) return transfer;
    curl->easy_reset(transfer->easy);
    std::lock_guard lock(mutex);
    if (spare_handles.size() < kSpareHandles) {
      spare_handles.push_back(transfer->easy);
      transfer->easy = nullptr;
    }
    return transfer;
  }
};

HttpClient::HttpClient(std::shared_ptr<State> state) : m_state(std::move(state)) {}

Result<std::unique_ptr<HttpClient>> HttpClient::create(base::Runtime& runtime, base::Logger& log) {
  return std::unique_ptr<HttpClient>(new HttpClient(std::make_shared<State>(runtime, log)));
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    if (m_state->shared) m_state->curl->multi_wakeup(m_state->shared->multi);
  }
  if (m_state->thread.joinable()) m_state->thread.join();
  std::lock_guard lock(m_state->mutex);
  m_state->shared.reset();
}

void HttpClient::send(HttpRequest request, HttpDone done) {
  Result<std::unique_ptr<HttpTransfer>> made = Error("the HTTP client is not available");
  {
    std::lock_guard lock(m_state->mutex);
    if (auto started = m_state->start_thread_locked(); !started)
      made = started.error();
    else
      made = m_state->prepare_locked(request);
  }
  if (!made) {
    m_state->runtime.post([done = std::move(done), why = made.error().message()]() mutable {
      done(std::unexpected(std::move(why)));
    });
    return;
  }
  std::unique_ptr<HttpTransfer> transfer = std::move(*made);
  transfer->done = std::move(done);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) return;
    if (m_state->closing) {
      m_state->complete(std::move(transfer), std::unexpected(std::string(kClosingText)));
      return;
    }
    id = m_state->next_id++;
    transfer->id = id;
    m_state->shared->incoming.push_back(std::move(transfer));
    m_state->curl->multi_wakeup(m_state->shared->multi);
  }
  arm_time_limit(id, request.timeout);
}

void HttpClient::arm_time_limit(std::uint64_t id, std::chrono::milliseconds limit) {
  // The time limit runs on the runtime's clock, so tests move it with their fake clock.
  m_state->runtime.post_after(limit, [weak = std::weak_ptr<State>(m_state), id, why = describe_duration(limit)]() mutable {
    if (auto state = weak.lock()) state->cancel(id, std::move(why));
  });
}

void HttpClient::close() {
  std::lock_guard lock(m_state->mutex);
  m_state->closing = true;
  m_state->wake_all_locked();
}

HttpOutcome HttpClient::perform(HttpRequest request) {
  LUMO_ASSERT(!m_state->runtime.on_worker_thread(), "a runtime worker must not wait on the network");
  State& state = *m_state;
  std::optional<HttpOutcome> outcome;
  std::unique_ptr<HttpLane> lane;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state.mutex);
    if (state.closing || state.stopping) return std::unexpected(std::string(kClosingText));
    if (!state.idle_lanes.empty()) {
      lane = std::move(state.idle_lanes.back());
      state.idle_lanes.pop_back();
    } else {
      Result<std::unique_ptr<HttpLane>> made = state.make_lane_locked();
      if (!made) return std::unexpected(made.error().message());
      lane = std::move(*made);
    }
    Result<std::unique_ptr<HttpTransfer>> made = state.prepare_locked(request);
    if (!made) {
      state.idle_lanes.push_back(std::move(lane));
      return std::unexpected(made.error().message());
    }
    std::unique_ptr<HttpTransfer> transfer = std::move(*made);
    transfer->done = [&outcome](HttpOutcome value) { outcome = std::move(value); };
    transfer->answer_inline = true;
    id = state.next_id++;
    transfer->id = id;
    lane->incoming.push_back(std::move(transfer));
    state.lane_of.emplace(id, lane.get());
  }
  arm_time_limit(id, request.timeout);
  // This thread drives its own exchange: no hand-over to the client's thread and back. Closing
  // the client, or the time limit, wakes its wait.
  while (state.drive(*lane) && !outcome) state.curl->multi_poll(lane->multi, nullptr, 0, kPollMillis, nullptr);
  std::lock_guard lock(state.mutex);
  state.lane_of.erase(id);
  lane->cancels.clear();
  state.idle_lanes.push_back(std::move(lane));
  if (!outcome) return std::unexpected(std::string(kClosingText));
  return std::move(*outcome);
}

}  // namespace lumo::backend

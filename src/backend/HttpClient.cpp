#include "backend/HttpClient.h"

#include "backend/detail/CurlLibrary.h"
#include "backend/detail/UrlHost.h"
#include "base/Assert.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "base/Text.h"
#include "base/Thread.h"

#include <fmt/format.h>

#include <condition_variable>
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
  // `done` runs where the exchange ends (it only hands the outcome to a waiting thread).
  bool answer_inline = false;
  std::function<bool(std::string_view)> allow_address;
  std::string refused_address;
  char error[CURL_ERROR_SIZE] = {};

  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;
  ~HttpTransfer() {
    if (easy) curl.easy_cleanup(easy);
    curl.slist_free_all(headers);
  }
};

}  // namespace detail

using detail::HttpTransfer;

namespace {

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

std::size_t on_answer_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<HttpTransfer*>(user);
  std::size_t bytes = size * count;
  if (transfer->body_only_on_success) {
    long status = 0;
    transfer->curl.easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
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

// The transfer, ready to run; nullopt with the reason when libcurl refuses a setting.
Result<std::unique_ptr<HttpTransfer>> make_transfer(const detail::CurlLibrary& curl, HttpRequest& request) {
  auto transfer = std::make_unique<HttpTransfer>(curl);
  transfer->easy = curl.easy_init();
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
  // This computer is reached directly, never through a proxy from the environment.
  if (auto target = detail::url_target(request.url); target && target->loopback) set(CURLOPT_PROXY, "");
  if (request.allow_address) {
    transfer->allow_address = std::move(request.allow_address);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(transfer.get()));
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
    const std::string& body = request.body ? *request.body : std::string();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_COPYPOSTFIELDS, body.c_str());
  }
  if (!ok) return Error("libcurl refused a setting of the request");
  return transfer;
}

}  // namespace

struct HttpClient::State {
  base::Runtime& runtime;
  base::Logger& log;
  // Set, with the transfer set and its thread, by the first request (start_locked).
  const detail::CurlLibrary* curl = nullptr;
  CURLM* multi = nullptr;

  std::mutex mutex;
  std::deque<std::unique_ptr<HttpTransfer>> incoming;
  std::vector<std::pair<std::uint64_t, std::string>> cancels;
  std::uint64_t next_id = 1;
  bool closing = false;   // every exchange ends at once
  bool stopping = false;  // the thread ends
  std::thread thread;

  // The transfer thread's own.
  std::map<std::uint64_t, std::unique_ptr<HttpTransfer>> active;

  State(base::Runtime& r, base::Logger& l) : runtime(r), log(l) {}
  ~State() {
    active.clear();
    incoming.clear();
    if (multi) curl->multi_cleanup(multi);
  }

  // Loads libcurl and starts the transfer set and its thread, once: a run that never fetches
  // anything never loads the library.
  Result<void> start_locked() {
    if (multi) return {};
    curl = TRY(detail::curl_library());
    multi = curl->multi_init();
    if (!multi) return Error("libcurl could not start its transfer set");
    thread = base::spawn_named("lumo-http", [this] { loop(); }, log);
    return {};
  }

  void wake_locked() {
    if (multi) curl->multi_wakeup(multi);
  }

  void cancel(std::uint64_t id, std::string why) {
    std::lock_guard lock(mutex);
    if (stopping) return;
    cancels.emplace_back(id, std::move(why));
    wake_locked();
  }

  void complete(std::unique_ptr<HttpTransfer> transfer, HttpOutcome outcome) {
    if (transfer->answer_inline) return transfer->done(std::move(outcome));
    runtime.post([done = std::move(transfer->done), outcome = std::move(outcome)]() mutable {
      done(std::move(outcome));
    });
  }

  void finish(std::unique_ptr<HttpTransfer> transfer, CURLcode code) {
    curl->multi_remove_handle(multi, transfer->easy);
    long status = 0;
    curl->easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // The answer began (a status came) and its body broke off: what came is the body.
    const bool broken_body = (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR) && status != 0;
    if (broken_body && transfer->keep_broken_body && transfer->refused_address.empty() && !transfer->too_big) {
      HttpAnswer answer{static_cast<int>(status), std::move(transfer->answer), {}};
      complete(std::move(transfer), std::move(answer));
      return;
    }
    if (code == CURLE_WRITE_ERROR && transfer->body_skipped) {
      complete(std::move(transfer), HttpAnswer{static_cast<int>(status), {}, {}});
      return;
    }
    if (code == CURLE_OK) {
      HttpAnswer answer{static_cast<int>(status), std::move(transfer->answer), {}};
      char* redirect = nullptr;
      if (curl->easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect)
        answer.redirect = redirect;
      complete(std::move(transfer), std::move(answer));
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
    complete(std::move(transfer), std::unexpected(std::move(why)));
  }

  void loop() {
    for (;;) {
      std::deque<std::unique_ptr<HttpTransfer>> added;
      std::vector<std::pair<std::uint64_t, std::string>> cancelled;
      bool closed = false;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        added.swap(incoming);
        cancelled.swap(cancels);
        closed = closing;
      }
      if (closed) {
        for (auto& transfer : added) complete(std::move(transfer), std::unexpected(std::string(kClosingText)));
        added.clear();
        for (auto& [id, transfer] : active) {
          curl->multi_remove_handle(multi, transfer->easy);
          complete(std::move(transfer), std::unexpected(std::string(kClosingText)));
        }
        active.clear();
      }
      for (auto& transfer : added) {
        if (curl->multi_add_handle(multi, transfer->easy) != CURLM_OK) {
          complete(std::move(transfer), std::unexpected(std::string("libcurl could not start the transfer")));
          continue;
        }
        std::uint64_t id = transfer->id;
        active.emplace(id, std::move(transfer));
      }
      for (auto& [id, why] : cancelled) {
        auto it = active.find(id);
        if (it == active.end()) continue;  // already answered
        std::unique_ptr<HttpTransfer> transfer = std::move(it->second);
        active.erase(it);
        curl->multi_remove_handle(multi, transfer->easy);
        complete(std::move(transfer), std::unexpected(std::move(why)));
      }
      int running = 0;
      curl->multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl->multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* owner = nullptr;
        curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        CURLcode code = message->data.result;
        auto it = active.find(static_cast<HttpTransfer*>(owner)->id);
        if (it == active.end()) continue;
        std::unique_ptr<HttpTransfer> transfer = std::move(it->second);
        active.erase(it);
        finish(std::move(transfer), code);
      }
      curl->multi_poll(multi, nullptr, 0, kPollMillis, nullptr);
    }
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
    m_state->wake_locked();
  }
  if (m_state->thread.joinable()) m_state->thread.join();
  for (auto& [id, transfer] : m_state->active) m_state->curl->multi_remove_handle(m_state->multi, transfer->easy);
  m_state->active.clear();
  std::lock_guard lock(m_state->mutex);
  m_state->incoming.clear();
}

void HttpClient::send(HttpRequest request, HttpDone done) {
  start(std::move(request), std::move(done), false);
}

void HttpClient::start(HttpRequest request, HttpDone done, bool answer_inline) {
  Result<std::unique_ptr<HttpTransfer>> made = Error("the HTTP client is not available");
  {
    std::lock_guard lock(m_state->mutex);
    if (auto started = m_state->start_locked(); !started)
      made = started.error();
    else
      made = make_transfer(*m_state->curl, request);
  }
  if (!made) {
    if (answer_inline) return done(std::unexpected(made.error().message()));
    m_state->runtime.post([done = std::move(done), why = made.error().message()]() mutable {
      done(std::unexpected(std::move(why)));
    });
    return;
  }
  std::unique_ptr<HttpTransfer> transfer = std::move(*made);
  transfer->done = std::move(done);
  transfer->answer_inline = answer_inline;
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
    m_state->incoming.push_back(std::move(transfer));
    m_state->wake_locked();
  }
  // The time limit runs on the runtime's clock, so tests move it with their fake clock.
  m_state->runtime.post_after(request.timeout, [weak = std::weak_ptr<State>(m_state), id,
                                                 why = describe_duration(request.timeout)]() mutable {
    if (auto state = weak.lock()) state->cancel(id, std::move(why));
  });
}

void HttpClient::close() {
  std::lock_guard lock(m_state->mutex);
  m_state->closing = true;
  m_state->wake_locked();
}

namespace {

struct OutcomeSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<HttpOutcome> outcome;

  void set(HttpOutcome value) {
    std::lock_guard lock(mutex);
    if (!outcome) outcome = std::move(value);
    ready.notify_all();
  }
};

// Fills the slot with a failure when the completion is dropped unrun (the runtime shut down).
struct OutcomeDelivery {
  std::shared_ptr<OutcomeSlot> slot;
  explicit OutcomeDelivery(std::shared_ptr<OutcomeSlot> s) : slot(std::move(s)) {}
  OutcomeDelivery(OutcomeDelivery&&) = default;
  OutcomeDelivery& operator=(OutcomeDelivery&&) = default;
  ~OutcomeDelivery() {
    if (slot) slot->set(std::unexpected(std::string(kClosingText)));
  }
};

}  // namespace

HttpOutcome HttpClient::perform(HttpRequest request) {
  LUMO_ASSERT(!m_state->runtime.on_worker_thread(), "a runtime worker must not wait on the network");
  auto slot = std::make_shared<OutcomeSlot>();
  start(
      std::move(request),
      [delivery = OutcomeDelivery(slot)](HttpOutcome outcome) mutable { delivery.slot->set(std::move(outcome)); },
      true);
  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->outcome.has_value(); });
  return std::move(*slot->outcome);
}

}  // namespace lumo::backend

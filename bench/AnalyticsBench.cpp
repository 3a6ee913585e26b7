// Analytics: recording one event (catalogue check, context, record, queue) beside appending the
// same compact JSON line to a file (open, append, close); and one send run of 200 queued events
// to a loopback server beside the same POST made with libcurl alone on a kept handle.
#include "LoopbackHttpServer.h"
#include "MemoryVaultStore.h"
#include "Peers.h"
#include "TempDir.h"
#include "backend/AnalyticsQueue.h"
#include "backend/AnalyticsSender.h"
#include "backend/Backend.h"
#include "backend/BackendApp.h"
#include "backend/HttpClient.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "base/Runtime.h"
#include "platform/Analytics.h"
#include "platform/DataFolder.h"
#include "platform/Vault.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumo::backend {

namespace {

using Json = nlohmann::ordered_json;

// A quiet log: the benchmark's own output stays readable.
class AnalyticsBenchLog final : public base::Logger {
 public:
  void line(std::string_view) override {}
};

class AnalyticsBenchApp final : public BackendApp {
 public:
  void emit(std::string_view, std::string) override {}
  void mark_update_required() override {}
};

const Json kProps = {{"ok", true}, {"ms", 412}, {"why", "timeout"}};

void BM_AnalyticsTrackEvent(benchmark::State& state) {
  testing::TempDir home;
  AnalyticsBenchLog log;
  platform::DataFolder data(home.path(), base::Clock::system(), log);
  (void)data.write_config_value("recent_projects", Json::array({"/a", "/b"}));
  NoAnalyticsSender sender;
  AnalyticsQueue queue(data, sender);
  for (auto _ : state) queue.track_event("refine", kProps);
  benchmark::DoNotOptimize(queue.started());
}
BENCHMARK(BM_AnalyticsTrackEvent)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AppendJsonLineToFile(benchmark::State& state) {
  testing::TempDir home;
  const std::string path = (home.path() / "events.jsonl").string();
  // The same record as the queue keeps: its line is written whole each time.
  const std::string line =
      Json{{"id", "0b7a1c7e-5f0e-4d2b-9c1a-3e8f2a6b7c9d"},
           {"name", "refine"},
           {"at", 1700000000000},
           {"props", {{"ok", true}, {"ms", 412}, {"why", "timeout"}, {"ctx_working", 0}, {"ctx_projects", 2},
                      {"ctx_days", 0}, {"ctx_voice", "session"}}}}
          .dump() +
      "\n";
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}
BENCHMARK(BM_AppendJsonLineToFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

LUMO_COMPARE("BM_AnalyticsTrackEvent", "BM_AppendJsonLineToFile", lumo::bench::time_at_most(3));

constexpr int kBatchEvents = 200;

// The backend's sender, counting the batches it has sent so a run can wait for the background
// send the 200th record starts.
class CountingAnalyticsSender final : public AnalyticsSender {
 public:
  explicit CountingAnalyticsSender(AnalyticsSender& inner) : m_inner(inner) {}
  SendOutcome send(std::string body) override {
    const SendOutcome outcome = m_inner.send(std::move(body));
    std::lock_guard lock(m_mutex);
    ++m_sent;
    m_changed.notify_all();
    return outcome;
  }
  bool signed_in() override { return m_inner.signed_in(); }
  int sent() {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  // False when no batch past `seen` was sent within the limit.
  bool wait_past(int seen) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_sent > seen; });
  }

 private:
  AnalyticsSender& m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_sent = 0;
};

// Takes every batch at once, as if the server had answered.
class AnsweredAnalyticsSender final : public AnalyticsSender {
 public:
  SendOutcome send(std::string body) override {
    benchmark::DoNotOptimize(body.data());
    return SendOutcome::Done;
  }
};

// One send run: the 200th record starts the background send, and the run ends when the sender
// has answered. The queue before it is filled with the timing paused.
void run_send_batches(benchmark::State& state, AnalyticsQueue& queue, CountingAnalyticsSender& sender) {
  // The start records "app_started" on a job of its own: once it is in, the first send takes it,
  // and no batch below gets a record more than it counts.
  const auto given_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (queue.queued().empty() && std::chrono::steady_clock::now() < given_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  queue.send_analytics();
  for (auto _ : state) {
    state.PauseTiming();
    // The last run's background send is over once the queue's send lock is free (this send
    // finds the queue empty), so the next batch goes whole.
    queue.send_analytics();
    for (int i = 1; i < kBatchEvents; ++i) queue.track_event("refine", kProps);
    const int sent = sender.sent();
    state.ResumeTiming();
    queue.track_event("refine", kProps);
    if (!sender.wait_past(sent)) {
      state.SkipWithError("the 200th record started no send");
      break;
    }
  }
}

void BM_AnalyticsSend200(benchmark::State& state) {
  testing::LoopbackHttpServer server;
  testing::TempDir home;
  AnalyticsBenchLog log;
  platform::DataFolder data(home.path(), base::Clock::system(), log);
  testing::MemoryVaultStore store;
  platform::Vault vault(store, home.path() / "vault", base::Clock::system(), log);
  base::Runtime runtime(base::RuntimeOptions{}, log, base::Clock::system());
  AnalyticsBenchApp app;
  platform::NoAnalytics backend_analytics;
  auto made = Backend::create(app, backend_analytics, runtime, base::Clock::system(), log, vault, data,
                              BackendOptions{.api_base = server.url(), .app_version = "0.4.178", .platform = "linux"});
  if (!made) {
    state.SkipWithError("no client");
    return;
  }
  std::unique_ptr<Backend> backend = std::move(*made);
  BackendAnalyticsSender backend_sender(*backend);
  CountingAnalyticsSender sender(backend_sender);
  {
    AnalyticsQueue queue(data, sender);
    queue.start_analytics(AnalyticsStart{runtime, "0.4.178", false});
    run_send_batches(state, queue, sender);
  }
  backend->http().close();
  runtime.shutdown();
}
BENCHMARK(BM_AnalyticsSend200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// For reading the send's figure: the same run with a sender that answers at once, so what is
// left is the queue's own part (the background job, the batch and its body).
void BM_AnalyticsSend200Answered(benchmark::State& state) {
  testing::TempDir home;
  AnalyticsBenchLog log;
  platform::DataFolder data(home.path(), base::Clock::system(), log);
  base::Runtime runtime(base::RuntimeOptions{}, log, base::Clock::system());
  AnsweredAnalyticsSender answered;
  CountingAnalyticsSender sender(answered);
  {
    AnalyticsQueue queue(data, sender);
    queue.start_analytics(AnalyticsStart{runtime, "0.4.178", false});
    run_send_batches(state, queue, sender);
  }
  runtime.shutdown();
}
BENCHMARK(BM_AnalyticsSend200Answered)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CurlPost200(benchmark::State& state) {
  testing::LoopbackHttpServer server;
  // The plain way to the same work: each event kept as its JSON line, the batch joined into the
  // body the queue sends and posted with libcurl on a kept handle. As in the queue's run, the first
  // 199 records are made with the timing paused, so both runs meet the server after the same pause.
  const std::string head =
      R"({"install":"0b7a1c7e-5f0e-4d2b-9c1a-3e8f2a6b7c9d","session":"1c7e0b7a-5f0e-4d2b-9c1a-3e8f2a6b7c9d",)"
      R"x("app":{"version":"0.4.178","os":"Debian GNU/Linux 12 (bookworm) (6.1.0)","arch":"x86_64",)x"
      R"("build":"release","platform":"linux"},"events":[)";
  const auto event_line = [] {
    return Json{{"id", "0b7a1c7e-5f0e-4d2b-9c1a-3e8f2a6b7c9d"},
                {"name", "refine"},
                {"at", 1700000000000},
                {"props", {{"ok", true}, {"ms", 412}, {"why", "timeout"}, {"ctx_working", 0}, {"ctx_projects", 2},
                           {"ctx_voice", "session"}}}}
        .dump();
  };
  const std::string url = server.url("/v1/events");
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  std::vector<std::string> records;
  std::string body;
  for (auto _ : state) {
    state.PauseTiming();
    records.clear();
    for (int i = 1; i < kBatchEvents; ++i) records.push_back(event_line());
    state.ResumeTiming();
    records.push_back(event_line());
    body = head;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (i > 0) body += ',';
      body += records[i];
    }
    body += "]}";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("post failed");
      break;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    benchmark::DoNotOptimize(status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_CurlPost200)->Unit(benchmark::kMicrosecond)->UseRealTime();

LUMO_COMPARE("BM_AnalyticsSend200", "BM_CurlPost200", lumo::bench::time_at_most(2));

// For reading the send's figure: the process's HTTP client alone posting a body of the batch's
// size, beside BM_CurlPost200.
void BM_HttpClientPost40k(benchmark::State& state) {
  testing::LoopbackHttpServer server;
  AnalyticsBenchLog log;
  base::Runtime runtime(base::RuntimeOptions{}, log, base::Clock::system());
  auto http = HttpClient::create(runtime, log);
  std::string body(40000, 'x');
  for (auto _ : state) {
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = server.url("/v1/events");
    request.body = body;
    auto outcome = (*http)->perform(std::move(request));
    benchmark::DoNotOptimize(outcome);
  }
  (*http)->close();
  runtime.shutdown();
}
BENCHMARK(BM_HttpClientPost40k)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The send's two parts beside the whole plain post: the queue's own share, and the HTTP client's.
LUMO_COMPARE("BM_AnalyticsSend200Answered", "BM_CurlPost200");
LUMO_COMPARE("BM_HttpClientPost40k", "BM_CurlPost200");

}  // namespace

}  // namespace lumo::backend

#include "FakeBackend.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef LUMO_FAKES_DIR
#error "the build sets LUMO_FAKES_DIR"
#endif

namespace lumo::backend {

namespace {

std::size_t append_bytes(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

FakeBackend::~FakeBackend() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

std::filesystem::path FakeBackend::scenario(std::string_view name) {
  return std::filesystem::path(LUMO_FAKES_DIR) / "backend" / "scenarios" / (std::string(name) + ".json");
}

bool FakeBackend::start(const std::filesystem::path& scenario, std::string_view host) {
  int out[2];
  if (pipe(out) != 0) {
    error = "pipe failed";
    return false;
  }
  std::string script = (std::filesystem::path(LUMO_FAKES_DIR) / "backend" / "fake_backend.py").string();
  std::string scenario_text = scenario.string();
  std::string host_text(host);
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execlp("python3", "python3", script.c_str(), scenario_text.c_str(), "--host", host_text.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  if (!line.starts_with("port ")) {
    error = "the fake did not start: " + line;
    return false;
  }
  m_host = host_text;
  m_port = std::stoi(line.substr(5));
  return true;
}

nlohmann::ordered_json FakeBackend::route_reply(std::optional<std::string> label, std::optional<std::string> decision,
                                               std::optional<std::string> chat,
                                               const std::vector<RouteChoice>& candidates,
                                               std::optional<bool> clearly) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  if (label) answer["label"] = *label;
  nlohmann::ordered_json decide = nlohmann::ordered_json::object();
  if (decision) decide["decision"] = *decision;
  if (chat) decide["chat"] = *chat;
  if (!candidates.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RouteChoice& choice : candidates) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      item["chat"] = choice.chat;
      if (choice.differs) item["differs"] = *choice.differs;
      list.push_back(std::move(item));
    }
    decide["candidates"] = std::move(list);
  }
  if (!decide.empty()) answer["decide"] = std::move(decide);
  if (clearly) answer["verify"] = nlohmann::ordered_json{{"clearly", *clearly}};
  return nlohmann::ordered_json{{"json", std::move(answer)}};
}

std::string FakeBackend::base() const {
  return fmt::format("http://{}:{}", m_host, m_port);
}

std::string FakeBackend::fetch(std::string_view method, std::string_view path, const std::string& body,
                               long* status) const {
  CURL* easy = curl_easy_init();
  std::string url = base() + std::string(path);
  std::string answer;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_bytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  // The fake's controls answer at once; a fake that stalls fails the test's wait instead of
  // hanging it.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_perform(easy);
  if (status) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(easy);
  return answer;
}

nlohmann::json FakeBackend::requests() const {
  return nlohmann::json::parse(fetch("GET", "/_fake/requests"), nullptr, false);
}

nlohmann::json FakeBackend::requests_to(std::string_view method, std::string_view path) const {
  nlohmann::json all = requests();
  nlohmann::json chosen = nlohmann::json::array();
  if (!all.is_array()) return chosen;
  for (auto& request : all)
    if (request.value("method", "") == method && request.value("path", "") == path) chosen.push_back(request);
  return chosen;
}

void FakeBackend::release(std::string_view gate) const {
  fetch("POST", fmt::format("/_fake/release?gate={}", gate));
}

bool FakeBackend::wait_for_requests(std::string_view method, std::string_view path, std::size_t count) const {
  // The fake's threads take their own (real) time to read a request; this waits for that event,
  // it does not pass time for the code under test.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    if (requests_to(method, path).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

nlohmann::json FakeBackend::live() const {
  return nlohmann::json::parse(fetch("GET", "/_fake/live"), nullptr, false);
}

std::optional<nlohmann::json> FakeBackend::wait_for_live(const std::function<bool(const nlohmann::json&)>& done,
                                                         std::chrono::milliseconds limit) const {
  // Real time, for the fake's own threads and the program under test, which runs on its own.
  auto give_up = std::chrono::steady_clock::now() + limit;
  while (true) {
    nlohmann::json seen = live();
    if (seen.is_object() && done(seen)) return seen;
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool FakeBackend::live_send(const nlohmann::json& actions, std::optional<std::size_t> connection) const {
  long status = 0;
  fetch("POST", connection ? fmt::format("/_fake/live/send?conn={}", *connection) : "/_fake/live/send",
        actions.dump(), &status);
  return status == 200;
}

std::string FakeBackend::live_turn_audio(std::size_t connection, std::size_t turn) const {
  long status = 0;
  std::string pcm = fetch("GET", fmt::format("/_fake/live/audio?conn={}&turn={}", connection, turn), {}, &status);
  return status == 200 ? pcm : std::string();
}

void FakeBackend::go_down(std::chrono::milliseconds span) const {
  fetch("POST", fmt::format("/_fake/down?ms={}", span.count()));
}

}  // namespace lumo::backend

/*
 * Gives the helper's tests both ends of the request channel: a temporary home with the tools
 * linked into a folder, and the app's part, played on plain files. A tool writes a request,
 * claim_request takes it out of the folder, and write_answer puts the reply under the same id.
 * AppSide::poll joins the two for in-process runs, where HookClock calls it from inside the tool's
 * own sleep.
 */
#include "HelperTestKit.h"

#include "helper/CliTools.h"
#include "helper/ToolTable.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumo::testing {

namespace fs = std::filesystem;

ToolCopies::ToolCopies() {
  for (std::string_view name : helper::kToolNames)
    (*this)[name];
}

fs::path ToolCopies::operator[](std::string_view name) {
  fs::path copy = m_dir / name;
  // A second lookup of a name reuses its link. A hard link can't cross file systems, so this
  // throws if the temporary folder is on another one than the build.
  if (!fs::exists(copy)) fs::create_hard_link(LUMO_HELPER_PATH, copy);
  return copy;
}

DataRoot::DataRoot() {
  // The request folder is left out, so a test can tell from its absence that a tool wrote nothing.
  fs::create_directories(session_dir());
}

fs::path DataRoot::lumo_dir() const {
  return home() / ".lumo" / "projects" / "tmp-project-0a1b2c3d";
}

fs::path DataRoot::req() const {
  return lumo_dir() / "req";
}

fs::path DataRoot::session_dir() const {
  return lumo_dir() / "sessions" / std::string(kChat);
}

EnvChanges DataRoot::env() const {
  return {{"HOME", home().string()},
          {"LUMO_DIR", lumo_dir().string()},
          {"LUMO_SESSION_DIR", session_dir().string()}};
}

helper::HelperEnv DataRoot::helper_env() const {
  return {lumo_dir().string(), session_dir().string()};
}

std::optional<Claimed> claim_request(const fs::path& req, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::error_code ec;
    // A folder that isn't there yet sets ec and gives an empty loop, so the wait goes on until a
    // tool creates it.
    for (const auto& entry : fs::directory_iterator(req, ec)) {
      std::string name = entry.path().filename();
      // "7.answer.json" ends in ".json" too; without the second check an answer would be claimed
      // as a request.
      if (!name.ends_with(".json") || name.ends_with(".answer.json")) continue;
      fs::path claimed = entry.path();
      claimed.replace_extension(".claimed");
      fs::rename(entry.path(), claimed, ec);
      if (ec) continue;  // taken by someone else, or withdrawn
      Claimed request{entry.path().stem(), read_text(claimed), {}};
      fs::remove(claimed);
      request.value = Json::parse(request.text);
      return request;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Waiting for a real process to write its request, bounded by the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void write_answer(const fs::path& req, const std::string& id, std::string_view text) {
  write_text(req / (id + ".answer.json"), text);
}

std::vector<std::string> req_names(const fs::path& req) {
  return list_names(req);
}

void AppSide::poll() {
  // A zero limit still scans once, so this takes requests one by one until none is left.
  while (auto request = claim_request(req, std::chrono::milliseconds(0))) {
    seen.push_back(*request);
    if (answer)
      if (auto text = answer(*request)) write_answer(req, request->id, *text);
  }
}

void HookClock::sleep_for(std::chrono::nanoseconds duration) {
  ++sleeps;
  // The count is already raised here, so the hook sees 1 at the first sleep.
  if (between_polls) between_polls();
  m_fake.sleep_for(duration);
}

ToolOutcome run_tool_in_process(std::string_view mode, const std::vector<std::string>& args,
                                const helper::ToolContext& context, std::string stdin_text,
                                bool stdin_is_terminal) {
  helper::BufferSink out;
  helper::BufferSink err;
  bool read = false;
  int code = helper::run_cli_mode(
      mode, args,
      [&] {
        EXPECT_FALSE(read) << "standard input read twice";
        read = true;
        return stdin_text;
      },
      stdin_is_terminal, out, err, context);
  return {code, out.bytes(), err.bytes()};
}

}  // namespace lumo::testing

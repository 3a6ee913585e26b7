/*
 * Runs the fake agent from files in a temporary folder and gathers what a turn leaves behind.
 * FakeAgent writes a scenario for the node script to read, and its readers parse the logs kept
 * beside it. TestServices hands the driver a set of services that point back into itself, with
 * steering functions kept under a mutex because turns may run on another thread.
 */
#include "AcpTestSupport.h"

#include "ProgramOnPath.h"
#include "platform/ProcessCommand.h"
#include "records/ActivityItem.h"

#include <fstream>

namespace lumo::harness::acp::testing {

std::filesystem::path node_program() {
  return lumo::testing::program_on_path("node");
}

std::filesystem::path fake_agent_script() {
  return std::filesystem::path(LUMO_FAKES_DIR) / "acp-agent" / "agent.mjs";
}

std::vector<std::string> EventLog::kinds() const {
  std::vector<std::string> out;
  for (const auto& event : events()) out.push_back(records::acp_event_to_value(event)["kind"].get<std::string>());
  return out;
}

// `services` refers to the other members, so it must stay declared after them.
TestServices::TestServices(base::Clock& c)
    : clock(c), services{clock, log, analytics, once, programs, *this, first_starts} {
  platform::start_child_thread(base::Clock::system(), base::Logger::standard());
}

void TestServices::set_control(std::string_view chat, platform::SteerFn steer) {
  std::lock_guard lock(control_mutex);
  // An empty function is logged as "clear" but still stored, so control() returns an empty
  // function for a cleared chat and an unknown one alike.
  control_changes.push_back((steer ? "set " : "clear ") + std::string(chat));
  controls[std::string(chat)] = std::move(steer);
}

void TestServices::note_chat_error(std::string_view chat, std::string_view code) {
  analytics.note_chat_error(chat, code);
}

platform::SteerFn TestServices::control(const std::string& chat) {
  std::lock_guard lock(control_mutex);
  auto found = controls.find(chat);
  return found == controls.end() ? platform::SteerFn() : found->second;
}

FakeAgent::FakeAgent() {
  std::filesystem::create_directories(work);
}

AcpCommand FakeAgent::command(const Json& scenario) const {
  std::filesystem::path file = dir / "scenario.json";
  std::ofstream(file) << scenario.dump();
  return AcpCommand{node_program().string(),
                    {fake_agent_script().string(), file.string(), (dir / "received.jsonl").string()},
                    {{"NO_BROWSER", "1"}}};
}

std::vector<Json> FakeAgent::received() const {
  std::vector<Json> out;
  std::ifstream file(dir / "received.jsonl");
  for (std::string line; std::getline(file, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

std::vector<Json> FakeAgent::received(std::string_view method) const {
  std::vector<Json> out;
  // The entries belong to a temporary list, so their params can be moved out. The order received
  // is kept.
  for (Json& entry : received())
    if (entry["method"] == method) out.push_back(std::move(entry["params"]));
  return out;
}

std::size_t FakeAgent::starts() const {
  std::ifstream counted(dir / "scenario.json.starts");
  std::size_t starts = 0;
  // One line stands for one start; a missing file counts as zero.
  for (std::string line; std::getline(counted, line);)
    ++starts;
  return starts;
}

}  // namespace lumo::harness::acp::testing

// The helper program started for real under its names: which name runs what, help anywhere in
// the arguments, the usage message, the environment a tool needs, and what its MCP server maps.
#include "HelperTestKit.h"
#include "helper/HelperMain.h"
#include "helper/ToolTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::testing {
namespace {

const std::string kUsage =
    "lumo-helper: run me as one of lumo_ask, lumo_report, lumo_tasks, lumo_screenshot, lumo_loop, "
    "lumo_handoff, "
    "lumo_permit (Lumo places these copies in ~/.lumo/skill/lumo/).\n";

class HelperProgramTest : public ::testing::Test {
 protected:
  ToolCopies tools;
  DataRoot data;
};

TEST(ProgramName, IsTheLoweredFileStem) {
  using helper::NameDecoding;
  using helper::program_name_of;
  struct Row {
    std::string path;
    std::optional<std::string> lossy;
    std::optional<std::string> strict;
  };
  const Row rows[] = {
      {"/opt/lumo/lumo_ask", "lumo_ask", "lumo_ask"},
      {"C:/Lumo/LUMO_ASK.EXE", "lumo_ask", "lumo_ask"},
      {"/x/lumo_ask.old.exe", "lumo_ask.old", "lumo_ask.old"},
      {"/x/.lumo_ask", ".lumo_ask", ".lumo_ask"},
      {"/x/Lumo-Helper", "lumo-helper", "lumo-helper"},
      {"/x/\u00c9T\u00c9", "\u00c9t\u00c9", "\u00c9t\u00c9"},  // only A to Z are lowered
      {"/x/lumo_\xff", "lumo_\uFFFD", std::nullopt},
      {"/x/", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(program_name_of(row.path, NameDecoding::Lossy), row.lossy);
    EXPECT_EQ(program_name_of(row.path, NameDecoding::Strict), row.strict);
  }
}

TEST_F(HelperProgramTest, HelpAnywhereInTheArgumentsPrintsTheToolsHelpAndDoesNothingElse) {
  struct Row {
    std::string tool;
    std::vector<std::string> args;
  };
  const Row rows[] = {
      {"lumo_ask", {"--help"}},
      {"lumo_report", {"result", "-h"}},
      {"lumo_tasks", {"plan", "x", "--help"}},
      {"lumo_screenshot", {"-h"}},
      {"lumo_loop", {"start", "10m", "--help", "x"}},
      {"lumo_handoff", {"ch-1", "done", "-h"}},
      {"lumo_permit", {"--tools", "--help"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool);
    // Standard input stays open: help must not read it, nor start the MCP server.
    ChildProcess child(tools[row.tool], row.args, data.env());
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.out(), std::string(*helper::tool_help(row.tool)) + "\n");
    EXPECT_EQ(child.err(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(data.req())) << "help wrote a request";
  EXPECT_FALSE(std::filesystem::exists(data.session_dir() / "tasks.json"));
}

TEST_F(HelperProgramTest, TheNameDecidesWhatRuns) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Row rows[] = {
      // Case of ASCII letters does not matter.
      {"LUMO_ASK", {"--help"}, 0, ""},
      {"Lumo_Tasks", {"-h"}, 0, ""},
      // The stem keeps all but the last extension.
      {"lumo_ask.old.exe", {"--help"}, 2, kUsage},
      {"lumo_ask.exe", {"--help"}, 0, ""},
      {"lumo-helper", {}, 2, kUsage},
      {"lumo-helper", {"--help"}, 2, kUsage},
      {"lumo-helper", {"x", "--uninstall-data", "a", "b"}, 2, kUsage},
      {"something", {"--uninstall-data", "a", "b"}, 2, kUsage},
      // Under its own name (any case) the switch runs the uninstall, which wants two arguments.
      {"lumo-helper", {"--uninstall-data"}, 2, "usage: lumo-helper --uninstall-data <home> <service>\n"},
      {"Lumo-Helper", {"--uninstall-data", "x"}, 2, "usage: lumo-helper --uninstall-data <home> <service>\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RunResult run = run_child(tools[row.name], row.args, data.env());
    EXPECT_EQ(run.code, row.code);
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.out.empty(), row.code != 0);
  }
}

TEST_F(HelperProgramTest, UnderAToolsNameTheUninstallSwitchIsAnOrdinaryArgument) {
  RunResult run = run_child(tools["lumo_ask"],
                            {"--uninstall-data", data.home().string(), "com.brellin.talkloom"}, data.env());
  // It was taken as the questions text, which is not JSON: no request was written and nothing
  // of the data folder went.
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.starts_with("invalid questions JSON: ")) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists(data.session_dir()));
}

TEST_F(HelperProgramTest, ASymbolicLinkIsNoToolCopy) {
  // The program's name comes from its own file, not argv[0]: a symbolic link resolves to
  // lumo-helper, which is why the app places hard links or copies.
  TempDir links;
  std::filesystem::create_symlink(LUMO_HELPER_PATH, links / "lumo_loop");
  RunResult run = run_child(links / "lumo_loop", {"--help"}, data.env());
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, kUsage);
}

TEST_F(HelperProgramTest, EveryToolNeedsItsEnvironment) {
  const std::string no_dir = "LUMO_DIR not set — not in a Lumo session.\n";
  const std::string not_in_session = "Not in a Lumo session (LUMO_SESSION_DIR unset).\n";
  struct Row {
    std::string tool;
    std::vector<std::string> args;
    EnvChanges env;
    int code;
    std::string err;
  };
  const EnvChanges none = {{"LUMO_DIR", std::nullopt}, {"LUMO_SESSION_DIR", std::nullopt}};
  const EnvChanges empty = {{"LUMO_DIR", ""}, {"LUMO_SESSION_DIR", ""}};
  const EnvChanges not_utf8 = {{"LUMO_DIR", "/tmp/\xff"}, {"LUMO_SESSION_DIR", "/tmp/\xfe/chat"}};
  const Row rows[] = {
      {"lumo_ask", {R"({"questions":[]})"}, none, 1, no_dir},
      {"lumo_ask", {R"({"questions":[]})"}, empty, 1, no_dir},
      {"lumo_ask", {R"({"questions":[]})"}, not_utf8, 1, no_dir},
      {"lumo_report", {"hello"}, none, 1, no_dir},
      {"lumo_screenshot", {}, empty, 1, no_dir},
      {"lumo_loop", {"list"}, none, 1, no_dir},
      {"lumo_handoff", {"ch-1", "done", "note"}, not_utf8, 1, no_dir},
      {"lumo_tasks", {"list"}, none, 2, not_in_session},
      {"lumo_tasks", {"add", "x"}, empty, 2, not_in_session},
      {"lumo_tasks", {"list"}, not_utf8, 2, not_in_session},
      // A chat folder must be named by a chat id before a file is written in it.
      {"lumo_tasks",
       {"add", "x"},
       {{"LUMO_SESSION_DIR", "/tmp/sessions/.."}},
       2,
       "LUMO_SESSION_DIR doesn't name a Lumo chat folder.\n"},
      // Unknown flags are arguments like any other.
      {"lumo_tasks",
       {"--frobnicate"},
       {},
       2,
       "Unknown command '--frobnicate' (plan, start, done, add, list)\n"},
      {"lumo_loop", {"--every", "5m"}, {}, 1, "action: start | stop | list\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tool + " " + (row.args.empty() ? "" : row.args[0]));
    EnvChanges env = data.env();
    for (const auto& [name, value] : row.env)
      env[name] = value;
    RunResult run = run_child(tools[row.tool], row.args, env);
    EXPECT_EQ(run.code, row.code);
    EXPECT_EQ(run.err, row.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(data.req()));
}

TEST_F(HelperProgramTest, ArgumentsThatAreNotUtf8ArriveWithReplacementCharacters) {
  ChildProcess child(tools["lumo_report"], {"progress", "caf\xe9 \xff ok"}, data.env());
  auto request = claim_request(data.req());
  ASSERT_TRUE(request);
  EXPECT_EQ(
      request->text,
      "{\"type\":\"report\",\"kind\":\"progress\",\"text\":\"caf\uFFFD \uFFFD ok\",\"session\":\"chat-1\"}");
  EXPECT_EQ(child.wait(), 0);
}

// An agent waits for the MCP server's first two answers before each turn: while it serves, the
// server has mapped none of the keyring's libraries (libsecret and the libgcrypt it brings), which
// only the uninstall needs. (The optimised program maps none of the GLib chain either; the
// sanitized one links more of the platform layer, GLib's users with it.)
TEST_F(HelperProgramTest, TheMcpServerMapsNoKeyringLibrary) {
  const std::vector<std::string> forms[] = {{}, {"--tools"}};
  for (const std::vector<std::string>& args : forms) {
    SCOPED_TRACE(args.empty() ? "the permission server" : "the tools server");
    ChildProcess server(tools["lumo_permit"], args, data.env());
    server.write_stdin(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
        "\n");
    ASSERT_TRUE(server.wait_for_out_lines(2)) << server.out() << server.err();
    // Read while the server waits for its next line.
    const std::string maps = read_text(std::filesystem::path("/proc") / std::to_string(server.pid()) / "maps");
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the server's maps were not read";
    for (std::string_view library : {"libsecret-1.so", "libgcrypt.so"})
      EXPECT_EQ(maps.find(library), std::string::npos) << "the server mapped " << library;
    server.close_stdin();
    EXPECT_EQ(server.wait(), 0);
  }
}

}  // namespace
}  // namespace lumo::testing

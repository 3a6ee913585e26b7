// lumo_permit driven by the official MCP TypeScript client (the npm package
// @modelcontextprotocol/sdk, installed by scripts/setup), the test playing the app.
#include "HelperTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumo::testing {
namespace {

namespace fs = std::filesystem;

// Runs lumo_permit as a real child process behind a Node client and follows a tool call from the
// client to the app and back. A test gives drive() the server arguments and the calls, then claims
// the request file from the data folder, writes the answer, and calls report() last. That order
// matters: report() waits for the client to exit, which it can't do while a call still waits for
// its answer. The client prints one JSON object at its end, and the tests check its members.
class McpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (fs::exists(fs::path(LUMO_MCP_CLIENT_DIR) / "node_modules" / "@modelcontextprotocol" / "sdk") &&
        fs::exists(node))
      return;
    // scripts/test runs scripts/setup first; there a missing client is a failure, not a skip.
    if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "the MCP client is not installed (run scripts/setup)";
    // Reached only without the variable, because FAIL() returns from SetUp. GoogleTest doesn't run
    // the test body after either outcome.
    GTEST_SKIP() << "the MCP client is not installed (run scripts/setup)";
  }

  // Starts the client on a plan (see drive_lumo_permit.mjs).
  std::unique_ptr<ChildProcess> drive(const std::vector<std::string>& server_args, Json calls) {
    Json plan = Json::object();
    plan["server"] = tools["lumo_permit"].string();
    plan["args"] = server_args;
    // The session folder's last path part becomes the "session" member of a request, hence
    // "chat-1" in the expected texts.
    plan["env"] =
        Json{{"LUMO_DIR", data.lumo_dir().string()}, {"LUMO_SESSION_DIR", data.session_dir().string()}};
    plan["calls"] = std::move(calls);
    // The plan travels as one command-line argument, which Linux caps at 128 KiB, so a test that
    // needs a huge message passes a number in "pad" instead of the bytes.
    return std::make_unique<ChildProcess>(
        node,
        std::vector<std::string>{(fs::path(LUMO_MCP_CLIENT_DIR) / "drive_lumo_permit.mjs").string(),
                                 plan.dump()},
        data.env());
  }
  Json report(ChildProcess& client) {
    EXPECT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.err();
    // Empty output becomes a null value rather than going to the parser, so a client that died
    // early shows up through its exit status and standard error.
    return client.out().empty() ? Json() : Json::parse(client.out());
  }

  fs::path node = "/usr/bin/node";
  ToolCopies tools;
  DataRoot data;
};

TEST_F(McpClientTest, ClaudeCodesPermissionPrompt) {
  auto client = drive(
      {},
      Json::parse(
          R"([{"name":"permit","arguments":{"tool_name":"Bash","input":{"command":"make"},"tool_use_id":"toolu_7"}}])"));
  // The wait covers the start of Node and of the server as well as the call itself.
  auto request = claim_request(data.req(), std::chrono::seconds(60));
  ASSERT_TRUE(request) << client->err();
  EXPECT_EQ(
      request->text,
      R"({"type":"permission","tool_name":"Bash","input":{"command":"make"},"tool_use_id":"toolu_7","session":"chat-1"})");
  const std::string decision = R"({"behavior":"allow","updatedInput":{"command":"make"}})";
  write_answer(data.req(), request->id, decision);

  Json result = report(*client);
  EXPECT_EQ(result["serverInfo"], Json::parse(R"({"name":"lumo","version":"1.0"})"));
  EXPECT_EQ(result["capabilities"], Json::parse(R"({"tools":{}})"));
  EXPECT_EQ(result["ping"], Json::object());
  ASSERT_EQ(result["tools"].size(), 1u);
  EXPECT_EQ(result["tools"][0]["name"], "permit");
  // dump() quotes and escapes the decision, since the result carries it as a text string and not
  // as a nested object.
  EXPECT_EQ(result["results"],
            Json::parse(R"([{"content":[{"type":"text","text":)" + Json(decision).dump() + "}]}]"));
  EXPECT_EQ(result["serverExit"], 0);
  EXPECT_EQ(result["serverStderr"], "");
  EXPECT_EQ(req_names(data.req()), std::vector<std::string>{});
}

// A permission for a write of a file larger than one message may carry: the message is dropped,
// and the call fails at once by its id instead of waiting for an answer that never comes; the
// next call is answered as usual.
TEST_F(McpClientTest, APermissionTooLargeToReadFailsAtOnce) {
  auto client = drive({}, Json::parse(R"([
      {"name":"permit","arguments":{"tool_name":"Write","input":{"file_path":"/p/big.txt"}},"pad":17000000},
      {"name":"permit","arguments":{"tool_name":"Bash","input":{"command":"make"},"tool_use_id":"toolu_8"}}])"));
  // The first request to appear must already be the second call's; had the large one been written,
  // the text below would name Write.
  auto request = claim_request(data.req(), std::chrono::seconds(60));
  ASSERT_TRUE(request) << client->err();
  EXPECT_EQ(
      request->text,
      R"({"type":"permission","tool_name":"Bash","input":{"command":"make"},"tool_use_id":"toolu_8","session":"chat-1"})");
  write_answer(data.req(), request->id, R"({"behavior":"deny","message":"no"})");

  Json result = report(*client);
  ASSERT_EQ(result["results"].size(), 2u) << result.dump();
  // The client puts "MCP error" and the code in front of the server's own message.
  EXPECT_EQ(result["results"][0]["error"], "MCP error -32600: message over 16777216 bytes dropped");
  EXPECT_EQ(result["results"][1]["content"][0]["text"], R"({"behavior":"deny","message":"no"})");
}

TEST_F(McpClientTest, CodexsHelperTools) {
  // Of these three calls only ask waits for the app, so one answer lets the client run to its end.
  auto client = drive({"--tools"}, Json::parse(R"([
      {"name":"ask","arguments":{"questions":[{"question":"Go on?","header":"Go","options":[{"label":"Yes"}]}]}},
      {"name":"tasks","arguments":{"command":"plan","steps":["Build","Test"]}},
      {"name":"report","arguments":{"kind":"progress","text":"built"}}])"));
  auto question = claim_request(data.req(), std::chrono::seconds(60));
  ASSERT_TRUE(question) << client->err();
  EXPECT_EQ(question->value["type"], "ask");
  write_answer(data.req(), question->id,
               R"({"answers":[{"question":"Go on?","selected":["Yes"],"other":""}],"cancelled":false})");

  Json result = report(*client);
  std::vector<std::string> names;
  for (const Json& tool : result["tools"])
    names.push_back(tool["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"ask", "report", "tasks", "screenshot", "loop", "handoff"}));
  ASSERT_EQ(result["results"].size(), 3u);
  EXPECT_EQ(result["results"][0]["content"][0]["text"],
            R"({"answers":[{"question":"Go on?","selected":["Yes"],"other":""}],"cancelled":false})");
  EXPECT_EQ(result["results"][1]["content"][0]["text"], "1. [ ] Build\n2. [ ] Test");
  EXPECT_EQ(result["results"][2]["content"][0]["text"], "reported");
  // A report returns without an answer, so its request file still lies in the folder after the
  // client has ended and a wait of zero is enough.
  auto report_request = claim_request(data.req(), std::chrono::seconds(0));
  ASSERT_TRUE(report_request);
  EXPECT_EQ(report_request->text, R"({"type":"report","kind":"progress","text":"built","session":"chat-1"})");
}

}  // namespace
}  // namespace lumo::testing

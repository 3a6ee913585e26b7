// The chat commands over the real bridge, as the hub calls them: a project made active, chats
// created in its folder and in a new worktree, typed requests with pasted and dropped images run
// by the real Claude Code while the transcript is read in pages, the chat's mode, model, effort
// and agent changed, a running turn stopped, and chats pinned, hidden, opened, archived and
// deleted. Then a table of bad arguments per command, none of which changes a file.
#include "ChatBridgeFixture.h"
#include "UnchangeableFolder.h"
#include "base/Base64.h"
#include "commands/ChatAttachCommands.h"
#include "harness/histories/SessionsSync.h"
#include "platform/ProjectKey.h"
#include "store/ChatFolders.h"
#include "store/ChatListing.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"
#include "store/WorkspaceStore.h"
#include "turn/PrDraftTurn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>

namespace lumo::commands::test {
namespace {

// A PNG's first bytes: enough for a file that is an image by its content.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "fake image body";

class ChatCommandsTest : public ChatBridgeTest {
 protected:
  Json chat_args(const std::string& sid, Json more = Json::object()) {
    Json args = {{"folder", folder()}, {"sid", sid}};
    for (auto& [key, item] : more.items()) args[key] = item;
    return args;
  }
  Json record(const std::string& sid) {
    auto chat = store::load_session(data, folder(), sid);
    if (!chat) return Json();
    return Json::parse(records::session_response(*chat));
  }
  // The chat's transcript as "<kind>: <text>" lines.
  std::vector<std::string> transcript_texts(const std::string& sid) {
    std::vector<std::string> found;
    for (const auto& entry : store::read_transcript(data, folder(), sid))
      found.push_back(entry.value("kind", "") + ": " + entry.value("text", ""));
    return found;
  }
};

TEST_F(ChatCommandsTest, TheUsersPathThroughAProjectAndItsChats) {
  serve_over_bridge(R"({"side":"Title","steps":[
    {"delay_ms":1500,"text":"Looked at the image."},
    {"delay_ms":20000,"text":"This one is stopped."}]})");

  EXPECT_EQ(value("lumo_set_active", {{"folder", folder()}}), Json());
  EXPECT_EQ(value("sessions_list", {{"folder", folder()}}), Json::array());

  // A chat in the project folder itself, made active.
  Json first = value("session_create", {{"folder", folder()}, {"harness", "claude"}, {"workspace", "main"},
                                        {"title", "  Look at the logo  "}, {"prompt", ""}, {"paths", Json::array()}});
  const std::string sid = first["id"];
  EXPECT_EQ(first["workspace_id"], "main");
  EXPECT_EQ(first["title"], "Look at the logo");
  EXPECT_EQ(first["title_source"], "user");
  EXPECT_EQ(value("session_active")["id"], sid);
  EXPECT_EQ(value("sessions_list", {{"folder", folder()}}).size(), 1u);

  // A pasted image and a dropped one go with a typed request; the turn streams while the
  // transcript is read in pages.
  const std::string pasted =
      value("attach_pasted_image", chat_args(sid, {{"data", base::base64_encode(kPng)}, {"mime", " Image/PNG "}}));
  EXPECT_TRUE(pasted.starts_with((project / ".lumo-uploads" / "pasted" / "Pasted image ").string())) << pasted;
  EXPECT_TRUE(pasted.ends_with(".png"));
  EXPECT_EQ(testing::read_text(project / ".lumo-uploads" / ".gitignore"), "*\n");
  testing::write_text(home.path() / "drop.png", kPng);
  testing::write_text(home.path() / "notes.txt", "not a picture");
  const std::filesystem::path dropped = project / ".lumo-uploads" / "dropped";
  Json copied = value("attach_copy_images", {{"paths", {(home.path() / "drop.png").string(), pasted,
                                                        (home.path() / "notes.txt").string()}},
                                             {"folder", folder()}, {"sid", sid}});
  ASSERT_EQ(copied.size(), 3u);
  EXPECT_EQ(copied[0], (dropped / "drop.png").string());  // under its own name
  EXPECT_EQ(testing::read_text(dropped / "drop.png"), kPng);
  EXPECT_EQ(copied[1], pasted);  // already in the uploads folder
  EXPECT_EQ(copied[2], (home.path() / "notes.txt").string());  // not a picture: attached where it is
  // The same image dropped again is the same file; another picture of that name gets a number.
  EXPECT_EQ(value("attach_copy_images", {{"paths", {(home.path() / "drop.png").string()}}, {"folder", folder()}})[0],
            copied[0]);
  std::filesystem::create_directory(home.path() / "other");
  testing::write_text(home.path() / "other" / "drop.png", kPng + "x");
  EXPECT_EQ(value("attach_copy_images",
                  {{"paths", {(home.path() / "other" / "drop.png").string()}}, {"folder", folder()}})[0],
            (dropped / "drop 2.png").string());

  const std::uint64_t sending = send("chat_send", {{"folder", folder()}, {"text", "What is in these?"}, {"paths", copied}});
  ASSERT_FALSE(events_named("lumo://session-event", 1, std::chrono::seconds(90)).empty());
  Json page = value("transcript_page", {{"folder", folder()}, {"sessionId", sid}, {"gen", 0}});
  ASSERT_FALSE(page["rows"].empty());
  EXPECT_EQ(page["rows"][0]["kind"], "user");
  EXPECT_EQ(page["rows"][0]["o"], 0);
  EXPECT_EQ(page["has_before"], false);
  Json reply = wait_reply(sending);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"]["mode"], "sent");
  ASSERT_FALSE(events_named("lumo://turn-finished", 1, std::chrono::seconds(30)).empty());

  // Paging: the whole transcript, then one row, then the rows before it and after it.
  Json all = value("transcript_page", {{"folder", folder()}, {"sessionId", sid}, {"gen", 0}});
  ASSERT_GE(all["rows"].size(), 2u);
  Json last = value("transcript_page", {{"folder", folder()}, {"sessionId", sid}, {"gen", all["gen"]}, {"n", 1}});
  ASSERT_EQ(last["rows"].size(), 1u);
  EXPECT_EQ(last["rows"][0], all["rows"].back());
  EXPECT_EQ(last["has_before"], true);
  Json before = value("transcript_page", {{"folder", folder()}, {"sessionId", sid}, {"gen", all["gen"]},
                                          {"before", last["start"]}, {"n", 1000}});
  EXPECT_EQ(before["rows"].size(), all["rows"].size() - 1);
  Json after = value("transcript_page", {{"folder", folder()}, {"sessionId", sid}, {"gen", all["gen"]},
                                         {"after", before["end"]}});
  EXPECT_EQ(after["rows"], last["rows"]);
  Json since = value("transcript_since", {{"folder", folder()}, {"sessionId", sid}, {"offset", all["end"]},
                                          {"gen", all["gen"]}});
  EXPECT_EQ(since["rows"], Json::array());
  EXPECT_EQ(since["reset"], false);
  const Json user = value("transcript_read", {{"folder", folder()}, {"sessionId", sid}})[0];
  EXPECT_EQ(user["text"], "What is in these?");
  EXPECT_EQ(user["attachments"], copied);

  // A running turn is stopped.
  const std::uint64_t working = send("chat_send", {{"folder", folder()}, {"text", "Take your time."}, {"paths", Json::array()}});
  ASSERT_TRUE(wait_until([&] { return turns->running_turn(sid) != nullptr && model_request_waiting(); }));
  EXPECT_EQ(value("turn_stop", {{"sid", sid}}), true);
  EXPECT_EQ(wait_reply(working)["ok"].is_boolean(), true);
  ASSERT_TRUE(wait_until([&] { return turns->running_turn(sid) == nullptr; }));
  EXPECT_EQ(value("turn_stop", {{"sid", sid}}), false);

  // Mode, model, effort and agent.
  EXPECT_EQ(value("session_set_permission", chat_args(sid, {{"mode", "plan"}, {"prev", "plan"}})), Json());
  EXPECT_EQ(record(sid)["permission_mode"], "plan");
  EXPECT_EQ(record(sid)["plan_prev"], first["permission_mode"]);
  EXPECT_EQ(value("session_set_permission", chat_args(sid, {{"mode", "ask"}})), Json());
  EXPECT_FALSE(record(sid).contains("plan_prev"));
  EXPECT_EQ(value("session_set_model", chat_args(sid, {{"model", " sonnet"}})), Json());
  EXPECT_EQ(record(sid)["model"], " sonnet");
  EXPECT_EQ(value("session_set_model", chat_args(sid, {{"model", "   "}})), Json());
  EXPECT_FALSE(record(sid).contains("model") && !record(sid)["model"].is_null());
  EXPECT_EQ(value("session_set_effort", chat_args(sid, {{"effort", "high"}}))["effort"], "high");
  EXPECT_EQ(value("chat_model_choice", chat_args(sid, {{"choice", "opus"}})), Json());
  EXPECT_EQ(record(sid)["model"], "opus");
  Json switched = value("session_set_harness", chat_args(sid, {{"harness", "antigravity"}}));
  EXPECT_EQ(switched["harness"], "gemini");
  EXPECT_EQ(switched["id"], sid);
  EXPECT_EQ(switched["model"], "gemini-3.8-flash-high");
  EXPECT_EQ(error("session_set_permission", chat_args(sid, {{"mode", "plan"}})), "Plan mode is Claude Code's only");
  EXPECT_EQ(record(sid)["permission_mode"], "ask");

  // A second chat in a new worktree, and a third in the project folder.
  Json second = value("session_create", {{"folder", folder()}, {"harness", "codex"}, {"workspace", "new"},
                                         {"model", "gpt-5"}, {"prompt", ""}, {"paths", Json::array()}});
  ASSERT_NE(second["workspace_id"], "main");
  auto workspace = store::load_workspace(data, folder(), second["workspace_id"].get<std::string>());
  ASSERT_TRUE(workspace);
  EXPECT_TRUE(fs::is_directory(workspace->directory));
  EXPECT_EQ(second["model"], "gpt-5");
  Json third = value("session_new", {{"folder", folder()}, {"harness", "claude"}, {"workspace", "main"}});
  EXPECT_EQ(value("session_active")["id"], third["id"]);

  // Pins: only "project" and "top", as written.
  EXPECT_EQ(value("session_pin", chat_args(sid, {{"place", "top"}}))["pinned"], "top");
  EXPECT_FALSE(value("session_pin", chat_args(sid, {{"place", "Top"}})).contains("pinned"));

  // Hiding the active chat makes the chat of its workspace made before it active: a chat without
  // a workspace id, as chats were written before they recorded it, is in the root one.
  ASSERT_TRUE(store::change_session(data, folder(), sid, [](records::Session& chat) {
    chat.workspace_id.reset();
    return Result<store::Save>(store::Save::Yes);
  }));
  forget_events();
  EXPECT_EQ(value("session_hide", chat_args(third["id"]))["id"], sid);
  EXPECT_EQ(value("session_active")["id"], sid);
  EXPECT_EQ(record(third["id"])["hidden"], true);
  // Hiding a chat that is not active changes nothing else.
  EXPECT_EQ(value("session_hide", chat_args(second["id"])), Json());
  EXPECT_EQ(value("session_active")["id"], sid);
  // Opening a hidden chat shows it again.
  EXPECT_EQ(value("session_open", chat_args(third["id"]))["hidden"], false);
  EXPECT_EQ(record(third["id"])["hidden"], false);
  EXPECT_EQ(value("session_show", chat_args(second["id"]))["id"], second["id"]);
  EXPECT_EQ(value("session_rename", chat_args(second["id"], {{"title", std::string(81, 'x')}}))["title"],
            std::string(79, 'x') + "…");

  // Archiving the active chat with no other chat of its workspace leaves none active.
  forget_events();
  EXPECT_EQ(value("session_archive", chat_args(second["id"], {{"archived", true}})), Json());
  EXPECT_EQ(record(second["id"])["archived"], true);
  EXPECT_EQ(events_named("lumo://session-changed", 1, std::chrono::seconds(5)).back(), Json());
  EXPECT_EQ(value("session_active"), Json());
  EXPECT_EQ(value("session_archive", chat_args(second["id"], {{"archived", false}})), Json());
  EXPECT_EQ(record(second["id"])["hidden"], true);
  EXPECT_EQ(value("sessions_recent", {{"limit", 0}}).size(), 1u);

  // Deleting a chat lists it as deleted and tells the windows; what waited in its queue goes with
  // it, and it takes no request after.
  const std::string third_id = third["id"];
  queue->queue_chat_request(third_id, "Waiting.", {});
  forget_events();
  EXPECT_EQ(value("session_delete", chat_args(third["id"])), Json());
  EXPECT_FALSE(store::load_session(data, folder(), third_id));
  EXPECT_TRUE(queue->chat_queue_get(third_id).empty());
  EXPECT_TRUE(turns->chat_closed(third_id));
  EXPECT_EQ(events_named("lumo://sessions-synced", 1, std::chrono::seconds(5)).front(), Json({{"folder", folder()}}));
}

// Holds every blocking thread of the runtime, as running turns hold them, until let go one at a
// time; the jobs that come meanwhile wait in order.
class BusyPool {
 public:
  BusyPool(base::Runtime& runtime, std::size_t threads) : m_gates(threads) {
    for (std::promise<void>& gate : m_gates)
      runtime.spawn_blocking([this, opened = gate.get_future().share()] {
        ++m_holding;
        opened.wait();
      });
  }
  ~BusyPool() {
    while (m_let_go < m_gates.size())
      let_go_one();
  }
  bool all_held() const { return m_holding == m_gates.size(); }
  void let_go_one() { m_gates[m_let_go++].set_value(); }

 private:
  std::vector<std::promise<void>> m_gates;
  std::size_t m_let_go = 0;
  std::atomic<std::size_t> m_holding = 0;
};

// A chat's first request, given when the chat is made, runs in that chat even when the user opened
// another chat of the project before the request went: with the blocking threads busy, the
// request waits behind the opening.
TEST_F(ChatCommandsTest, AChatsFirstRequestRunsInThatChatWhenAnotherIsOpenedBeforeItGoes) {
  serve_over_bridge(R"({"side":"Title","steps":[{"text":"Done."}],"rules":[
    {"contains":"The first request","main":true,"reply":{"text":"The new chat answers."}}]})");
  EXPECT_EQ(value("lumo_set_active", {{"folder", folder()}}), Json());
  const Json no_paths = Json::array();
  const std::string other = value("session_create", {{"folder", folder()},
                                                     {"harness", "claude"},
                                                     {"workspace", "main"},
                                                     {"prompt", ""},
                                                     {"paths", no_paths}})["id"];

  std::optional<BusyPool> busy(std::in_place, runtime, 8);
  ASSERT_TRUE(wait_until([&] { return busy->all_held(); }, std::chrono::seconds(30)));
  const std::uint64_t made = send("session_create", {{"folder", folder()},
                                                     {"harness", "claude"},
                                                     {"workspace", "main"},
                                                     {"prompt", "The first request"},
                                                     {"paths", no_paths}});
  const std::uint64_t opened = send("session_open", chat_args(other));
  // Answered on the event loop once the two before it are dispatched.
  EXPECT_EQ(value("session_live", {{"sid", other}}), Json::array());
  busy->let_go_one();
  const Json chat = wait_reply(made);
  ASSERT_EQ(chat["ok"], true) << chat.dump();
  EXPECT_EQ(wait_reply(opened)["ok"], true);
  busy.reset();
  ASSERT_EQ(events_named("lumo://turn-finished", 1, std::chrono::seconds(90)).size(), 1u);

  EXPECT_EQ(transcript_texts(chat["value"]["id"]),
            (std::vector<std::string>{"user: The first request", "agent: The new chat answers."}));
  EXPECT_EQ(transcript_texts(other), std::vector<std::string>{});
  EXPECT_EQ(value("session_active")["id"], other);
}

// A typed request goes to the chat the page names, even when the project's active chat changed
// before the request went (another window or a hotkey opened another chat while the blocking
// threads were busy), where it went to the active chat.
TEST_F(ChatCommandsTest, ATypedRequestGoesToTheChatThePageNamesWhenTheActiveChatChangedMeanwhile) {
  serve_over_bridge(R"({"side":"Title","steps":[{"text":"Chat A answers."}]})");
  EXPECT_EQ(value("lumo_set_active", {{"folder", folder()}}), Json());
  const Json new_chat = {{"folder", folder()},
                         {"harness", "claude"},
                         {"workspace", "main"},
                         {"prompt", ""},
                         {"paths", Json::array()}};
  const std::string a = value("session_create", new_chat)["id"];
  const std::string b = value("session_create", new_chat)["id"];
  EXPECT_EQ(value("session_open", chat_args(a))["id"], a);

  std::optional<BusyPool> busy(std::in_place, runtime, 8);
  ASSERT_TRUE(wait_until([&] { return busy->all_held(); }, std::chrono::seconds(30)));
  const std::uint64_t sent =
      send("chat_send", {{"folder", folder()}, {"sid", a}, {"text", "For chat A"}, {"paths", Json::array()}});
  // Answered on the event loop once the send before it is dispatched.
  EXPECT_EQ(value("session_live", {{"sid", a}}), Json::array());
  active.activate_chat(folder(), b);
  busy.reset();
  const Json reply = wait_reply(sent);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"]["mode"], "sent");
  EXPECT_EQ(transcript_texts(a), (std::vector<std::string>{"user: For chat A", "agent: Chat A answers."}));
  EXPECT_EQ(transcript_texts(b), std::vector<std::string>{});
  EXPECT_EQ(store::list_sessions(data, folder()).size(), 2u);
  EXPECT_EQ(
      error("chat_send", {{"folder", folder()}, {"sid", "../a"}, {"text", "x"}, {"paths", Json::array()}}),
      "invalid chat id");
}

// A chat imported from Claude Code's own session shows that session's conversation once opened:
// the windows are told while it loads, and a chat of Lumo's own loads nothing.
TEST_F(ChatCommandsTest, OpeningAnImportedChatBringsInItsAgentsConversation) {
  store::FolderChatListing listing;
  harness::StoreSessionsSync sync{data, agent_index, *sink, listing};
  stand_ins.sessions_sync = &sync;
  const std::string agent_id = "0b8f5a52-1c1e-4c1a-9f1e-00000000000a";
  const fs::path dir = *platform::claude_project_dir(data.home(), folder());
  fs::create_directories(dir);
  const Json request{
      {"type", "user"},  {"sessionId", agent_id},
      {"cwd", folder()}, {"message", {{"role", "user"}, {"content", "Why does the build fail?"}}},
      {"uuid", "u1"},    {"timestamp", "2025-06-01T10:00:05.000Z"}};
  const Json answer{
      {"type", "assistant"},
      {"sessionId", agent_id},
      {"cwd", folder()},
      {"message",
       {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "A header is missing."}}}}}},
      {"uuid", "a1"},
      {"parentUuid", "u1"},
      {"timestamp", "2025-06-01T10:00:07.000Z"}};
  testing::write_text(dir / (agent_id + ".jsonl"), request.dump() + "\n" + answer.dump() + "\n");

  const Json imported = value("agent_chats_import", {{"folder", folder()}, {"ids", {agent_id}}});
  ASSERT_EQ(imported.size(), 1u) << imported.dump();
  const std::string sid = imported[0];
  forget_events();
  EXPECT_EQ(value("session_open", chat_args(sid))["imported"], true);
  const std::vector<Json> loads = events_named("lumo://history", 2, std::chrono::seconds(60));
  EXPECT_EQ(loads,
            (std::vector<Json>{{{"sid", sid}, {"loading", true}}, {{"sid", sid}, {"loading", false}}}));
  std::vector<std::string> texts;
  for (const auto& entry : store::read_transcript(data, folder(), sid))
    texts.push_back(entry.value("text", ""));
  EXPECT_EQ(texts, (std::vector<std::string>{"Why does the build fail?", "A header is missing."}));

  // A chat made in Lumo has no agent history to bring in.
  const Json own = value("session_new", {{"folder", folder()}, {"harness", "claude"}, {"workspace", "main"}});
  forget_events();
  value("session_open", chat_args(own["id"]));
  value("session_open", chat_args(sid));
  const std::vector<Json> again = events_named("lumo://history", 2, std::chrono::seconds(60));
  ASSERT_EQ(again.size(), 2u);
  for (const Json& load : again)
    EXPECT_EQ(load["sid"], sid);
}

// An imported chat deleted while its opening still brings in a long history: the sync's lines
// don't bring its folder back without its record.
TEST_F(ChatCommandsTest, AnImportedChatDeletedWhileItsHistoryLoadsLeavesNoFolderBehind) {
  store::FolderChatListing listing;
  harness::StoreSessionsSync sync{data, agent_index, *sink, listing};
  stand_ins.sessions_sync = &sync;
  const std::string agent_id = "0b8f5a52-1c1e-4c1a-9f1e-00000000000b";
  const fs::path dir = *platform::claude_project_dir(data.home(), folder());
  fs::create_directories(dir);
  const std::string request =
      Json{{"type", "user"},
           {"cwd", folder()},
           {"message", {{"role", "user"}, {"content", "Read the next part of the log"}}},
           {"timestamp", "2025-06-01T10:00:05.000Z"}}
          .dump() +
      "\n";
  const std::string answer =
      Json{{"type", "assistant"},
           {"cwd", folder()},
           {"message",
            {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", std::string(2000, 'x')}}}}}},
           {"timestamp", "2025-06-01T10:00:06.000Z"}}
          .dump() +
      "\n";
  std::string lines;
  for (int i = 0; i < 10000; ++i)
    lines += request + answer;
  testing::write_text(dir / (agent_id + ".jsonl"), lines);
  const Json imported = value("agent_chats_import", {{"folder", folder()}, {"ids", {agent_id}}});
  ASSERT_EQ(imported.size(), 1u) << imported.dump();
  const std::string sid = imported[0];

  forget_events();
  value("session_open", chat_args(sid));
  ASSERT_FALSE(events_named("lumo://history", 1, std::chrono::seconds(60)).empty());
  value("session_delete", chat_args(sid));
  ASSERT_EQ(events_named("lumo://history", 2, std::chrono::seconds(120)).size(), 2u);
  const auto chat_folder = store::chat_folder_path(data, folder(), sid);
  EXPECT_FALSE(chat_folder && fs::exists(*chat_folder)) << chat_folder->string();
}

// Per command, bad arguments and the error each gives. None of them changes a file.
// The title jobs the chat store starts, by chat id.
class RecordedTitleJobs final : public store::TitleJobStarter {
 public:
  void start_title_job(store::TitleJob job) override {
    std::lock_guard guard(m_mutex);
    m_sids.push_back(job.sid);
  }
  std::vector<std::string> sids() {
    std::lock_guard guard(m_mutex);
    return m_sids;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_sids;
};

TEST_F(ChatCommandsTest, AHandedOverChatsFirstTurnRecordsTheUsersWordsAndGetsItsTitle) {
  bridge_events.emplace(data, live, *sink);
  runner.emplace(make_services(*bridge_events));
  stand_ins.runner = &*runner;
  RecordedTitleJobs jobs;
  titles->set_job_starter(jobs);
  fake_acp_agent(
      Json{{"as", "codex"},
           {"prompt", Json::array({Json{{"update",
                                         {{"sessionUpdate", "agent_message_chunk"},
                                          {"content", {{"type", "text"}, {"text", "On it."}}}}}}})}});
  records::Session chat = make_chat();
  chat.title = "Login page";
  store::save_session(data, folder(), chat);
  active.activate_chat(folder(), chat.id);

  const Json made =
      value("session_switch", Json{{"folder", folder()}, {"harness", "codex"}, {"text", "  go on  "}});
  const std::string sid = made.value("id", "");
  ASSERT_FALSE(sid.empty()) << made.dump();
  const auto kinds = [&] {
    std::vector<std::string> found;
    for (const Json& entry : transcript(sid))
      found.push_back(entry.value("kind", ""));
    return found;
  };
  ASSERT_TRUE(wait_until([&] { return kinds().size() >= 3; })) << ::testing::PrintToString(kinds());
  EXPECT_EQ(kinds(), (std::vector<std::string>{"handoff", "user", "agent"}));
  EXPECT_EQ(jobs.sids(), std::vector<std::string>{sid});
  EXPECT_EQ(transcript(sid)[1]["text"], "go on");
}

TEST_F(ChatCommandsTest, APullRequestIsDraftedInAnInternalTurnOfTheActiveChat) {
  bridge_events.emplace(data, live, *sink);
  runner.emplace(make_services(*bridge_events));
  turn::TurnPrDraftAgent drafts(*runner, active, data);
  workspace::PrDraftAgent* const stand_in = stand_ins.pr_draft_agent;
  stand_ins.pr_draft_agent = &drafts;
  make_chat();  // the workspace "ws-notes"
  records::Session chat = acp_chat("codex", "auto");
  chat.title = "Tidy the notes";
  store::save_session(data, folder(), chat);
  active.activate_chat(folder(), chat.id);
  const std::string answer =
      R"({"title": "Tidy the notes file", "body": "Why and what", "commit_message": "Tidy"})";
  fake_acp_agent(
      Json{{"as", "codex"},
           {"prompt", Json::array({Json{{"update",
                                         {{"sessionUpdate", "agent_message_chunk"},
                                          {"content", {{"type", "text"}, {"text", answer}}}}}}})}});

  EXPECT_EQ(value("pr_draft", Json{{"folder", folder()}, {"id", "ws-notes"}}),
            (Json{{"title", "Tidy the notes file"},
                  {"body", "Why and what"},
                  {"commit_message", "Tidy"},
                  {"drafted", true}}));
  const auto prompts = received("session/prompt");
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_TRUE(prompts[0]["prompt"][0].value("text", "").starts_with("[Lumo internal] Draft a pull request"));
  // The internal turn leaves no request of the user's in the chat.
  for (const Json& entry : transcript(chat.id))
    EXPECT_NE(entry.value("kind", ""), "user") << entry.dump();
  stand_ins.pr_draft_agent = stand_in;
}

TEST_F(ChatCommandsTest, AWholeTurnForTheFrontEndRunsInTheActiveChat) {
  bridge_events.emplace(data, live, *sink);
  runner.emplace(make_services(*bridge_events));
  stand_ins.runner = &*runner;
  fake_acp_agent(Json{{"as", "codex"},
                      {"prompt", Json::array({Json{{"update", {{"sessionUpdate", "agent_message_chunk"},
                                                               {"content", {{"type", "text"}, {"text", "Tidied."}}}}}}})}});
  const records::Session chat = acp_chat("codex", "auto");
  active.activate_chat(folder(), chat.id);
  EXPECT_EQ(value("claude_turn", Json{{"folder", folder()}, {"prompt", "Tidy up"}}),
            (Json{{"session_id", "fake-session-1"}, {"result", "Tidied."}, {"is_error", false}}));
  ASSERT_FALSE(transcript(chat.id).empty());
  EXPECT_EQ(transcript(chat.id).front()["kind"], "user");
  EXPECT_EQ(transcript(chat.id).front()["text"], "Tidy up");

  // A chat whose agent is none of the six can't begin a turn: that is the command's error.
  const records::Session odd = store::create_session(data, folder(), "bogus");
  active.activate_chat(folder(), odd.id);
  EXPECT_EQ(error("claude_turn", Json{{"folder", folder()}, {"prompt", "Tidy up"}}), "unknown harness bogus");
}

// A link to the project, a trailing slash or a ".." name the same folder, so the same chats: the
// project made active under another spelling takes the place of the earlier entry rather than
// showing in the hub twice with each chat in both.
TEST_F(ChatCommandsTest, AProjectMadeActiveUnderAnotherSpellingIsListedOnce) {
  make_chat();
  fs::create_directory_symlink(project, home.path() / "link");
  fs::create_directories(project / "sub");
  fs::create_directories(home.path() / "other");
  value("lumo_set_active", {{"folder", (home.path() / "other").string()}});
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {folder(), "proj"},
      {(home.path() / "link").string(), "link"},
      {folder() + "/", "proj"},
      {(project / "sub" / "..").string(), "proj"}};
  for (const auto& [spelling, name] : spellings) {
    SCOPED_TRACE(spelling);
    value("lumo_set_active", {{"folder", spelling}});
    const Json recent = value("projects_recent");
    ASSERT_EQ(recent.size(), 2u) << recent.dump();
    EXPECT_EQ(recent[0]["folder"], spelling);
    EXPECT_EQ(recent[0]["name"], name);
    EXPECT_EQ(recent[1]["folder"], (home.path() / "other").string());
    EXPECT_EQ(value("sessions_recent", {{"limit", 10}}).size(), 1u);
  }
}

TEST_F(ChatCommandsTest, BadArgumentsAreRefusedAndChangeNothing) {
  const records::Session chat = make_chat();
  const std::string sid = chat.id;
  const std::string huge(1 << 20, 'h');
  value("lumo_set_active", {{"folder", folder()}});
  testing::write_text(project / "a-file.txt", "not a folder");

  auto tree = [&] {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      if (entry.is_regular_file() && entry.path().filename() != "index.lock")
        files[entry.path().string()] = entry.file_size();
    return files;
  };
  const auto files_before = tree();
  const auto record_before = record(sid);

  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  const std::string f = folder();
  const std::vector<Case> cases = {
      {"session_open", {{"folder", f}}, "invalid args `sid` for command `session_open`: command session_open missing required key sid"},
      {"session_open", {{"folder", f}, {"sid", 5}}, "invalid args `sid` for command `session_open`: invalid type: integer `5`, expected a string"},
      {"session_open", {{"folder", f}, {"sid", "../" + sid}}, "no such session: ../" + sid},
      {"session_open", {{"folder", f}, {"sid", "fresh:nope"}}, "unknown harness: nope"},
      {"session_open", {{"folder", f}, {"sid", "fresh:"}}, "unknown harness: "},
      {"session_show", {{"folder", f}, {"sid", "nope"}}, "no such session"},
      {"session_hide", {{"folder", f}, {"sid", ".."}}, "no such session"},
      {"session_hide", {{"folder", f}, {"sid", huge}}, "no such session"},
      {"session_pin", {{"folder", f}, {"sid", "nope"}, {"place", "top"}}, "no such chat"},
      {"session_pin", {{"folder", f}, {"sid", sid}, {"place", 1}}, "invalid args `place` for command `session_pin`: invalid type: integer `1`, expected a string"},
      {"session_rename", {{"folder", f}, {"sid", "x/y"}, {"title", "t"}}, "no such session: x/y"},
      {"session_set_model", {{"folder", f}, {"sid", "nope"}, {"model", "m"}}, "no such session"},
      {"session_set_effort", {{"folder", f}, {"sid", "nope"}}, "no such session"},
      {"session_set_permission", {{"folder", f}, {"sid", sid}, {"mode", "Plan"}}, "mode must be auto | ask-destructive | ask | plan"},
      {"session_set_permission", {{"folder", f}, {"sid", sid}, {"mode", " auto"}}, "mode must be auto | ask-destructive | ask | plan"},
      {"session_set_permission", {{"folder", f}, {"sid", "../x"}, {"mode", "auto"}}, "no such session"},
      {"session_set_harness", {{"folder", f}, {"sid", sid}, {"harness", "gpt"}}, "unknown harness: gpt"},
      {"session_set_harness", {{"folder", f}, {"sid", "nope"}, {"harness", "codex"}}, "no such session"},
      {"chat_model_choice", {{"folder", f}, {"sid", sid}, {"choice", "FREE"}}, "unknown choice FREE"},
      {"chat_model_choice", {{"folder", f}, {"sid", sid}, {"choice", "free"}, {"model", "gpt-5"}}, "no free model"},
      {"chat_model_choice", {{"folder", f}, {"sid", "nope"}, {"choice", "opus"}}, "no such session"},
      {"turn_stop", {{"sid", "../../x"}}, "invalid chat id"},
      {"chat_command_note", {{"folder", f}, {"sid", "a/b"}, {"text", "t"}}, "invalid chat id"},
      {"chat_command_log", {{"folder", f}, {"sid", sid}}, "invalid args `text` for command `chat_command_log`: command chat_command_log missing required key text"},
      {"attach_pasted_image", {{"data", "!!"}, {"mime", "image/png"}, {"folder", f}}, "not an image: "},
      {"attach_pasted_image", {{"data", "aGk="}, {"mime", "text/plain"}, {"folder", f}}, "Only images can be pasted as attachments."},
      {"attach_pasted_image", {{"data", ""}, {"mime", "image/png"}, {"folder", f}}, "The pasted image is empty."},
      {"attach_pasted_image", {{"data", "aGk="}, {"mime", "image/png"}, {"folder", f + "/missing"}}, "The chat's folder isn't there."},
      {"attach_pasted_image", {{"data", "aGk="}, {"mime", "image/png"}, {"folder", "  "}}, "Pick a project first."},
      {"session_create", {{"folder", f}, {"harness", "x"}, {"workspace", "main"}, {"prompt", ""}, {"paths", Json::array()}}, "unknown harness: x"},
      {"session_create", {{"folder", f}, {"harness", "claude"}, {"workspace", "new"}, {"start", "no-such-branch"}, {"prompt", ""}, {"paths", Json::array()}}, "branch no-such-branch not found on origin or locally"},
      {"session_create", {{"folder", f}, {"harness", "claude"}, {"workspace", "main"}, {"prompt", ""}}, "invalid args `paths` for command `session_create`: command session_create missing required key paths"},
      {"session_new", {{"folder", f}, {"harness", "gpt"}, {"workspace", "main"}}, "unknown harness: gpt"},
      {"session_archive", {{"folder", f}, {"sid", "nope"}, {"archived", false}}, "no such chat"},
      {"session_archive", {{"folder", f}, {"sid", "nope"}, {"archived", "yes"}}, "invalid args `archived` for command `session_archive`: invalid type: string \"yes\", expected a boolean"},
      {"session_delete", {{"folder", f}, {"sid", "nope"}}, "no such session"},
      {"session_delete", {{"folder", f}, {"sid", "../sessions"}}, "invalid chat id"},
      {"transcript_page", {{"folder", f}, {"sessionId", sid}, {"gen", "x"}}, "invalid args `gen` for command `transcript_page`: invalid type: string \"x\", expected u64"},
      {"sessions_recent", {{"limit", -1}}, "invalid args `limit` for command `sessions_recent`: invalid value: integer `-1`, expected u64"},
  };
  // Only a folder is a project.
  const std::vector<Case> not_folders = {
      {"lumo_set_active", {{"folder", f + "/missing"}}, "\"" + f + "/missing\" isn't a folder"},
      {"lumo_set_active", {{"folder", f + "/a-file.txt"}}, "\"" + f + "/a-file.txt\" isn't a folder"},
      {"lumo_set_active", {{"folder", "proj"}}, "\"proj\" isn't a folder"},
      {"lumo_set_active", {{"folder", ""}}, "\"\" isn't a folder"},
      // A path typed where no folder dialog shows: a chat of it would have nowhere to live.
      {"session_create",
       {{"folder", f + "/missing"},
        {"harness", "claude"},
        {"workspace", "main"},
        {"prompt", "hi"},
        {"paths", Json::array()}},
       "\"" + f + "/missing\" isn't a folder"},
      {"session_create",
       {{"folder", "~/app"},
        {"harness", "claude"},
        {"workspace", "new"},
        {"start", "main"},
        {"prompt", ""},
        {"paths", Json::array()}},
       "\"~/app\" isn't a folder"},
      {"session_new",
       {{"folder", f + "/a-file.txt"}, {"harness", "claude"}, {"workspace", "main"}},
       "\"" + f + "/a-file.txt\" isn't a folder"},
      {"session_new",
       {{"folder", "proj"}, {"harness", "claude"}, {"workspace", "new"}},
       "\"proj\" isn't a folder"},
      {"chat_send",
       {{"folder", f + "/missing"}, {"text", "hi"}, {"paths", Json::array()}},
       "\"" + f + "/missing\" isn't a folder"},
  };
  for (const std::vector<Case>* table : {&cases, &not_folders})
    for (const Case& c : *table) {
      Json frame = call(c.command, c.args);
      ASSERT_EQ(frame["ok"], false) << c.command << " " << c.args.dump().substr(0, 200) << " " << frame.dump()
                                    << "\n"
                                    << [&] {
                                         std::string lines;
                                         for (const std::string& line : log.lines())
                                           lines += line.substr(0, 300) + "\n";
                                         return lines;
                                       }();
      const std::string text = frame["error"];
      if (c.error.ends_with(": "))
        EXPECT_TRUE(text.starts_with(c.error)) << c.command << ": " << text;
      else
        EXPECT_EQ(text.substr(0, 400), c.error.substr(0, 400))
            << c.command << " " << c.args.dump().substr(0, 200);
    }
  EXPECT_EQ(tree(), files_before);
  EXPECT_EQ(record(sid), record_before);
  // The transcript readers answer empty for ids that name no chat.
  EXPECT_EQ(value("transcript_read", {{"folder", f}, {"sessionId", "../x"}}), Json::array());
  EXPECT_EQ(value("transcript_page", {{"folder", f}, {"sessionId", "../x"}, {"gen", 0}})["rows"], Json::array());
}

// A chat whose record the system won't let Lumo replace (a folder made read-only, a full disk):
// a pin, like a rename, fails with the cause instead of answering a pin that isn't kept.
TEST_F(ChatCommandsTest, APinThatCantBeSavedFails) {
  const records::Session chat = make_chat();
  const auto record_before = record(chat.id);
  testing::UnchangeableFolder guard(*store::chat_folder_path(data, folder(), chat.id));
  if (!guard.ok()) GTEST_SKIP() << "can't make a folder unchangeable here";
  for (const char* command : {"session_pin", "session_rename"}) {
    SCOPED_TRACE(command);
    EXPECT_FALSE(error(command, chat_args(chat.id, {{"place", "top"}, {"title", "Kept"}})).empty());
  }
  EXPECT_EQ(record(chat.id), record_before);
}

}  // namespace
}  // namespace lumo::commands::test

#include "store/ChatTasks.h"

#include "StoreFixture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace lumo::store {
namespace {

using nlohmann::ordered_json;
using ::testing::HasSubstr;
using testing::read_text;
using testing::write_text;

// ordered_json keeps members in the order given here, which the comparisons of whole saved texts
// rely on.
ordered_json task(const std::string& id, const std::string& title, const std::string& status) {
  return {{"id", id}, {"title", title}, {"status", status}};
}

TEST(ParseTaskList, DoneTasksKeepTheTimeTheyWereFirstSeenDone) {
  // Tasks 3 and 4 are stored as done with times that can't be used, one negative and one
  // fractional, so they count as having none.
  const std::string stored = R"([
    {"id":"1","title":"A","status":"done","done_at":1000},
    {"id":"2","title":"B","status":"pending"},
    {"id":"3","title":"C","status":"done","done_at":-4},
    {"id":"4","title":"D","status":"done","done_at":1.5}
  ])";
  struct Case {
    ordered_json item;
    std::optional<std::uint64_t> done_at;
  };
  // The time of the call is 50 and the usable stored time is 1000, so the result shows which was
  // taken. "Completed" and "complete" count as done as well, and a task that is no longer done
  // loses its done_at, even one that came with the item.
  const Case cases[] = {
      {task("1", "A", "done"), 1000},
      {task("1", "A", "Completed"), 1000},
      {task("9", "A", "complete"), 1000},  // matched by its title
      {task("2", "B", "done"), 50},        // it was not done before
      {task("3", "C", "done"), 50},        // a negative time is no time
      {task("4", "D", "done"), 50},
      {task("5", "E", "done"), 50},
      {{{"id", "1"}, {"title", "A"}, {"status", "pending"}, {"done_at", 7}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto list = parse_task_list(stored, {c.item}, 50);
    ASSERT_EQ(list.size(), 1u);
    if (c.done_at)
      EXPECT_EQ(list[0]["done_at"], *c.done_at) << c.item.dump();
    else
      EXPECT_FALSE(list[0].contains("done_at")) << c.item.dump();
  }
  // A stored list that is no array counts as empty; other members pass through in their order.
  auto list =
      parse_task_list("{}", {ordered_json{{"x", 1}, {"status", "done"}, {"done_at", 3}, {"y", 2}}}, 50);
  // The item's own done_at of 3 is not believed: it is dropped and the time of the call is added
  // at the end, behind "y".
  EXPECT_EQ(list[0].dump(), R"({"x":1,"status":"done","y":2,"done_at":50})");
}

TEST(TaskItems, FromPlanUpdates) {
  auto items = task_items_from_update({{"Fix the login page!", "in_progress", "high"},
                                       {"A\u00f1adir prueba", "pending", ""},
                                       {"???", "pending", ""},
                                       {"a  b", "done", ""},
                                       {std::string(60, 'z'), "pending", ""},
                                       {std::string(39, 'q') + " rest", "pending", ""}});
  std::vector<std::string> ids;
  for (const auto& item : items)
    ids.push_back(item["id"]);
  // Each space becomes its own hyphen, so two spaces give "a--b". A title with no letter or number
  // falls back to its position counted from zero, "task-2". The cut to 40 characters is not
  // followed by a trim: 39 letters and " rest" end in a hyphen.
  EXPECT_THAT(ids, ::testing::ElementsAre("fix-the-login-page", "a\u00f1adir-prueba", "task-2", "a--b",
                                          std::string(40, 'z'), std::string(39, 'q') + "-"));
  EXPECT_EQ(items[0].dump(),
            R"({"id":"fix-the-login-page","title":"Fix the login page!","status":"in_progress",)"
            R"("note":"priority: high"})");
  // Without a priority the note is empty but still present.
  EXPECT_EQ(items[1]["note"], "");
  EXPECT_EQ(task_id_slug("\u00c9T\u00c9 \u0663", 0),
            "\u00e9t\u00e9-\u0663");  // letters and numbers of any script
}

TEST(TaskItems, FromAgentTodos) {
  // The six entries cover each status and wrongly typed members. Every entry yields an item, even
  // an empty object, so the numbers in the ids keep matching the positions in the agent's list.
  auto items =
      tasks_from_agent_todos({{{"content", "Write tests"}, {"status", "in_progress"}, {"priority", "high"}},
                              {{"content", 3}, {"status", "completed"}},
                              {{"status", "cancelled"}, {"priority", 1}},
                              {{"status", "Completed"}},
                              {{"status", "blocked"}},
                              ordered_json::object()});
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].dump(),
            R"({"id":"todo-0","title":"Write tests","status":"ongoing","note":"priority: high"})");
  EXPECT_EQ(items[1].dump(), R"({"id":"todo-1","title":"","status":"done","note":""})");
  EXPECT_EQ(items[2]["status"], "done");
  EXPECT_EQ(items[3]["status"], "pending");
  EXPECT_EQ(items[4]["status"], "pending");
  EXPECT_EQ(items[5]["status"], "pending");
}

class ChatTasksTest : public StoreTest {
 protected:
  std::vector<std::string> asked;
  TodoSource todos = [this](std::string_view session_id) {
    asked.emplace_back(session_id);
    return std::vector<ordered_json>{{{"content", "a"}, {"status", "pending"}},
                                     {{"content", "b"}, {"status", "completed"}},
                                     {{"content", "c"}, {"status", "in_progress"}}};
  };
  std::filesystem::path tasks_file(const std::string& sid) { return chat_dir(sid) / "tasks.json"; }
};

TEST_F(ChatTasksTest, ReadsTheStoredListOrOpenCodesTodos) {
  make_chat("claude-chat");
  records::Session oc = make_chat("oc");
  oc.harness = "opencode";
  oc.harness_session_id = "ses_1";
  save_session(data, folder, oc);

  EXPECT_EQ(read_chat_tasks(data, folder, "claude-chat", todos), std::nullopt);
  // The stored text comes back unchanged, white space included, so an empty list is still a stored
  // list and differs from having none.
  write_text(tasks_file("claude-chat"), " [ ] \n");
  EXPECT_EQ(read_chat_tasks(data, folder, "claude-chat", todos), " [ ] \n");

  write_text(tasks_file("oc"), " \n\t\n");  // blank
  auto text = read_chat_tasks(data, folder, "oc", todos);
  ASSERT_TRUE(text);
  const auto list = ordered_json::parse(*text);
  EXPECT_EQ(list[0]["id"], "todo-0");
  EXPECT_EQ(list[2]["id"], "todo-2");
  EXPECT_EQ(list[1]["status"], "done");
  EXPECT_THAT(*text, HasSubstr("\n  {\n    \"id\": \"todo-0\",\n"));
  // One entry proves two things: the other chat did not reach the source, and the blank file led
  // to a single question.
  EXPECT_THAT(asked, ::testing::ElementsAre("ses_1"));

  EXPECT_EQ(read_chat_tasks(data, folder, "missing", todos), std::nullopt);
  // Without a chat id the project's own tasks.json is read, which does not exist until the next
  // line writes it.
  EXPECT_EQ(read_chat_tasks(data, folder, std::nullopt, todos), std::nullopt);
  write_text(project_dir() / "tasks.json", "[1]");
  EXPECT_EQ(read_chat_tasks(data, folder, std::nullopt, todos), "[1]");
}

TEST_F(ChatTasksTest, SavingKeepsDoneTimesAndSetsAsideAFileThatDoesNotRead) {
  make_chat("s");
  save_chat_tasks(data, folder, "s", {task("1", "A", "done"), task("2", "B", "pending")});
  EXPECT_EQ(read_text(tasks_file("s")),
            "[\n  {\n    \"id\": \"1\",\n    \"title\": \"A\",\n    \"status\": \"done\",\n    \"done_at\": "
            "1000000\n"
            "  },\n  {\n    \"id\": \"2\",\n    \"title\": \"B\",\n    \"status\": \"pending\"\n  }\n]");
  // Moving the clock separates the two times: task 1 was done at the first save and keeps
  // 1,000,000, while task 2 becomes done now and gets 2,000,000.
  clock.set_wall(2'000'000);
  save_chat_tasks(data, folder, "s", {task("1", "A", "done"), task("2", "B", "done")});
  auto list = ordered_json::parse(read_text(tasks_file("s")));
  EXPECT_EQ(list[0]["done_at"], 1'000'000);
  EXPECT_EQ(list[1]["done_at"], 2'000'000);

  write_text(tasks_file("s"), "[{\"id\":");
  save_chat_tasks(data, folder, "s", {task("1", "A", "done")});
  // The damaged list can't supply the earlier time, so task 1 is stamped afresh. The old text is
  // kept beside it under a name that ends in the time of the save.
  EXPECT_EQ(ordered_json::parse(read_text(tasks_file("s")))[0]["done_at"], 2'000'000);
  EXPECT_EQ(read_text(chat_dir("s") / "tasks.json.bad-2000000"), "[{\"id\":");
}

}  // namespace
}  // namespace lumo::store

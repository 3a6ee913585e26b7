// The tasks board from real chat records, task lists and transcripts: which chats show, in which
// state and order, and the recent rows beside it.
#include "chains/TasksBoard.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/ChatStore.h"
#include "store/ChatTasks.h"
#include "store/Transcript.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace lumo::chains {
namespace {

using BoardJson = nlohmann::ordered_json;
// Milliseconds, as in the chat records.
constexpr std::uint64_t kHour = 3'600'000;

// The title is trimmed and the id stands in when there is no title; an item left without a name is
// dropped, as the third and fourth are. Statuses are reduced to done, ongoing and pending, where
// "blocked" becomes pending. `done_at` is kept only for a done task and only when it is not
// negative, so ship loses its 9 and old its -1.
TEST(TasksBoardTest, TaskListsAndBlockedTranscripts) {
  const auto tasks = parse_board_tasks(R"([
    {"title":" Plan ","status":"Completed","done_at":5},
    {"id":"build","status":"In_Progress"},
    {"title":"   ","status":"done"},
    {"status":"done"},
    {"title":"ship","status":"blocked","done_at":9},
    {"title":"old","status":"done","done_at":-1}])");
  const std::vector<records::BoardTask> expected = {{"Plan", "done", 5},
                                                    {"build", "ongoing", std::nullopt},
                                                    {"ship", "pending", std::nullopt},
                                                    {"old", "done", std::nullopt}};
  EXPECT_EQ(tasks, expected);
  // Valid JSON that is not a list gives no tasks, the same as text that can't be parsed.
  EXPECT_TRUE(parse_board_tasks("{}").empty());
  EXPECT_TRUE(parse_board_tasks("not json").empty());

  using Entries = std::vector<BoardJson>;
  // What comes after a blocking entry decides. A blocked report followed by a checkpoint still
  // blocks, while a later agent entry or question ends the block. A `kind` that is not text must
  // be passed over without an error.
  const std::pair<Entries, bool> cases[] = {
      {{}, false},
      {{{{"kind", "report"}, {"report_kind", "blocked"}}, {{"kind", "checkpoint"}}}, true},
      {{{{"kind", "report"}, {"report_kind", "blocked"}}, {{"kind", "agent"}}}, false},
      {{{{"kind", "user"}}, {{"kind", "login_needed"}}}, true},
      {{{{"kind", "update_needed"}}, {{"kind", "question"}}}, false},
      {{{{"kind", 5}}, {{"kind", "report"}, {"report_kind", "done"}}}, false},
  };
  for (const auto& [entries, blocked] : cases) EXPECT_EQ(events_show_blocked(entries), blocked) << BoardJson(entries).dump();
}

TEST(TasksBoardTest, TaskListMembersOfEveryShape) {
  using Tasks = std::vector<records::BoardTask>;
  // The reader must take the good members of an item and ignore the bad ones. A title that is a
  // number or null counts as absent, so the id is used if it is text. A `done_at` that is too
  // large or has a fraction is dropped while the task stays done. A byte order mark before the
  // list is accepted.
  const std::pair<std::string_view, Tasks> cases[] = {
      // Of a name given twice the later value counts, also when it is of another kind.
      {R"([{"title":"a","title":"b","status":"pending","status":"done","done_at":1,"done_at":2}])",
       {{"b", "done", 2}}},
      {R"([{"title":"a","title":5,"id":"step"}])", {{"step", "pending", std::nullopt}}},
      {R"([{"title":null,"id":["x"]},{"title":"kept","status":7,"done_at":3}])",
       {{"kept", "pending", std::nullopt}}},
      // Values of other shapes, nested or beside the items, are passed over.
      {R"([1,"x",null,[{"title":"inner"}],{"note":{"title":"deep"},"title":"top","status":"ACTIVE"}])",
       {{"top", "ongoing", std::nullopt}}},
      {R"([{"title":"big","status":"done","done_at":123456789012345678901234567890}])",
       {{"big", "done", std::nullopt}}},
      {R"([{"title":"frac","status":"done","done_at":1.5}])", {{"frac", "done", std::nullopt}}},
      {"\xEF\xBB\xBF[{\"title\":\"marked\"}]", {{"marked", "pending", std::nullopt}}},
      // Statuses match whatever their case; a letter that lower-cases to more than an ASCII one
      // does not make a name.
      {"[{\"title\":\"a\",\"status\":\"inProgress\"},{\"title\":\"b\",\"status\":\"\xC4\xB0nprogress\"}]",
       {{"a", "ongoing", std::nullopt}, {"b", "pending", std::nullopt}}},
      {R"([{"title":"cut")", {}},
      {"[]", {}},
  };
  // The list cut off in the middle must give no tasks at all, not the part read so far.
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse_board_tasks(text), expected) << text;
}

// Two projects in a temporary data folder, with a clock that stands at hour 100 so that ages are
// exact.
class TasksBoardFixture : public ::testing::Test {
 protected:
  TasksBoardFixture() {
    std::filesystem::create_directories(shop);
    std::filesystem::create_directories(blog);
    // Opening the config file for writing does not create its folder, so the folder has to exist
    // first.
    std::filesystem::create_directories(data.config_file_path()->parent_path());
    const BoardJson config = {
        {"recent_projects", {{{"folder", blog.string()}, {"name", "blog"}}, {{"folder", shop.string()}, {"name", "shop"}}}}};
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a test reads it.
    std::ofstream(*data.config_file_path()) << config.dump();
  }
  // A chat last active `ago` before now.
  records::Session chat(const std::filesystem::path& folder, std::string id, std::uint64_t ago,
                        std::string status = "idle") {
    // The record is only built here. A test can still set fields such as `ended_at` or `hidden`,
    // and nothing is on disk until save(). `last_sent` is left unset, which keeps a chat out of
    // the recent rows.
    records::Session record;
    record.id = std::move(id);
    record.folder = folder.string();
    record.harness = "claude";
    record.status = std::move(status);
    record.updated = now - ago;
    record.created = now - ago;
    return record;
  }
  void save(const records::Session& record) { store::save_session(data, record.folder, record); }

  // Members are built in the order they stand: `data` needs the home folder, clock and log, and
  // the two project paths need `home`. `now` repeats the clock's start value and has to change
  // with it.
  testing::FakeClock clock{100 * kHour};
  testing::CaptureLogger log;
  testing::TempDir home;
  platform::DataFolder data{home.path(), clock, log};
  std::uint64_t now = 100 * kHour;
  std::filesystem::path shop = home.path() / "shop";
  std::filesystem::path blog = home.path() / "blog";
};

TEST_F(TasksBoardFixture, StatesOrderAndHiddenRows) {
  // A running chat stays on the board at 20 hours, while the idle "old" of the same age does not.
  save(chat(shop, "run", 20 * kHour, "running"));
  save(chat(shop, "err", 2 * kHour, "error"));
  // Hidden and failed: left out at first, then listed when the board is asked to include hidden
  // rows.
  auto hidden_error = chat(shop, "err-hidden", 1 * kHour, "error");
  hidden_error.hidden = true;
  save(hidden_error);
  save(chat(shop, "old", 20 * kHour));
  save(chat(shop, "stop", 3 * kHour));
  // The second task has no status and so counts as open. One of two done makes the idle chat
  // "stopped".
  store::save_chat_tasks(data, shop.string(), "stop",
                         {BoardJson{{"title", "a"}, {"status", "done"}}, BoardJson{{"title", "b"}}});
  auto finished = chat(shop, "fin", 1 * kHour);
  // A finished chat shows for a limited time after its end, not after its last activity: 10
  // minutes is still shown, while fin-old at 40 minutes is gone although both were active an hour
  // ago.
  finished.ended_at = now - 10 * 60'000;
  finished.title = "  Fix login  ";
  save(finished);
  auto finished_long_ago = chat(shop, "fin-old", 1 * kHour);
  finished_long_ago.ended_at = now - 40 * 60'000;
  save(finished_long_ago);
  auto archived = chat(shop, "gone", 1 * kHour, "running");
  // Archived wins over running, so this chat has no row.
  archived.archived = true;
  save(archived);
  // The chat record itself is plain idle; the blocked report in its transcript is what turns its
  // state into "needs".
  save(chat(shop, "blk", 5 * kHour));
  store::append_transcript_entry(data, shop.string(), std::string_view("blk"),
                                 BoardJson{{"kind", "report"}, {"report_kind", "blocked"}});
  // Only a chat too old for the board: the project has no group.
  save(chat(blog, "quiet", 30 * kHour));

  // Flattening to project, chat and state lets one comparison check the order of groups, the order
  // of rows and each state.
  auto rows_of = [](const std::vector<records::BoardGroup>& board) {
    std::vector<std::string> rows;
    for (const auto& group : board)
      for (const auto& row : group.rows) rows.push_back(group.project + ":" + row.sid + ":" + row.state);
    return rows;
  };
  // Rows go by urgency first: needs, working, error, stopped, finished. Age does not decide
  // between states, so run at 20 hours stands before err at 2. Within a state the newer comes
  // first, as err-hidden before err in the second board below.
  const auto board = build_board_rows(data, std::nullopt, HiddenRows::Leave);
  EXPECT_EQ(rows_of(board), (std::vector<std::string>{"shop:blk:needs", "shop:run:working", "shop:err:error",
                                                      "shop:stop:stopped", "shop:fin:finished"}));
  // Index 4 is fin and index 3 is stop, by the order just compared.
  const records::BoardRow& fin = board[0].rows[4];
  EXPECT_EQ(fin.title, "Fix login");
  EXPECT_EQ(fin.workspace, "root");
  EXPECT_EQ(board[0].rows[3].done, 1u);
  EXPECT_EQ(board[0].rows[3].total, 2u);

  // The question card's chat needs the user even when old; hidden failures show when asked for.
  EXPECT_EQ(rows_of(build_board_rows(data, std::string("quiet"), HiddenRows::Include)),
            (std::vector<std::string>{"shop:blk:needs", "shop:run:working", "shop:err-hidden:error", "shop:err:error",
                                      "shop:stop:stopped", "shop:fin:finished", "blog:quiet:needs"}));
}

TEST_F(TasksBoardFixture, RecentRowsAreTheLastSentChatsOffTheBoard) {
  auto on_board = chat(shop, "run", 1 * kHour, "running");
  // This chat was sent to last of all, but it already has a row on the board and must not appear
  // twice.
  on_board.last_sent = now - 1;
  save(on_board);
  for (int i = 0; i < 7; ++i) {
    auto idle = chat(blog, "idle-" + std::to_string(i), 30 * kHour);
    // One millisecond apart, so a higher number is more recent. idle-6 would lead the list but is
    // imported and hidden, which leaves it out. Of the six others five fit, from idle-5 down to
    // idle-1, and idle-0 is cut.
    idle.last_sent = now - 30 * kHour + static_cast<std::uint64_t>(i);
    idle.imported = i == 6;
    idle.hidden = i == 6;
    save(idle);
  }
  // With no `last_sent` the chat is not recent, whatever its other times say.
  save(chat(blog, "never-sent", 30 * kHour));
  const auto board = build_board_rows(data, std::nullopt, HiddenRows::Include);
  const auto recent = board_recent_rows(data, board);
  std::vector<std::string> ids;
  for (const auto& row : recent) ids.push_back(row.project + ":" + row.row.sid + ":" + row.row.state);
  EXPECT_EQ(ids, (std::vector<std::string>{"blog:idle-5:idle", "blog:idle-4:idle", "blog:idle-3:idle",
                                           "blog:idle-2:idle", "blog:idle-1:idle"}));
  // The row's time is the one of the last message sent, which for idle-5 is the base plus 5.
  EXPECT_EQ(recent[0].row.last, now - 30 * kHour + 5);
}

// A lower number is more urgent, and the most urgent row decides wherever it stands in the list:
// needs gives 0, working 1, error 2. Finished and stopped together give 3. No rows, or only idle
// ones, give 4.
TEST(TasksBoardTest, MostUrgentStatusOfRows) {
  auto rows = [](std::vector<std::string> states) {
    std::vector<records::BoardRow> out;
    for (std::string& state : states) out.push_back(records::BoardRow{.state = std::move(state)});
    return out;
  };
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 4},
      {{"finished", "stopped"}, 3},
      {{"stopped", "error", "finished"}, 2},
      {{"finished", "working", "error"}, 1},
      {{"working", "needs"}, 0},
      {{"idle"}, 4},
  };
  for (const auto& [states, urgency] : cases) EXPECT_EQ(most_urgent_board_status(rows(states)), urgency);
}

}  // namespace
}  // namespace lumo::chains

// The event sink over a real registry, live buffer and chat folder: what each run of agent items
// gives live and what the turn's end writes to the transcript.
#include "turn/AgentEventSink.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/LiveEvents.h"
#include "platform/TurnRegistry.h"
#include "store/ChatStore.h"
#include "store/EventSink.h"
#include "store/Transcript.h"
#include "turn/SessionEvents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::turn {
namespace {

using Json = nlohmann::ordered_json;
using namespace records;

// Stands in for the windows: it keeps the chat events sent to them, in order, and drops every
// broadcast whose name is not kSessionEvent.
class SentEvents final : public store::EventSink {
 public:
  void broadcast(std::string_view event, std::string payload) override {
    // The chat's event sits under the payload's "event" member. Parsing into ordered JSON keeps
    // the order in which its members were written, which the table test compares.
    if (event == kSessionEvent) events.push_back(Json::parse(payload)["event"]);
  }
  std::vector<Json> events;
};

class AgentEventSinkTest : public ::testing::Test {
 public:
  // Creates the chat and registers its running turn before any sink exists. put() takes the held
  // registry lock as an argument, and what it returns goes into a field, so it is released with
  // the fixture and not while the lock is held.
  AgentEventSinkTest() {
    std::filesystem::create_directories(folder);
    chat = store::create_session(data, folder, "codex");
    running = turns.new_running_turn();
    auto held = turns.lock();
    replaced = turns.put(held, chat.id, running);
  }

  // Each sink shares `log` and `running` with the fixture, which lets a test read the items kept
  // so far or request a stop from outside. The context takes `log` as it is at the call, so a test
  // that wants a fresh log must replace it before this.
  TurnEventSink make_sink(bool announce = true) {
    SinkContext context;
    context.folder = folder;
    context.sid = chat.id;
    context.agent = HarnessId::Codex;
    context.log = log;
    context.running = running;
    context.announce = announce;
    return TurnEventSink(services, std::move(context));
  }
  // The live events without their stamps.
  std::vector<Json> sent() {
    // Works on copies, so windows.events keeps its stamps for a test that reads it directly.
    std::vector<Json> plain;
    for (Json event : windows.events) {
      event.erase("seq");
      event.erase("at");
      plain.push_back(std::move(event));
    }
    return plain;
  }
  // Reads the chat's transcript back from disk without "ts", so that expected entries can be
  // written as literals. The stamps have a test of their own.
  std::vector<Json> transcript() {
    std::vector<Json> entries;
    for (Json entry : store::read_transcript(data, folder, chat.id)) {
      entry.erase("ts");
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  // The order of these fields matters: each is built from ones above it, and they are destroyed in
  // reverse, so the folder on disk outlives the stores and registries that use it.
  testing::TempDir home;
  std::string folder = (home.path() / "proj").string();
  testing::CaptureLogger logger;
  testing::FakeClock clock;
  platform::DataFolder data{home.path(), clock, logger};
  platform::ChildRegistry children{clock, logger};
  platform::ChildAgentProcesses processes{children};
  platform::NoKeptClaudeProcesses kept;
  platform::TurnRegistry turns{clock, logger, processes, kept};
  platform::LiveEvents live{clock};
  SentEvents windows;
  SessionEvents events{data, live, windows};
  NoSinkNeighbours no_neighbours;
  SinkServices services{events, turns, clock, no_neighbours};
  records::Session chat;
  std::shared_ptr<platform::RunningTurn> running;
  std::shared_ptr<platform::RunningTurn> replaced;
  std::shared_ptr<TurnLog> log = std::make_shared<TurnLog>();
};

// Sends each row's items through a new sink, compares what went out live, then ends the turn and
// compares what was written. The two may differ in order: a message sent during a reply is live
// between its chunks, but stands before the joined reply in the transcript.
TEST_F(AgentEventSinkTest, ItemsBecomeLiveEventsAndTranscriptEntries) {
  struct Case {
    const char* name;
    std::vector<AcpEvent> items;
    const char* live;        // the live events before "turn_done", as one JSON array
    const char* transcript;  // the entries the end writes, as one JSON array
  };
  // The fake clock stands still throughout, so "start" and "end" of a subagent are equal and a
  // tool took 0 seconds, while a run of reasoning is still given as 1.
  const Case cases[] = {
      {"two chunks: two events, one reply",
       {AcpText{"Hello "}, AcpText{"there."}},
       R"([{"kind":"text","text":"Hello "},{"kind":"text","text":"there."}])",
       R"([{"kind":"agent","text":"Hello there."}])"},
      {"a message while the reply is written lands before it",
       {AcpText{"Working"}, AcpUser{"Also this."}, AcpText{" on it."}},
       R"([{"kind":"text","text":"Working"},{"kind":"user","text":"Also this."},{"kind":"text","text":" on it."}])",
       R"([{"kind":"user","text":"Also this.","steer":true},{"kind":"agent","text":"Working on it."}])"},
      {"reasoning split by a tool gives two runs",
       {AcpThought{"a"}, AcpTool{"t1", "Read x", "read", "completed", "ok"}, AcpThought{"b"}},
       R"([{"kind":"thought","text":"a"},{"kind":"tool","id":"t1","text":"Read x","tool_kind":"read","status":"completed","output":"ok"},{"kind":"thought","text":"b"}])",
       R"([{"kind":"thought","text":"a","secs":1},{"kind":"tool","id":"t1","text":"Read x","tool_kind":"read","status":"completed","output":"ok","secs":0},{"kind":"thought","text":"b","secs":1}])"},
      {"context, compaction and the session id stay off the stream; marker lines leave the reply",
       {AcpContext{10, 100, std::nullopt}, AcpCompacted{5, 2}, AcpSession{"agent-7"},
        AcpText{"Done.\nLUMO-SAY: Done it"}},
       R"([{"kind":"text","text":"Done.\nLUMO-SAY: Done it"}])",
       R"([{"kind":"agent","text":"Done."}])"},
      {"a subagent's call and its own call: the time goes after the output, before parent and sub",
       {AcpTool{"t2", "Explore", "agent", "in_progress", ""}, AcpSub{"t2", "explorer", "Look", "", "", false},
        AcpSubStep{"t2", "s1", "Read y", "read", "completed", "ok"}},
       R"([{"kind":"tool","id":"t2","text":"Explore","tool_kind":"agent","status":"in_progress","output":""},)"
       R"({"kind":"tool","id":"t2","text":"Explore","tool_kind":"agent","status":"in_progress","output":"","sub":{"start":1700000000000,"type":"explorer","task":"Look"}},)"
       R"({"kind":"tool","id":"s1","text":"Read y","tool_kind":"read","status":"completed","output":"ok","parent":"t2"}])",
       R"([{"kind":"tool","id":"t2","text":"Explore","tool_kind":"agent","status":"in_progress","output":"","secs":0,"sub":{"start":1700000000000,"type":"explorer","task":"Look"}},)"
       R"({"kind":"tool","id":"s1","text":"Read y","tool_kind":"read","status":"completed","output":"ok","secs":0,"parent":"t2"}])"},
      {"an ended subagent: its result and end on its call, its later calls hidden, its text kept",
       {AcpTool{"t4", "Explore", "agent", "in_progress", ""}, AcpSub{"t4", "", "", "", "Found \"it\"", true},
        AcpSubStep{"t4", "s9", "Late", "read", "completed", "x"}, AcpSubText{"t4", "  says \"hi\"\n "}},
       R"([{"kind":"tool","id":"t4","text":"Explore","tool_kind":"agent","status":"in_progress","output":""},)"
       R"({"kind":"tool","id":"t4","text":"Explore","tool_kind":"agent","status":"in_progress","output":"Found \"it\"","sub":{"start":1700000000000,"end":1700000000000}},)"
       R"({"kind":"text","parent":"t4","text":"  says \"hi\"\n "}])",
       R"([{"kind":"tool","id":"t4","text":"Explore","tool_kind":"agent","status":"in_progress","output":"Found \"it\"","secs":0,"sub":{"start":1700000000000,"end":1700000000000}},)"
       R"({"kind":"agent","parent":"t4","text":"says \"hi\""}])"},
      {"a denied permission is kept",
       {AcpPermission{"Run rm", "denied"}},
       R"([{"kind":"permission","title":"Run rm","decision":"denied"}])",
       R"([{"kind":"permission","text":"Run rm","decision":"denied"}])"},
  };
  // All rows use one chat, so the sent events, the turn's log and the transcript are reset for
  // each. The chat's record is not reset, which the check after the loop relies on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows.events.clear();
    log = std::make_shared<TurnLog>();
    // remove() just returns false for a file that doesn't exist, so a row may start with no
    // transcript.
    std::filesystem::remove(*store::chat_transcript_path(data, folder, chat.id));
    TurnEventSink sink = make_sink();
    for (const AcpEvent& item : c.items) sink.handle(item);
    // Compared as text so that the order of members counts too: "secs" has to come after "output"
    // and before "parent" and "sub".
    EXPECT_EQ(Json(sent()).dump(), Json::parse(c.live).dump());
    // The live buffer holds the turn's events until its end, and AcpDone empties it.
    EXPECT_FALSE(live.session_live(chat.id).empty());
    // Cleared so that only what the end itself sends is counted. A call still "in_progress" gets
    // no further event here, since no stop was requested.
    windows.events.clear();
    sink.handle(AcpDone{});
    EXPECT_EQ(Json(transcript()).dump(), Json::parse(c.transcript).dump());
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0]["kind"], "turn_done");
    EXPECT_TRUE(live.session_live(chat.id).empty());
  }
  // The id came from the row with AcpSession; the rows after it send none, so it is still in the
  // chat's record.
  EXPECT_EQ(store::load_session(data, folder, chat.id)->harness_session_id.value_or(""), "agent-7");
}

TEST_F(AgentEventSinkTest, AnAgentSessionIdThatIsNoPlainIdIsNotKept) {
  TurnEventSink sink = make_sink();
  // The good id comes last, so this also shows that a refused id doesn't keep a later one from
  // being stored.
  for (const char* id : {"../../../etc/passwd", "a/b", "ok-id_1"}) sink.handle(AcpSession{id});
  EXPECT_EQ(store::load_session(data, folder, chat.id)->harness_session_id.value_or(""), "ok-id_1");
  // A refused id leaves the stored one in place instead of clearing it.
  sink.handle(AcpSession{"../x"});
  EXPECT_EQ(store::load_session(data, folder, chat.id)->harness_session_id.value_or(""), "ok-id_1");
}

TEST_F(AgentEventSinkTest, TheEndOfAStoppedTurnStopsItsOpenToolsOnly) {
  TurnEventSink sink = make_sink();
  sink.handle(AcpTool{"t1", "Build", "execute", "in_progress", ""});
  sink.handle(AcpTool{"t2", "Fetch", "fetch", "cancelled", ""});
  // Has to be set before AcpDone: the end of the turn is what turns the open call into "stopped".
  running->stop_requested.store(true);
  // Drops the events of the two calls' start, so the two left to count are the update of t1 and
  // "turn_done".
  windows.events.clear();
  sink.handle(AcpDone{});
  const std::vector<Json> shown = sent();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]["id"], "t1");
  EXPECT_EQ(shown[0]["status"], "stopped");
  EXPECT_EQ(shown[1]["kind"], "turn_done");
  const std::vector<Json> entries = transcript();
  ASSERT_EQ(entries.size(), 2u);
  // t2 had already ended as "cancelled", so the stop neither announces it again nor changes its
  // status.
  EXPECT_EQ(entries[1]["status"], "cancelled");
}

// record_said_line returns whether the turn took the line. While it runs, the line is placed
// before the reply, even though the reply's text came first; after AcpDone it returns false and
// the transcript stays at two entries.
TEST_F(AgentEventSinkTest, SpokenLinesJoinTheTurnUntilItEnds) {
  TurnEventSink sink = make_sink();
  sink.handle(AcpText{"Reply"});
  EXPECT_TRUE(sink.record_said_line("user", "Faster please"));
  sink.handle(AcpDone{});
  EXPECT_FALSE(sink.record_said_line("user", "Too late"));
  const std::vector<Json> entries = transcript();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["kind"], "user");
  EXPECT_EQ(entries[0]["said"], true);
  EXPECT_EQ(entries[0]["steer"], true);
  EXPECT_EQ(entries[1]["kind"], "agent");
}

// A turn keeps its calls until it ends: a command's output and a subagent's report are kept only
// as far as they are shown, so a turn whose commands print megabytes doesn't hold them all.
TEST_F(AgentEventSinkTest, AToolsLongOutputIsKeptOnlyAsFarAsItIsShown) {
  TurnEventSink sink = make_sink();
  const std::string megabyte(1 << 20, 'y');
  sink.handle(AcpTool{"t1", "Build", "execute", "completed", megabyte});
  sink.handle(AcpTool{"t2", "Explore", "agent", "in_progress", ""});
  // The subagent's report becomes the output of its call t2, so the limit is tested on both ways
  // an output can arrive.
  sink.handle(AcpSub{.id = "t2", .status = "completed", .result = megabyte, .ended = true});
  // The ellipsis takes the place of the last character allowed, so the cut text has
  // kToolOutputLimit characters, though more bytes, as the ellipsis is three bytes in UTF-8.
  const std::string cut = std::string(kToolOutputLimit - 1, 'y') + "\u2026";
  {
    // The log is shared with the sink, so its items are read under its mutex. The block ends
    // before AcpDone is handled, so the sink isn't called with the mutex held.
    std::lock_guard guard(log->mutex);
    // Sizes, so that a failure doesn't print a megabyte.
    std::vector<std::size_t> kept;
    for (const TurnItem& item : log->items)
      if (const auto* tool = std::get_if<ToolItem>(&item))
        kept.push_back(tool->output == cut ? 0 : tool->output.size());
    // Two zeros also prove that there are exactly two tool items. An output kept whole would show
    // up as 1048576.
    EXPECT_EQ(kept, (std::vector<std::size_t>{0, 0})) << "0: the output kept is the one shown";
  }
  sink.handle(AcpDone{});
  const std::vector<Json> entries = transcript();
  ASSERT_EQ(entries.size(), 2u);
  for (const Json& entry : entries)
    EXPECT_TRUE(entry["output"] == cut) << entry["id"];
}

TEST_F(AgentEventSinkTest, TheTurnsLinesAreStampedLastAndTheirTextIsCutAndMended) {
  TurnEventSink sink = make_sink();
  // One character over the limit, the shortest output that has to be cut: its last two characters
  // give way to the ellipsis.
  const std::string long_output(kToolOutputLimit + 1, 'x');
  // The byte \xff can't occur in UTF-8 and is replaced by U+FFFD; the quotes check that the text
  // is escaped properly in the written line.
  sink.handle(AcpTool{"t1", "Run \"it\" \xff", "execute", "completed", long_output});
  clock.advance(std::chrono::milliseconds(5));
  EXPECT_TRUE(sink.record_said_line("agent", "On it"));
  sink.handle(AcpText{"Done."});
  clock.advance(std::chrono::milliseconds(5));
  sink.handle(AcpDone{});

  const std::string cut = std::string(kToolOutputLimit - 1, 'x') + "\u2026";
  ASSERT_FALSE(windows.events.empty());
  EXPECT_EQ(windows.events[0]["text"], "Run \"it\" \uFFFD");
  EXPECT_TRUE(windows.events[0]["output"] == cut);

  // Every line is one compact object with "ts" as its last member: now at the end, a spoken
  // line's own time.
  const std::string text = testing::read_text(*store::chat_transcript_path(data, folder, chat.id));
  std::vector<std::string> lines;
  // Splits at line feeds and fails if the last line lacks one, so every entry, the last included,
  // must end with a line feed.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = text.find('\n', at);
    ASSERT_NE(feed, std::string::npos);
    lines.push_back(text.substr(at, feed - at));
    at = feed + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  // The clock hasn't moved since AcpDone, so this is the very time the end stamped on its lines.
  const std::uint64_t end = clock.now_unix_ms();
  const std::uint64_t spoke = end - 5;
  for (const std::string& line : lines) {
    const Json entry = Json::parse(line);
    // Only the spoken line has "said". The call was made 10 ms before the end, yet carries the
    // end's time like the reply.
    const std::uint64_t ts = entry.value("said", false) ? spoke : end;
    EXPECT_TRUE(line.ends_with(",\"ts\":" + std::to_string(ts) + "}")) << entry["kind"];
    // Writing the parsed entry out again must give the same bytes, which rules out stray spaces
    // and needless escapes.
    EXPECT_TRUE(entry.dump() == line) << entry["kind"];
  }
  EXPECT_TRUE(Json::parse(lines[0])["output"] == cut);
  EXPECT_EQ(Json::parse(lines[1])["text"], "On it");
  EXPECT_EQ(Json::parse(lines[2])["text"], "Done.");
}

TEST_F(AgentEventSinkTest, ATurnNobodyAskedForWritesNoReply) {
  // Without `announce` the reply's text is dropped at the end and leaves no transcript entry.
  TurnEventSink sink = make_sink(false);
  sink.handle(AcpText{"Compacted."});
  sink.handle(AcpDone{});
  EXPECT_TRUE(transcript().empty());
}

// An empty list and text that isn't JSON both give no summary. Otherwise the current task is the
// "ongoing" one, here "c", even though the pending "b" stands before it.
TEST(TaskSummaries, CountDoneAndPickTheCurrentTask) {
  EXPECT_FALSE(summarise_tasks("[]"));
  EXPECT_FALSE(summarise_tasks("not json"));
  auto summary = summarise_tasks(
      R"([{"title":"a","status":"done"},{"title":"b","status":"pending"},{"title":"c","status":"ongoing"}])");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->done, 1u);
  EXPECT_EQ(summary->total, 3u);
  EXPECT_EQ(summary->current, "c");
}

}  // namespace
}  // namespace lumo::turn

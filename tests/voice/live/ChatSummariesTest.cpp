// The voice's texts about chats, read from chats stored in a temp HOME.
#include "voice/live/ChatSummaries.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"
#include "store/WorkspaceStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace lumo::voice::live {
namespace {

constexpr std::uint64_t kMin = 60'000;
constexpr std::uint64_t kHour = 3'600'000;

// Each test gets its own temp home and a real store on disk, so the functions under test read what
// the helpers wrote. A RouterChat is built in memory instead, which lets a test choose the
// activity time freely.
class ChatSummariesTest : public ::testing::Test {
 protected:
  ChatSummariesTest() { std::filesystem::create_directories(project); }

  // The chat is created first, because that gives it an id and a folder, and then saved again with
  // its title and about text. The returned copy matches what is stored; a test that changes it
  // must save it itself.
  records::Session chat(std::string title = "Fix login", std::optional<std::string> about = std::nullopt) {
    records::Session made = store::create_session(data, project.string(), "claude");
    made.title = std::move(title);
    made.about = std::move(about);
    store::save_session(data, project.string(), made);
    return made;
  }
  // The result is dereferenced unchecked, so the session must already be in the store, as one from
  // chat() is.
  std::filesystem::path folder_of(const records::Session& s) {
    return *store::session_dir(data, project.string(), s.id);
  }
  // Binary mode keeps line feeds as one byte, which the exact sizes in the tail test depend on.
  // Opening the stream truncates the file, so a second write to the same name replaces the first.
  void write(const records::Session& s, std::string_view name, std::string_view text) {
    std::ofstream(folder_of(s) / name, std::ios::binary) << text;
  }
  // The title is passed on raw, so any clean-up of spaces or length seen in a digest was done by
  // the function under test. A last activity of 0 stands for an unknown time.
  RouterChat router_chat(const records::Session& s, std::uint64_t last_activity,
                         RouterChat::Reason reason = RouterChat::Reason::Recent) {
    snapshot::RouteCandidate c{project.string(), "app", s.id, s.title, "claude", "root", "", "idle"};
    return {"app/root", c, last_activity, reason};
  }
  // Makes one transcript entry with its closing line feed, so entries can be joined with +. The
  // dump escapes line feeds within the text, so an entry stays on one line.
  static std::string line(std::string_view kind, std::string_view text = "x") {
    nlohmann::ordered_json entry{{"kind", kind}, {"text", text}};
    return entry.dump() + "\n";
  }

  // Members are built in this order: project is derived from home, and data takes home, clock and
  // log. Moving data or project above them would use objects that do not exist yet.
  lumo::testing::TempDir home;
  std::filesystem::path project = home / "work" / "app";
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

TEST_F(ChatSummariesTest, AgePhrases) {
  const std::uint64_t now = 1'000'000'000'000;
  // Whole units are cut, not rounded: 59'999 ms is 0 min, and 172'799'999 ms, one short of 48
  // hours, is still 47 h. Days start at 48 hours. A time in the future reads as 0 min, where a
  // plain unsigned subtraction would wrap to a huge age.
  struct Case {
    std::uint64_t then;
    std::string phrase;
  } cases[] = {
      {0, "unknown"},
      {now - 59'999, "0 min ago"},
      {now - 59 * kMin, "59 min ago"},
      {now - 3'600'000, "1 h ago"},
      {now - 172'799'999, "47 h ago"},
      {now - 172'800'000, "2 days ago"},
      {now + 5000, "0 min ago"},
  };
  for (const Case& c : cases) EXPECT_EQ(activity_age_phrase(now, c.then), c.phrase) << c.then;
}

TEST_F(ChatSummariesTest, TranscriptTailStartsAtAWholeLine) {
  const auto s = chat();
  const std::string first = line("user", std::string(100, 'a'));
  std::string body = first;
  const std::string agent = line("agent", "b");
  while (body.size() + agent.size() < 16'384 - 1) body += agent;
  // With 16'366 bytes so far, this adds 17 spaces and a line feed, which makes 16'384, exactly the
  // limit asked for below.
  body += std::string(16'384 - body.size() - 1, ' ') + "\n";
  ASSERT_EQ(body.size(), 16'384u);
  write(s, "transcript.jsonl", body);
  EXPECT_EQ(transcript_tail_bytes(data, project.string(), s.id, 16'384), body) << "whole file, first line kept";
  // One more byte pushes the file over the limit. The last 16'384 bytes now begin inside the first
  // line, so everything up to its line feed is dropped, although what is left of that line would
  // still parse.
  write(s, "transcript.jsonl", "x" + body);
  EXPECT_EQ(transcript_tail_bytes(data, project.string(), s.id, 16'384), body.substr(first.size()));
  write(s, "transcript.jsonl", std::string(20'000, 'z'));
  EXPECT_EQ(transcript_tail_bytes(data, project.string(), s.id, 16'384), "") << "no line feed in the tail";
  // A chat that does not exist gives the same empty text as a tail without a whole line.
  EXPECT_EQ(transcript_tail_bytes(data, project.string(), "missing-chat", 100), "");
}

TEST_F(ChatSummariesTest, StatusPhraseFromTheLastLineOfFourKinds) {
  const std::uint64_t now = clock.now_unix_ms();
  const auto s = chat();
  const RouterChat c = router_chat(s, now - 2 * kHour);
  // Both flags are set here to show their rank: working wins over waiting, and either one wins
  // over the transcript and the time.
  EXPECT_EQ(chat_status_phrase(data, c, true, true, now), "working");
  EXPECT_EQ(chat_status_phrase(data, c, false, true, now), "waiting on the user");
  EXPECT_EQ(chat_status_phrase(data, c, false, false, now), "finished 2 h ago") << "no transcript";
  // The last entry of a kind that counts decides. A later user entry clears an error, while
  // handoff and tool entries, lines that are not JSON and a kind that is a number are passed over.
  // Kinds are compared with their case, so "Error" does not count and the "error" before it
  // stands.
  struct Case {
    std::string transcript;
    std::string phrase;
  } cases[] = {
      {line("error") + line("user"), "finished 2 h ago"},
      {line("user") + line("error") + line("handoff") + "{\"kind\":\"tool\"}\nnot json\n", "failed 2 h ago"},
      {line("agent") + line("stopped"), "stopped by the user 2 h ago"},
      {line("error") + line("Error"), "failed 2 h ago"},
      {line("error") + "{\"kind\":7}\n", "failed 2 h ago"},
  };
  for (const Case& k : cases) {
    write(s, "transcript.jsonl", k.transcript);
    EXPECT_EQ(chat_status_phrase(data, c, false, false, now), k.phrase) << k.transcript;
  }
  // An unknown time is joined without "ago", since the age phrase brings that word itself.
  EXPECT_EQ(chat_status_phrase(data, router_chat(s, 0), false, false, now), "failed unknown")
      << "the last case's transcript, no last activity";
}

TEST_F(ChatSummariesTest, DigestLine) {
  const std::uint64_t now = clock.now_unix_ms();
  // Runs of spaces and line feeds in the title become one space. With no about text, transcript or
  // memory file, the line ends in the "no notes yet" fallback.
  const auto plain = chat("Fix   the\nlogin");
  EXPECT_EQ(chat_notes_summary(data, router_chat(plain, 0), now),
            "• app/root · agent claude · idle, last activity unknown · \"Fix the login\" — no notes yet");

  const auto with_about = chat("Styles", std::string("  Moving the\tbuttons  "));
  // The indented first line does not count as a summary. The next one does, and just its sentence
  // on open work is taken: "Done." before it and "Then ship." after it are left out, and the third
  // line is not reached.
  write(with_about, "memory.md",
        " SUMMARY: Open the pod bay.\nSUMMARY: Done. Next steps: add tests. Then ship.\nSUMMARY: Still open: x.\n");
  EXPECT_EQ(chat_notes_summary(data, router_chat(with_about, now - 5 * kMin, RouterChat::Reason::Pinned), now),
            "• app/root · agent claude · idle, last activity 5 min ago · \"Styles\" — Moving the buttons (pinned) "
            "Next steps: add tests.");

  // An about text of blanks counts as none, so the last request takes its place. That is the
  // handoff, which comes after the user's "first" and is marked as coming from another agent.
  const auto asked = chat("Tests", std::string("   "));
  write(asked, "transcript.jsonl", line("user", "first") + line("agent", "ok") + line("handoff", "run   the tests"));
  // The first summary settles the matter even when it names no open work, so the "Next:" in the
  // second must not show up in the digest.
  write(asked, "memory.md", "SUMMARY: All done, nothing left.\nSUMMARY: Next: never read.\n");
  EXPECT_EQ(chat_notes_summary(data, router_chat(asked, 0), now),
            "• app/root · agent claude · idle, last activity unknown · \"Tests\" — last request: (handed over from "
            "another agent) run the tests");
}

TEST_F(ChatSummariesTest, DigestTitleIsOneLineAndOpenWorkIsCut) {
  const std::uint64_t now = clock.now_unix_ms();
  const auto s = chat(std::string(70, 't'), std::string("about"));
  // The open work is 210 characters long and is cut to 140 plus the ellipsis: "Not done " takes 9,
  // which leaves 131 of the 200 w's. The 70 character title is likewise cut to 60.
  write(s, "memory.md", "SUMMARY: Not done " + std::string(200, 'w') + ".\n");
  const std::string digest = chat_notes_summary(data, router_chat(s, 0), now);
  EXPECT_NE(digest.find("\"" + std::string(60, 't') + "…\""), std::string::npos) << digest;
  EXPECT_TRUE(digest.ends_with(" Not done " + std::string(131, 'w') + "…")) << digest;
}

TEST_F(ChatSummariesTest, UpdateNoteAndDetailsAnswer) {
  const std::uint64_t now = clock.now_unix_ms();
  const auto s = chat("Fix login", std::string("login flow"));
  std::vector<RouterChat> chats{router_chat(s, 0)};
  // Renaming the chat away from "app/root" shows that the note and the answers use the router
  // name, not the project's folder.
  chats[0].router_name = "api/root";
  EXPECT_EQ(chat_update_note(data, chats, s.id, now),
            "(Lumo update, not from the user: • api/root · agent claude · idle, last activity unknown · \"Fix login\" — "
            "login flow)");
  // An id that is not in the list gives no note at all, rather than an empty one.
  EXPECT_EQ(chat_update_note(data, chats, "other", now), std::nullopt);

  auto card = [](const RouterChat& chat, std::uint64_t) { return "card of " + chat.router_name; };
  EXPECT_EQ(chat_details_answer(chats, "API/ROOT", card, now).dump(), R"({"card":"card of api/root"})");
  EXPECT_EQ(chat_details_answer(chats, "  api/root  ", card, now).dump(), R"({"card":"card of api/root"})");
  // The part before the slash may be wrong: "root" after it still finds api/root, whatever the
  // case of the letters.
  EXPECT_EQ(chat_details_answer(chats, "x/ROOT", card, now).dump(), R"({"card":"card of api/root"})");
  EXPECT_EQ(chat_details_answer(chats, " web ", card, now).dump(),
            R"({"error":"No chat named web. The chats are: api/root."})");
  // An empty list still gives a well-formed error, with nothing between the colon and the full
  // stop.
  EXPECT_EQ(chat_details_answer({}, "web", card, now).dump(), R"({"error":"No chat named web. The chats are: ."})");
}

TEST_F(ChatSummariesTest, WorkspaceAndSpeechLabels) {
  const auto root = chat();
  EXPECT_EQ(chat_workspace_label(data, project.string(), root.id), "root");
  // The speech labels are found from the chat id alone. The second one puts the last part of the
  // project path, "app", in front of the workspace label.
  EXPECT_EQ(chat_speech_labels(data, root.id), (std::pair<std::string, std::string>{"root", "app · root"}));

  // The cases show the order of the checks: implicit comes first and gives "root" even while
  // naming is set, then naming hides the stored name behind "new chat", and with neither set the
  // name itself is used.
  struct Case {
    bool implicit, naming;
    std::string label;
  } cases[] = {{true, true, "root"}, {false, true, "new chat"}, {false, false, "feature-x"}};
  for (const Case& c : cases) {
    records::Session s = chat();
    records::Workspace workspace;
    workspace.id = "ws-" + s.id;
    workspace.folder = project.string();
    workspace.name = "feature-x";
    workspace.state = "active";
    workspace.implicit = c.implicit;
    workspace.naming = c.naming;
    // The labels are read from the store, so both the workspace and the chat's link to it have to
    // be saved before the checks.
    store::save_workspace(data, workspace);
    s.workspace_id = workspace.id;
    store::save_session(data, project.string(), s);
    EXPECT_EQ(chat_workspace_label(data, project.string(), s.id), c.label);
    EXPECT_EQ(chat_speech_labels(data, s.id).second, "app · " + c.label);
  }
  // Without a stored chat there is no project to name, so both labels fall back to "root".
  EXPECT_EQ(chat_speech_labels(data, "no-such-chat"), (std::pair<std::string, std::string>{"root", "root"}));
}


}  // namespace
}  // namespace lumo::voice::live

// The one voice's start-of-day note over chats, transcripts and a voice log stored in a temp HOME:
// the time of the last talk, the last conversation, what finished unreported, the stopped chats.
#include "voice/routing/StartOfDayNote.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "TempDir.h"
#include "platform/DataFolder.h"
#include "store/ChatFolders.h"
#include "store/ChatStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

namespace lumo::voice::routing {
namespace {

using Json = nlohmann::ordered_json;

// 2026-12-15 09:05 UTC.
constexpr std::uint64_t kMorning = 1797325500000;
// In milliseconds, like the times in transcripts and voice logs. Times below are offsets from
// 09:05, so six minutes later reads as 09:11 in the note.
constexpr std::uint64_t kMinute = 60000;

// Builds the note from chats stored with hand-written transcripts and from voice log rows passed
// in memory. Only the test of the day files reads rows from disk.
class StartOfDayNoteTest : public ::testing::Test {
 protected:
  // The members are initialized before this body runs, so the path is ready to use.
  StartOfDayNoteTest() { std::filesystem::create_directories(shop); }

  // Stores a chat with exactly these transcript lines and returns it as the router lists it. The
  // name is the router's, such as "shop/login", while the workspace is the short "login"; the note
  // uses the first for finished chats and the second for stopped ones.
  live::RouterChat chat(std::string name, std::string workspace, std::string title, const std::vector<Json>& events) {
    records::Session made = store::create_session(data, shop.string(), "claude");
    made.title = title;
    store::save_session(data, shop.string(), made);
    std::string lines;
    // An event that is a plain string is written in quotes, so "not json" becomes a line that
    // parses but is no object.
    for (const Json& event : events) lines += event.dump() + "\n";
    const std::optional<std::filesystem::path> dir = store::session_dir(data, shop.string(), made.id);
    EXPECT_TRUE(dir);
    // A failed EXPECT does not end the function, so the folder is checked again before use.
    if (dir) lumo::testing::write_text(*dir / "transcript.jsonl", lines);
    live::RouterChat listed;
    listed.router_name = std::move(name);
    listed.chat.project_folder = shop.string();
    listed.chat.project = "shop";
    listed.chat.sid = made.id;
    // The title was copied into the stored chat above, so it can be moved only here.
    listed.chat.title = std::move(title);
    listed.chat.agent = "claude";
    listed.chat.workspace = std::move(workspace);
    return listed;
  }

  std::string note(std::vector<live::RouterChat> chats, std::vector<Json> rows, std::string waiting = {}) {
    // The note is written one hour after kMorning, at 10:05.
    return start_of_day_note({data, kMorning + 60 * kMinute, std::move(chats), std::move(rows), std::move(waiting)});
  }

  // The section after `heading` up to the next blank line.
  static std::string section(const std::string& text, const std::string& heading) {
    const std::size_t start = text.find(heading);
    // A missing heading gives a text that names it, so the failed comparison shows what was not
    // found.
    if (start == std::string::npos) return "<no " + heading + ">";
    const std::size_t body = start + heading.size();
    // If no blank line follows, find gives npos and the count becomes huge, which substr cuts to
    // the end of the text.
    return text.substr(body, text.find("\n\n", body) - body);
  }

  lumo::testing::TempDir home;
  std::filesystem::path shop = home / "work" / "shop";
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
};

// The text key is left out when empty, as for a "stopped" event, which has only its kind and time.
Json event(std::string kind, std::uint64_t ts, std::string text = {}) {
  Json made{{"kind", kind}, {"ts", ts}};
  if (!text.empty()) made["text"] = text;
  return made;
}

Json row(std::uint64_t ts, std::string role, std::string text) {
  return Json{{"ts", ts}, {"role", role}, {"text", text}};
}

// Every section stays in the note when it has nothing to show, except the one on stopped chats,
// which is left out. With no rows the last talk is "never".
TEST_F(StartOfDayNoteTest, AnEmptyDayHasItsEmptyForms) {
  EXPECT_EQ(note({}, {}),
            "(Lumo, start of the day — for your awareness, don't read it out. The user last talked to you on never "
            "UTC. The lines below are PAST notes and may be in any language: they do not set the language of today's "
            "conversation — answer in the language the user speaks NOW.)"
            "\n\nTHE CHATS (digest):\n(no chats yet)"
            "\n\nYOUR LAST CONVERSATION WITH THE USER (Voice log):\n(none)"
            "\n\nSINCE THE USER LEFT:\n(nothing)"
            "\n\nWAITING ON THE USER (agent questions, reviews): nothing");
  EXPECT_NE(note({}, {}, " \n\t ").find("reviews): nothing"), std::string::npos) << "white space is nothing";
  EXPECT_NE(note({}, {}, "• an agent's question: go?\n").find("reviews): • an agent's question: go?"),
            std::string::npos);
}

TEST_F(StartOfDayNoteTest, StoppedAndUnreportedChatsAgainstTheLastUserTime) {
  const std::uint64_t user_at = kMorning;
  // The latest of these rows sets the time the user left, here 09:05; what the chats did is judged
  // against it.
  const std::vector<Json> rows{row(user_at - kMinute, "request", "fix login"), row(user_at, "user", "bye")};
  // Five minutes after the user left, with the spoken line that the note repeats as the news.
  const Json spoken = event("agent", user_at + 5 * kMinute, "Done.\nLUMO-SAY: Login fixed, 3 tests added");
  struct Case {
    std::string name;
    std::vector<Json> events;
    std::string since;  // the SINCE THE USER LEFT section
  } cases[] = {
      {"a reply after the user left", {event("user", user_at - kMinute, "go"), spoken},
       "• shop/login \"Login\" finished — the voice never told the user: Login fixed, 3 tests added"},
      {"a reply before", {event("agent", user_at - kMinute, "x\nLUMO-SAY: old")}, "(nothing)"},
      {"a reply without a spoken line", {event("agent", user_at + kMinute, "x")}, "(nothing)"},
      {"stopped after: only the stop",
       {event("user", user_at - kMinute, "go"), spoken, event("stopped", user_at + 6 * kMinute)},
       "(nothing)\n\nSTOPPED BY THE USER (the user stopped these themselves before leaving — not news. In the "
       "greeting, after any news, say only, as their own earlier action: \"you'd stopped login earlier\" — exactly "
       "these chats, nothing more; the details below only if the user asks what it was doing):\n"
       "• login \"Login\" — stopped by the user 09:11 UTC while it was: \"Login fixed, 3 tests added\"; it had not "
       "changed any files yet."},
      {"stopped at the last user time", {event("stopped", user_at)}, "(nothing)"},
      {"a stop followed by a request", {event("stopped", user_at + kMinute), event("user", user_at + 2 * kMinute, "go")},
       "(nothing)"},
      {"stop with changed files",
       {event("user", user_at - kMinute, "go"),
        Json{{"kind", "files"}, {"ts", user_at}, {"files", Json::array({Json{{"path", "src/a.txt"}}, Json{{"path", "b.txt"}}})}},
        "not json", event("tool", user_at + 3 * kMinute), event("stopped", user_at + 2 * kMinute)},
       "(nothing)\n\nSTOPPED BY THE USER (the user stopped these themselves before leaving — not news. In the "
       "greeting, after any news, say only, as their own earlier action: \"you'd stopped login earlier\" — exactly "
       "these chats, nothing more; the details below only if the user asks what it was doing):\n"
       "• login \"Login\" — stopped by the user 09:07 UTC; it had changed: a.txt, b.txt."},
  };
  // Only what comes after the user's last time counts, and a stop at exactly that time does not. A
  // stop hides the reply before it as news and turns its spoken line into what the chat was doing,
  // until a later request cancels the stop. Changed files appear by name without their folder, so
  // "src/a.txt" reads "a.txt".
  for (const Case& c : cases) {
    const std::string text = note({chat("shop/login", "login", "Login", c.events)}, rows);
    // Takes the rest of the note and not just one section, because the part on stopped chats comes
    // after a blank line and would be lost.
    const std::size_t since = text.find("SINCE THE USER LEFT:\n") + std::string_view("SINCE THE USER LEFT:\n").size();
    EXPECT_EQ(text.substr(since), c.since + "\n\nWAITING ON THE USER (agent questions, reviews): nothing") << c.name;
  }
}

TEST_F(StartOfDayNoteTest, StoppedChatsNamedOnceEachInOrder) {
  // There are no voice log rows in this test, so no time of leaving exists and the stop counts
  // whenever it came.
  const Json stop = event("stopped", kMorning);
  // Cuts the names out of the sentence between "you'd stopped" and "earlier"; an empty result
  // means the sentence is missing.
  auto sentence = [&](std::vector<live::RouterChat> chats) {
    const std::string text = note(std::move(chats), {});
    const std::string start = "\"you'd stopped ";
    const std::size_t at = text.find(start);
    return at == std::string::npos ? std::string() : text.substr(at + start.size(), text.find(" earlier\"") - at - start.size());
  };
  EXPECT_EQ(sentence({chat("shop/a", "a", "A", {stop})}), "a");
  EXPECT_EQ(sentence({chat("shop/a", "a", "A", {stop}), chat("shop/b", "b", "B", {stop}),
                      chat("shop/c", "c", "C", {stop})}),
            "a, b and c");
  // Both chats are in workspace "a", so the sentence says the name once while the list below keeps
  // a line for each chat.
  const std::string twice = note({chat("shop/a#1", "a", "One", {stop}), chat("shop/a#2", "a", "Two", {stop})}, {});
  EXPECT_NE(twice.find("\"you'd stopped a earlier\""), std::string::npos);
  EXPECT_NE(twice.find("• a \"One\" — stopped by the user 09:05 UTC; it had not changed any files yet.\n"
                       "• a \"Two\" — stopped by the user 09:05 UTC; it had not changed any files yet."),
            std::string::npos)
      << twice;
}

TEST_F(StartOfDayNoteTest, LastConversationKeepsTheLastTwelveSpokenRows) {
  std::vector<Json> rows;
  for (std::uint64_t at = 0; at < 30; ++at) rows.push_back(row(kMorning + at * kMinute, "user", "line " + std::to_string(at)));
  rows.push_back(row(kMorning + 40 * kMinute, "news", "not spoken"));
  Json targeted = row(kMorning + 31 * kMinute, "request", "fix  the\nlogin");
  targeted["target"] = "shop › login › Login";
  // Put in before the "news" row, so the rows stay in order of time.
  rows.insert(rows.end() - 1, targeted);
  const std::string text = note({}, rows);
  // The "news" row at 09:45 is later but not spoken, so it does not move the time of the last
  // talk.
  EXPECT_NE(text.find("talked to you on 2026-12-15 09:36 UTC."), std::string::npos) << "the last spoken row's time";
  const std::string conversation = section(text, "(Voice log):\n");
  EXPECT_TRUE(conversation.starts_with("[2026-12-15 09:24] user: line 19\n")) << conversation;
  EXPECT_TRUE(conversation.ends_with("[2026-12-15 09:34] user: line 29\n"
                                     "[2026-12-15 09:36] request → shop › login › Login: fix the login"))
      << conversation;
  EXPECT_EQ(conversation.find("not spoken"), std::string::npos);
  // Twelve rows have eleven line breaks between them, which also shows that the line break inside
  // the request was made a space.
  EXPECT_EQ(std::count(conversation.begin(), conversation.end(), '\n'), 11);
}

TEST_F(StartOfDayNoteTest, VoiceLogRowsOfTheNewestDays) {
  const std::filesystem::path folder = home / ".lumo" / "voice";
  std::filesystem::create_directories(folder);
  // All rows have the same time, so only the file name tells the day; the text repeats it to show
  // which files were read.
  for (std::string day : {"2026-12-10", "2026-12-11", "2026-12-12", "2026-12-14"})
    lumo::testing::write_text(folder / (day + ".jsonl"), row(1, "user", day).dump() + "\nnot json\n");
  lumo::testing::write_text(folder / "2026-12-15.jsonl", "\n");
  std::vector<std::string> texts;
  // The limit counts files, not calendar days: with the 13th missing, the three newest are the
  // 12th, 14th and 15th.
  for (const Json& kept : recent_voice_log_rows(data, 3)) texts.push_back(kept.at("text").get<std::string>());
  // The newest three day files, the blank one among them; lines that are no rows are passed over.
  EXPECT_EQ(texts, (std::vector<std::string>{"2026-12-12", "2026-12-14"}));
}

}  // namespace
}  // namespace lumo::voice::routing

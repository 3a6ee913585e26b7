/*
 * Feeds agent session files to the line-by-line summary functions and compares the resulting
 * records with what a listing should show. The functions take a summary record and one line and
 * change the record in place, so the order of the lines matters: headers open a file, some values
 * keep their first reading and others their last. Whole fixture files go through one folding
 * helper, while the edge cases call the same functions directly on short lines written beside
 * their expected values. The remaining tests cover the text helpers, which turn a request into its
 * words or a title, and the checks that decide whether a listing reads further into a file.
 */
#include "store/SessionLineSummaries.h"

#include "SessionFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::store {
namespace {

// In Unix milliseconds, as the summaries hold their times. Expected values are written as offsets
// from it, so +250 stands for 10:00:00.250 and +6000 for 10:00:06.
constexpr std::uint64_t kJune1At10 = 1748772000000;  // 2025-06-01T10:00:00Z

// Runs a whole file through one of the summary functions, starting from a default record and
// handing over one line at a time, so a test sees the state after the last line. Empty text
// returns the default record.
template <class Meta, class Fold>
Meta fold_all(std::string_view text, Fold fold) {
  Meta meta;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The piece keeps its newline, so "a\nb" arrives as "a\n" and then "b". A last line without a
    // newline is still handed over.
    fold(meta, text.substr(0, end == std::string_view::npos ? text.size() : end + 1));
    // Must come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing and
    // repeat the last line forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return meta;
}

TEST(SessionLineSummaries, ClaudeCodeFile) {
  // The five counted lines are the /clear command, the request, the two answers and the tool
  // result, which Claude Code also writes as a user line.
  const auto meta = fold_all<records::ClaudeMeta>(fixtures::kClaude, claude_meta_from_lines);
  records::ClaudeMeta expected;
  expected.created_ms = kJune1At10 + 250;  // the first line has no timestamp
  expected.msg_count = 5;                  // the summary line and the broken one don't count
  expected.title = "Old chat";             // Claude Code's own summary wins over the request
  // The rank goes with the title taken from the summary line, and lets a later line be weighed
  // against the title already held.
  expected.title_rank = 1;
  // The blanks around the request are trimmed but its inner line break stays. The /clear command
  // before it is counted without becoming the first request.
  expected.first_user = "Fix the login bug\nin auth.ts";
  // Each answer with text replaces the one before, so "Looking at auth.ts." is gone by the end.
  // The closing newline is trimmed.
  expected.last_agent = "Fixed: the token was never refreshed.";
  EXPECT_EQ(meta, expected);
}

TEST(SessionLineSummaries, ClaudeCodeMessages) {
  struct Case {
    std::string line;
    std::uint64_t msg_count;
    std::string first_user;
    // Empty here means that the line must leave the earlier answer alone, not that the answer
    // becomes empty.
    std::string last_agent;
  };
  // Longer than the limit for a first request: the last case expects 1999 characters and an
  // ellipsis, 2000 characters in all.
  const std::string long_text(3000, 'x');
  // Counting and taking text are separate decisions. A user line with a null message counts as 1
  // yet gives no text, and a line without the message field does not count. In a content list, an
  // entry whose text is the number 7 is passed over and the next one, "b", is taken.
  const Case cases[] = {
      {R"({"type":"user"})", 0, "", ""},                                         // no message: not counted
      {R"({"type":"user","message":null})", 1, "", ""},                          // a message without text
      {R"({"type":"assistant","message":{"content":"   \n"}})", 1, "", "kept"},  // blank: not taken
      {R"({"type":"assistant","message":{"content":[{"type":"text","text":7},{"type":"text","text":"b"}]}})",
       1, "", "b"},
      {R"({"type":"user","message":{"content":"[note] x"}})", 1, "", ""},
      {R"({"type":"system","message":{"content":"hi"}})", 0, "", ""},
      {R"({"type":"user","message":{"content":")" + long_text + R"("}})", 1,
       std::string(1999, 'x') + "\u2026", ""},
  };
  for (const auto& c : cases) {
    records::ClaudeMeta meta;
    // Filled in beforehand so that a line which wrongly clears the last answer shows up; with an
    // empty start, clearing and leaving alone would look the same.
    meta.last_agent = "kept";
    claude_meta_from_lines(meta, c.line);
    EXPECT_EQ(meta.msg_count, c.msg_count) << c.line;
    EXPECT_EQ(meta.first_user, c.first_user) << c.line;
    EXPECT_EQ(meta.last_agent, c.last_agent.empty() ? "kept" : c.last_agent) << c.line;
  }

  // The creation time comes from the first timestamp that reads, whatever the line's type.
  records::ClaudeMeta meta;
  // An unreadable time must leave the field open for the next line. The second line sets it and
  // the third, a day later, must not move it.
  claude_meta_from_lines(meta, R"({"type":"x","timestamp":"not a time"})");
  claude_meta_from_lines(meta, R"({"timestamp":"2025-06-01T10:00:00Z"})");
  claude_meta_from_lines(meta, R"({"timestamp":"2025-06-02T10:00:00Z"})");
  EXPECT_EQ(meta.created_ms, kJune1At10);
}

// After a compaction Claude Code writes its summary of the conversation so far as a user line:
// no message of the user's, and no title.
TEST(SessionLineSummaries, AClaudeCompactionSummaryIsNoMessageOfTheUser) {
  // Two user lines go in and one is counted: the flagged one adds nothing to the count, the title
  // or the first request, so "Go on" is taken as if it came first.
  records::ClaudeMeta meta;
  claude_meta_from_lines(
      meta,
      R"({"type":"user","isCompactSummary":true,"message":{"role":"user","content":"This session is being continued."}})"
      "\n");
  claude_meta_from_lines(meta, R"({"type":"user","message":{"role":"user","content":"Go on"}})"
                               "\n");
  EXPECT_EQ(meta.title, "Go on");
  EXPECT_EQ(meta.first_user, "Go on");
  EXPECT_EQ(meta.msg_count, 1u);
}

// What the user asked names the chat, not what Claude Code wrote into the file itself; and
// Claude Code's own titles (its summary, its generated title, the one the user set) win.
TEST(SessionLineSummaries, ClaudeTitlesComeFromTheUserOrFromClaudeCode) {
  const std::string user = R"({"type":"user","message":{"role":"user","content":"Fix the login bug"}})";
  // Shaped like a user message except for the isMeta flag, which is what keeps it out of the count
  // as well as out of the title.
  const std::string meta_line =
      R"({"type":"user","isMeta":true,"message":{"role":"user","content":"Expanded command body"}})";
  const std::string caveat =
      R"({"type":"user","isMeta":true,"message":{"role":"user","content":"<local-command-caveat>Caveat: ...</local-command-caveat>"}})";
  // The words typed after the command stand for the request. Both argument lines become the first
  // request, and the title takes the first of them, "the auth module".
  const std::string command =
      R"({"type":"user","message":{"role":"user","content":"<command-message>review</command-message>\n<command-name>/review</command-name>\n<command-args>the auth module\nplease</command-args>"}})";
  // With empty arguments there are no words to take, so the line is counted but the title and
  // first request wait for the next user line.
  const std::string bare_command =
      R"({"type":"user","message":{"role":"user","content":"<command-name>/mcp</command-name>\n<command-args></command-args>"}})";
  const std::string summary = R"({"type":"summary","summary":"Login bug fixed","leafUuid":"x"})";
  const std::string ai_title = R"({"type":"ai-title","sessionId":"s","aiTitle":"Login token refresh"})";
  const std::string custom = R"({"type":"custom-title","sessionId":"s","customTitle":"My login work"})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string title;
    std::string first_user;
    std::uint64_t msg_count;
  };
  // The orders are chosen so that a plain "last one wins" or "first one wins" would fail: the
  // summary comes after the generated title and loses, and the user's own title comes first and
  // still wins. The first request is the same in all of these, because agent titles do not touch
  // it.
  const Case cases[] = {
      {"injected lines are skipped", {meta_line, caveat, user}, "Fix the login bug", "Fix the login bug", 1},
      {"a slash command's arguments", {command, meta_line, user}, "the auth module", "the auth module\nplease", 2},
      {"a command without arguments", {bare_command, user}, "Fix the login bug", "Fix the login bug", 2},
      {"Claude Code's summary wins", {user, summary}, "Login bug fixed", "Fix the login bug", 1},
      {"its title wins over the summary, whatever the order", {user, ai_title, summary}, "Login token refresh",
       "Fix the login bug", 1},
      {"the user's title wins over all", {custom, user, ai_title, summary}, "My login work", "Fix the login bug", 1},
  };
  for (const Case& c : cases) {
    records::ClaudeMeta meta;
    for (const std::string& line : c.lines) claude_meta_from_lines(meta, line + "\n");
    EXPECT_EQ(meta.title, c.title) << c.name;
    EXPECT_EQ(meta.first_user, c.first_user) << c.name;
    EXPECT_EQ(meta.msg_count, c.msg_count) << c.name;
    EXPECT_FALSE(meta.sidechain) << c.name;
  }
  // The flag on the line itself marks the whole record as a sub-agent's, even though the message
  // has no role.
  records::ClaudeMeta sub_agent;
  claude_meta_from_lines(sub_agent, R"({"type":"user","isSidechain":true,"message":{"content":"Search the code"}})");
  EXPECT_TRUE(sub_agent.sidechain);
}

// A chat begun by voice is described by the user's words, not by the framing its agent read.
TEST(SessionLineSummaries, ASpokenRequestIsTheUsersWords) {
  // Only the "User:" lines of the conversation are to be kept, joined by a newline. Lumo's reply,
  // the paraphrase and the closing note all drop out.
  const std::string unreviewed =
      "A voice request from the user, relayed by Lumo (the voice interface). The USER's own words are the "
      "source of "
      "truth for what to do; Lumo's paraphrase below is only a hint and may be imperfect \u2014 defer to the "
      "user. "
      "You decide what's feasible and how to do it.\n\n"
      "[Voice conversation \u2014 the user's words are the task]\nUser: make the header blue\nLumo: Sure.\n"
      "User: and bigger\n\n[Lumo's paraphrase \u2014 reference/hint only]\nMake the header blue and "
      "larger\n\n"
      "(Lumo, the voice interface, adds: follow your `lumo-agent` skill.)";
  // The reviewed request takes precedence over the conversation, so the result is "Rename the
  // config loader" and not "rename it".
  const std::string reviewed =
      "A voice request from the user, relayed by Lumo (the voice interface). The user reviewed and approved "
      "the "
      "request below \u2014 it is the task; the conversation after it is context only. You decide what's "
      "feasible "
      "and how to do it.\n\n[Request \u2014 reviewed by the user]\nRename the config loader\n\n"
      "[Voice conversation \u2014 context]\nUser: rename it\n";
  // With neither a conversation nor a reviewed request, the paraphrase is the fallback. The note
  // in front of the framing must not hide it.
  const std::string paraphrase_only =
      "(Lumo: your `lumo-agent` skill was updated \u2014 read its SKILL.md again before you start.)\n\n"
      "A voice request from the user, relayed by Lumo (the voice interface). The USER's own words are the "
      "source of "
      "truth.\n\n[Lumo's paraphrase \u2014 reference/hint only]\nAdd a test for the parser\n";
  // The last two texts must come back unchanged. The very last shares its opening words with the
  // framing, so those few words alone must not be taken for it.
  const std::pair<std::string, std::string> cases[] = {
      {unreviewed, "make the header blue\nand bigger"},
      {reviewed, "Rename the config loader"},
      {paraphrase_only, "Add a test for the parser"},
      {"Fix the login bug", "Fix the login bug"},
      {"A voice request is what I want to add", "A voice request is what I want to add"},
  };
  for (const auto& [text, words] : cases)
    EXPECT_EQ(request_words(text), words) << text;

  // The agents' histories name and describe such a chat by those words.
  const auto claude_line = [](std::string_view text) {
    // Dumping the text as JSON quotes it and escapes its line breaks, so a request of many lines
    // still makes a single session line.
    return R"({"type":"user","message":{"role":"user","content":)" + nlohmann::ordered_json(text).dump() +
           "}}\n";
  };
  records::ClaudeMeta claude;
  claude_meta_from_lines(claude, claude_line(unreviewed));
  EXPECT_EQ(claude.first_user, "make the header blue\nand bigger");
  EXPECT_EQ(claude.title, "make the header blue");
  records::CodexMeta codex;
  // The header has to go in first, since user messages ahead of it are not counted.
  codex_meta_from_line(codex, R"({"type":"session_meta","payload":{"id":"c","cwd":"/w/app"}})"
                              "\n");
  codex_meta_from_line(
      codex,
      R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":)" +
          nlohmann::ordered_json(reviewed).dump() + "}]}}\n");
  EXPECT_EQ(codex.first_user, "Rename the config loader");
}

// Codex puts the project's instructions and the editor's state into user messages of its own.
TEST(SessionLineSummaries, CodexInjectedMessagesAreNoRequest) {
  const auto message = [](std::string_view text) {
    return R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":)" +
           nlohmann::ordered_json(text).dump() + "}]}}\n";
  };
  // Injected text is handled in two ways. Instructions and environment notes are skipped whole,
  // while an editor message is searched for its request heading and gives the words after it,
  // "Rename foo". Without that heading it is skipped too, and the next message is used.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{message("# AGENTS.md instructions for /w/app\n\n<INSTRUCTIONS>Be brief</INSTRUCTIONS>"),
        message("<environment_context>\n  <cwd>/w/app</cwd>\n</environment_context>"), message("Add a test")},
       "Add a test"},
      {{message("# Context from my IDE setup:\n\n## Active file: a.ts\n\n## My request for Codex:\nRename foo")},
       "Rename foo"},
      {{message("# Context from my IDE setup:\n\n## Active file: a.ts\n"), message("Then this")}, "Then this"},
  };
  for (const auto& [lines, first_user] : cases) {
    records::CodexMeta meta;
    codex_meta_from_line(meta, R"({"type":"session_meta","payload":{"id":"c","cwd":"/w/app"}})"
                               "\n");
    for (const std::string& line : lines) codex_meta_from_line(meta, line);
    EXPECT_EQ(meta.first_user, first_user) << lines.front();
  }
}

TEST(SessionLineSummaries, ContentTexts) {
  // An entry is taken for having text, even without a "text" type. Content with none gives no
  // value, which differs from an empty string.
  EXPECT_EQ(content_text_from_json(R"([{"type":"x"},{"text":"two"}])"), "two");
  EXPECT_EQ(content_text_from_json("null"), std::nullopt);
}

TEST(SessionLineSummaries, CodexFile) {
  const auto meta = fold_all<records::CodexMeta>(fixtures::kCodex, codex_meta_from_line);
  records::CodexMeta expected;
  expected.seen = true;
  expected.id = "0197a1b2";
  expected.cwd = "/home/u/proj";
  expected.created_ms = kJune1At10;  // the line's time, not the payload's
  expected.subagent = "review";
  // The first model stays: a later turn names "gpt-5" and does not replace it.
  expected.model = "gpt-5-codex";
  // Made up of the environment note, the request and the answer. The note counts as a message
  // although it is passed over as the first request.
  expected.msg_count = 3;  // not the one before the header, not the function call
  expected.first_user = "Add a test for parse()\nplease";
  records::Usage usage;
  // Taken from the first usage report. The second, two seconds later, has no limits in it and must
  // not wipe these.
  usage.at = kJune1At10 + 6000;
  usage.source = "log";
  // This reset is given as seconds from the report, so it is added to the report's time: 10:00:06
  // plus 3600 seconds is 11:00:06.
  usage.five_hour = records::Window{12.0, kJune1At10 + 6000 + 3600 * 1000};
  // This reset is an absolute time in Unix seconds and is only scaled to milliseconds. The 64-bit
  // type matters, as the product does not fit a 32-bit int.
  usage.seven_day = records::Window{40.5, std::uint64_t{1748800000} * 1000};
  expected.limits = usage;
  EXPECT_EQ(meta, expected);
}

TEST(SessionLineSummaries, CodexHeaderFields) {
  struct Case {
    std::string payload;
    std::string id;
    std::optional<std::string> subagent;
    std::uint64_t created_ms;
  };
  // "session_id" stands in only when "id" is absent; an "id" of the wrong type gives an empty id
  // instead. For the sub-agent, no value means an ordinary session, while an empty name still
  // marks a sub-agent whose name could not be read. The payload's time is used here because these
  // lines carry no timestamp of their own.
  const Case cases[] = {
      {R"({"session_id":"s1","timestamp":"2025-06-01T10:00:00Z"})", "s1", std::nullopt, kJune1At10},
      {R"({"id":5,"session_id":"s1"})", "", std::nullopt, 0},  // "id" present but not text
      {R"({"id":"a","source":"cli"})", "a", std::nullopt, 0},
      {R"({"id":"a","source":{"subagent":{"n":1,"name":"explorer"}}})", "a", "explorer", 0},
      {R"({"id":"a","source":{"subagent":{"depth":2}}})", "a", "depth", 0},
      {R"({"id":"a","source":{"subagent":3}})", "a", "", 0},
  };
  for (const auto& c : cases) {
    records::CodexMeta meta;
    codex_meta_from_line(meta, R"({"type":"session_meta","payload":)" + c.payload + "}");
    EXPECT_TRUE(meta.seen) << c.payload;
    EXPECT_EQ(meta.id, c.id) << c.payload;
    EXPECT_EQ(meta.subagent, c.subagent) << c.payload;
    EXPECT_EQ(meta.created_ms, c.created_ms) << c.payload;
  }
  // A line with a timestamp that does not read gives 0, not the payload's time.
  records::CodexMeta meta;
  codex_meta_from_line(
      meta, R"({"timestamp":1,"type":"session_meta","payload":{"timestamp":"2025-06-01T10:00:00Z"}})");
  EXPECT_EQ(meta.created_ms, 0u);
}

TEST(SessionLineSummaries, CodexSubagentName) {
  // A text is the name itself. In an object the first text value wins, so {"a":1,"b":"x"} gives
  // "x"; if it has none, a key serves as the name. Anything else gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {R"("review")", "review"},
      {R"({"a":1,"b":"x"})", "x"},
      {R"({"only":2})", "only"},
      {R"({})", ""},
      {"[1]", ""},
      {"null", ""},
  };
  for (const auto& [value, name] : cases)
    EXPECT_EQ(codex_subagent_name(nlohmann::ordered_json::parse(value)), name) << value;
}

TEST(SessionLineSummaries, PiFile) {
  const auto meta = fold_all<records::PiMeta>(fixtures::kPi, pi_meta_from_line);
  records::PiMeta expected;
  expected.head = true;
  expected.id = "p-77";
  expected.cwd = "/home/u/proj";
  expected.created_ms = kJune1At10;
  // Joined from the provider and the model id of the model change line.
  expected.model = "anthropic/claude-sonnet-4";
  expected.msg_count = 2;
  expected.first_user = "Rename foo to bar";
  expected.name = "Rename foo";
  EXPECT_EQ(meta, expected);
  EXPECT_TRUE(pi_listing_keep_reading(meta));
}

TEST(SessionLineSummaries, PiHeaderDecidesWhetherTheFileIsASession) {
  // The flag is the expected "bad" mark. The first line alone decides: it must be a session line
  // with a non-empty id, and even one that is not JSON uses up the header's place.
  const std::pair<const char*, bool> headers[] = {
      {R"({"type":"session","id":"p1"})", false},
      {R"({"type":"session","id":""})", true},
      {R"({"type":"session"})", true},
      {R"({"type":"message","id":"p1"})", true},
      {"not json", true},
  };
  for (const auto& [line, bad] : headers) {
    records::PiMeta meta;
    pi_meta_from_line(meta, line);
    EXPECT_TRUE(meta.head) << line;
    EXPECT_EQ(meta.bad, bad) << line;
    EXPECT_EQ(pi_listing_keep_reading(meta), !bad) << line;
  }
  records::PiMeta meta;
  pi_meta_from_line(meta, R"({"type":"session","id":"p1"})");
  // An empty provider leaves out the slash as well, giving "m1" and not "/m1". The next change has
  // an empty model id and must leave "m1" standing.
  pi_meta_from_line(meta, R"({"type":"model_change","provider":"","modelId":"m1"})");
  EXPECT_EQ(meta.model, "m1");
  pi_meta_from_line(meta, R"({"type":"model_change","provider":"x","modelId":""})");
  EXPECT_EQ(meta.model, "m1");
}

TEST(SessionLineSummaries, InvalidUtf8IsReadLossily) {
  records::ClaudeMeta meta;
  // The byte E9 followed by a blank is not valid UTF-8. It becomes one replacement character, and
  // the rest of the line is still read and counted.
  claude_meta_from_lines(meta, "{\"type\":\"user\",\"message\":{\"content\":\"caf\xE9 ok\"}}\n");
  EXPECT_EQ(meta.msg_count, 1u);
  EXPECT_EQ(meta.first_user, "caf\uFFFD ok");
}

TEST(SessionLineSummaries, CodexListingReadsOnlyTheProjectsSessions) {
  // The capital P and the closing slash are deliberate: folders must match regardless of case and
  // of a trailing slash.
  const std::vector<std::string> folders = {"/home/u/Proj", "/srv/other/"};
  records::CodexMeta meta;
  // The working folder is known only from the header, so stopping before it would drop sessions
  // that belong to the project.
  EXPECT_TRUE(codex_listing_keep_reading(folders, meta));  // header not seen yet
  meta.seen = true;
  // A match needs the folder itself or something below it. "/home/u/project" merely starts with
  // the same letters, and "/home/u" lies above, so both are refused.
  const std::pair<const char*, bool> cwds[] = {
      {"/home/u/proj", true},     {"/home/u/PROJ/src", true}, {"/srv/other", true},
      {"/home/u/project", false}, {"/home/u", false},         {"", false},
  };
  for (const auto& [cwd, keep] : cwds) {
    meta.cwd = cwd;
    EXPECT_EQ(codex_listing_keep_reading(folders, meta), keep) << cwd;
  }
}

TEST(SessionLineSummariesTest, FirstLinePreview) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Notes in front are removed before the other rules apply, so "/compact" behind a note still
  // gives no title. Only the first line with text decides, which is why "x\n/y" gives "x". A lone
  // carriage return does not end a line. At 100 characters the result is 79 and an ellipsis, 80 in
  // all.
  const Case cases[] = {
      {"  /help me", ""},
      {"[system] x", ""},
      {"<command-name>x</command-name>", ""},
      {" \n\t ", ""},
      {"", ""},
      {"Fix the bug\r\nin main", "Fix the bug"},
      {"  Fix the bug  \n in main", "Fix the bug"},
      {"\n\n  hello\nx", "hello"},
      {"x\n/y", "x"},
      {"Use /tmp", "Use /tmp"},
      {"a\rb", "a\rb"},
      {"\u3000Fix\u00a0\nx", "Fix"},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(100, 'a'), std::string(79, 'a') + "…"},
      // Lumo's notes in front of the user's words, as a decorated request reaches the agent.
      {"(Lumo: your `lumo-agent` skill was updated — read its SKILL.md again before you start.)\n\n"
       "fix tests\n\n(Lumo, the voice interface, adds: follow your `lumo-agent` skill.)",
       "fix tests"},
      {"(Lumo: you had switched to the branch `x`.)\r\n\n \n(Lumo: a second note.)\n\n  run lint\nnow",
       "run lint"},
      {"(Lumo: a note and nothing after it.)", ""},
      {"(Lumo: a note)\n\n/compact", ""},
      {"(Lumos is a spell) and a title", "(Lumos is a spell) and a title"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(first_line_preview(c.text), c.expected) << c.text;
}

TEST(SessionLineSummariesTest, FirstLinePreviewCountsCharactersNotBytes) {
  std::string eighty;
  for (int i = 0; i < 80; ++i)
    eighty += "é";
  // Each é takes two bytes in UTF-8, so these 80 characters are 160 bytes; a limit in bytes would
  // cut them, possibly in the middle of a character.
  EXPECT_EQ(first_line_preview(eighty), eighty);

  std::string cut;
  for (int i = 0; i < 79; ++i)
    cut += "é";
  EXPECT_EQ(first_line_preview(eighty + "é"), cut + "…");
}

}  // namespace
}  // namespace lumo::store

#include "BridgeCommandFixture.h"
#include "RecordedAnalytics.h"
#include "TempDir.h"
#include "base/Text.h"
#include "commands/ChatExportSave.h"
#include "commands/ChatExportText.h"
#include "records/Session.h"
#include "store/ChatStore.h"
#include "store/Transcript.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The fixture's chat: one entry of every kind the reading copy writes, with the documents the
// page made of it (its folders were /home/ada and /home/ada/work/proj, the time zone UTC).
const fs::path kFixture = LUMO_EXPORT_FIXTURE;
constexpr std::uint64_t kNow = 1767700000000;

class ChatExportTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    BridgeCommandFixture::SetUp();
    stand_ins.analytics = &analytics;
    add_chat_export_commands(*registry);
    ASSERT_NO_FATAL_FAILURE(start_bridge());
    clock.set_wall(kNow);
    project = home.path() / "work" / "proj";
    fs::create_directories(project);
  }

  // The fixture's text with its folders made this test's.
  std::string ours(std::string text) const {
    text = base::replace_all(text, "@FOLDER@", project.string());
    text = base::replace_all(text, "@HOME@", home.path().string());
    return base::replace_all(text, "/home/ada", home.path().string());
  }

  void write_chat(const std::string& transcript, std::string title = "Fix: the login bug!!") {
    records::Session chat;
    chat.id = "c1";
    chat.folder = project.string();
    chat.harness = "claude";
    chat.model = "opus";
    chat.title = std::move(title);
    chat.created = 1767603600000;
    chat.updated = 1767603900000;
    store::save_session(data, project.string(), chat);
    auto path = store::chat_transcript_path(data, project.string(), "c1");
    ASSERT_TRUE(path);
    fs::create_directories(path->parent_path());
    testing::write_text(*path, transcript);
  }

  json pick(const std::string& typed) {
    return invoke("plugin:dialog|save", {{"title", "Export as Markdown"}, {"typedPath", typed}});
  }

  json export_to(const std::string& path, const std::string& format) {
    return invoke("chat_export", {{"folder", project.string()}, {"sid", "c1"}, {"path", path}, {"format", format}});
  }

  std::string out_path(std::string_view name) const { return (out.path() / name).string(); }

  testing::RecordedAnalytics analytics;
  testing::TempDir out;
  fs::path project;
};

// The core writes the very documents the page wrote for the same chat: Markdown and web page.
TEST_F(ChatExportTest, WritesTheDocumentsThePageWrote) {
  ASSERT_NO_FATAL_FAILURE(write_chat(ours(testing::read_text(kFixture / "transcript.jsonl"))));
  for (const std::string format : {"md", "html"}) {
    const std::string target = out_path("chat." + format);
    ASSERT_EQ(pick(target)["ok"], true);
    const json frame = export_to(target, format);
    ASSERT_EQ(frame["ok"], true) << frame.dump();
    const std::string written = testing::read_text(target);
    EXPECT_EQ(frame["value"]["bytes"], written.size());
    EXPECT_EQ(written, ours(testing::read_text(kFixture / ("expected." + format)))) << format;
  }
  const json copied = invoke("chat_export_markdown", {{"folder", project.string()}, {"sid", "c1"}});
  ASSERT_EQ(copied["ok"], true) << copied.dump();
  EXPECT_EQ(copied["value"], ours(testing::read_text(kFixture / "expected.md")));
  EXPECT_THAT(analytics.event_actions(),
              ::testing::ElementsAre(R"(chat_action export {"form":"md"})", R"(chat_action export {"form":"html"})"));
}

// A title made from a first request that held a key (or an imported chat's first prompt) shows
// the key masked, as the request itself is, in every form of the copy.
TEST_F(ChatExportTest, ASecretInTheTitleIsMaskedToo) {
  const std::string key = "sk-ant-api03-abcdefghijklmnopqrstuvwx";
  ASSERT_NO_FATAL_FAILURE(
      write_chat(json{{"kind", "user"}, {"ts", 1767603660000}, {"text", "use " + key}}.dump() + "\n",
                 "Use " + key + " for the API"));
  for (const std::string format : {"md", "html"}) {
    const std::string target = out_path("chat." + format);
    ASSERT_EQ(pick(target)["ok"], true);
    ASSERT_EQ(export_to(target, format)["ok"], true);
    const std::string written = testing::read_text(target);
    EXPECT_EQ(written.find("abcdefghijklmnop"), std::string::npos) << written;
    EXPECT_THAT(written, ::testing::HasSubstr("Use sk-ant-api03-•••• for the API")) << format;
  }
  const json copied = invoke("chat_export_markdown", {{"folder", project.string()}, {"sid", "c1"}});
  ASSERT_EQ(copied["ok"], true) << copied.dump();
  EXPECT_TRUE(copied["value"].get<std::string>().starts_with("# Use sk-ant-api03-•••• for the API\n"));
}

// An export through a picked name that links elsewhere writes the linked file; the link stays.
TEST_F(ChatExportTest, AnExportThroughALinkWritesTheFileItNames) {
  ASSERT_NO_FATAL_FAILURE(
      write_chat(json{{"kind", "user"}, {"ts", 1767603660000}, {"text", "hi"}}.dump() + "\n"));
  testing::TempDir elsewhere;
  const fs::path target = elsewhere.path() / "chat.md";
  testing::write_text(target, "old\n");
  fs::create_symlink(target, out.path() / "chat.md");
  ASSERT_EQ(pick(out_path("chat.md"))["ok"], true);
  const json frame = export_to(out_path("chat.md"), "md");
  ASSERT_EQ(frame["ok"], true) << frame.dump();
  EXPECT_TRUE(testing::read_text(target).starts_with("# Fix: the login bug!!\n"));
  EXPECT_EQ(fs::read_symlink(out.path() / "chat.md"), target);
}

// A turn that goes on writing while the chat exports adds nothing to the copy: its head and its
// body are both the chat as it stood when the export began.
TEST_F(ChatExportTest, LinesWrittenDuringAnExportAreNotInIt) {
  const auto line = [](std::string_view kind, std::string_view text, std::uint64_t ts) {
    return json{{"kind", kind}, {"ts", ts}, {"text", text}}.dump() + "\n";
  };
  ASSERT_NO_FATAL_FAILURE(
      write_chat(line("user", "first", 1767603660000) + line("agent", "one", 1767603661000)));
  const auto transcript = store::chat_transcript_path(data, project.string(), "c1");
  ASSERT_TRUE(transcript);
  ASSERT_EQ(pick(out_path("chat.md"))["ok"], true);
  bool appended = false;
  const ExportProgress progress = [&](std::uint64_t, std::uint64_t) {
    if (std::exchange(appended, true)) return;
    std::ofstream(*transcript, std::ios::app)
        << line("user", "second", 1767603662000) << line("agent", "two", 1767603663000);
  };
  ASSERT_TRUE(export_chat_to_file(data, project.string(), "c1", ExportFormat::Markdown, out_path("chat.md"),
                                  out_path("chat.md"), clock, log, progress));
  ASSERT_TRUE(appended);
  const std::string written = testing::read_text(out.path() / "chat.md");
  EXPECT_THAT(written, ::testing::HasSubstr(" · 2 messages\n"));
  EXPECT_THAT(written, ::testing::HasSubstr("\none\n"));
  EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr("second")));
}

// A fork's copy says where the chat came from, as its transcript's "fork" entry does.
TEST_F(ChatExportTest, AForksCopySaysWhereItCameFrom) {
  ASSERT_NO_FATAL_FAILURE(write_chat(
      json{{"kind", "user"}, {"ts", 1767603660000}, {"text", "hi"}}.dump() + "\n" +
      json{{"kind", "fork"}, {"ts", 1767603670000}, {"text", "Forked from “Login” after this reply"}}.dump() +
      "\n"));
  const json copied = invoke("chat_export_markdown", {{"folder", project.string()}, {"sid", "c1"}});
  ASSERT_EQ(copied["ok"], true) << copied.dump();
  EXPECT_THAT(copied["value"].get<std::string>(),
              ::testing::HasSubstr("\nhi\n\n---\n\n_Forked from “Login” after this reply_\n"));
}

// A sub-agent's note ends with the start of its answer, which the transcript keeps in "output"
// (the page never had it: the rows it was sent leave "output" out).
TEST_F(ChatExportTest, ASubAgentsNoteTellsItsResult) {
  const std::string answer = "Found   it:\n the bug is in " + std::string(400, 'x');
  ASSERT_NO_FATAL_FAILURE(write_chat(
      json{{"kind", "tool"}, {"ts", 1767603660000}, {"tool_kind", "Agent"}, {"id", "s1"}, {"text", "Look"},
           {"sub", {{"type", "Explore"}}}, {"output", answer}}.dump() + "\n" +
      json{{"kind", "tool"}, {"ts", 1767603661000}, {"tool_kind", "read"}, {"text", "a"}, {"parent", "s1"}}.dump() +
      "\n"));
  const json copied = invoke("chat_export_markdown", {{"folder", project.string()}, {"sid", "c1"}});
  ASSERT_EQ(copied["ok"], true) << copied.dump();
  EXPECT_THAT(copied["value"].get<std::string>(),
              ::testing::HasSubstr("_Subagent (Explore): Look — 1 step. Result: Found it: the bug is in " +
                                   std::string(300 - 24, 'x') + "_\n"));
}

// A write that can't be done leaves the old file as it was, says why, and leaves nothing beside it.
TEST_F(ChatExportTest, AFailedExportLeavesTheOldFileAndSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(write_chat(ours(testing::read_text(kFixture / "transcript.jsonl"))));
  const std::string kept = out_path("kept.md");
  testing::write_text(kept, "# Old\n");
  ::chmod(kept.c_str(), 0444);
  const fs::path locked_folder = out.path() / "locked";
  fs::create_directory(locked_folder);
  testing::write_text(locked_folder / "old.md", "# Old\n");
  ::chmod(locked_folder.c_str(), 0555);
  struct Row {
    std::string path;
    std::string format;
    std::string error;  // as it starts
  };
  const std::vector<Row> rows = {
      {out_path("missing/chat.md"), "md", "That folder isn't there."},
      {out_path("chat.txt"), "md", "A chat exports as Markdown (.md) or a web page (.html)."},
      {out_path("chat.md"), "pdf", "A chat exports as Markdown (.md) or a web page (.html)."},
      {"/dev/full/chat.md", "md", "That folder isn't there."},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(pick(row.path)["ok"], true);
    const json frame = export_to(row.path, row.format);
    EXPECT_EQ(frame["ok"], false) << row.path;
    EXPECT_THAT(frame.value("error", ""), ::testing::StartsWith(row.error)) << row.path;
  }
  // A file or folder that may not be written: refused with the system's reason unless this runs
  // with the right to write anyway (as root), when the export goes through.
  const bool root = ::geteuid() == 0;
  for (const std::string& path : {kept, (locked_folder / "old.md").string()}) {
    ASSERT_EQ(pick(path)["ok"], true);
    const json frame = export_to(path, "md");
    if (root) continue;
    EXPECT_EQ(frame["ok"], false) << path;
    EXPECT_EQ(frame.value("error", ""), "Couldn't save it: Permission denied") << path;
    EXPECT_EQ(testing::read_text(path), "# Old\n") << path;
  }
  // A folder no one may write to, root included, and another chat that is gone.
  ASSERT_EQ(pick("/sys/kernel/lumo-export.md")["ok"], true);
  EXPECT_EQ(export_to("/sys/kernel/lumo-export.md", "md").value("error", ""), "Couldn't save it: Permission denied");
  ASSERT_EQ(pick(out_path("gone.md"))["ok"], true);
  const json gone =
      invoke("chat_export", {{"folder", project.string()}, {"sid", "nope"}, {"path", out_path("gone.md")}, {"format", "md"}});
  EXPECT_EQ(gone.value("error", ""), "That chat is gone.");
  ::chmod(locked_folder.c_str(), 0755);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out.path())) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("kept.md", "locked"));
}

// A disk that fills while the export is written (a file size limit stands for it): the old file
// stays, nothing is left beside it, and the error says why.
TEST_F(ChatExportTest, AFullDiskMidWriteLeavesTheOldFile) {
  std::string transcript;
  for (int i = 0; i < 2000; ++i)
    transcript += json{{"kind", "agent"}, {"ts", 1767603600000 + i}, {"text", std::string(1000, 'a')}}.dump() + "\n";
  ASSERT_NO_FATAL_FAILURE(write_chat(transcript));
  const std::string target = out_path("full.md");
  testing::write_text(target, "# Old\n");
  ASSERT_EQ(pick(target)["ok"], true);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* const was = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const json frame = export_to(target, "md");
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, was);
  EXPECT_EQ(frame.value("error", ""), "Couldn't save it: File too large");
  EXPECT_EQ(testing::read_text(target), "# Old\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out.path())) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("full.md"));
}

// Texts from the edges of the rules: secrets masked or left, paths shortened.
TEST(ChatExportText, MasksSecretsAndShortensPaths) {
  struct Row {
    std::string in;
    std::string out;
  };
  const PathShortener paths(ExportPaths{"/w/app", "/w/app", "/w"});
  const Row rows[] = {
      {"api_key=abc123def456", "api_key=••••"},
      {"api_key=ab1", "api_key=ab1"},
      {"MY_TOKEN: \"abcdefghijklmnopqrstuv\"", "MY_TOKEN: \"••••\""},
      {"password=justletters", "password=justletters"},
      {"sk-ant-api03-abcdefghijklmnopqrstuvwx", "sk-ant-api03-••••"},
      {"Authorization: Bearer abcdefghijklmnop1234", "Authorization: Bearer ••••"},
      {"https://ada:hunter22@example.com/x", "https://ada:••••@example.com/x"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY----- after", "[private key ••••] after"},
      {"open /w/app/src/a.ts now", "open src/a.ts now"},
      {"cd /w/app", "cd ."},
      {"(/w/app)", "(.)"},
      {"see /w/other and /w/app2", "see ~/other and ~/app2"},
      {"x/w/app/a", "x/w/app/a"},
  };
  for (const Row& row : rows) EXPECT_EQ(mask_secrets(paths.shorten(row.in)), row.out) << row.in;
}

}  // namespace
}  // namespace lumo::commands

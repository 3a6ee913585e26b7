#include "commands/ChatExportSave.h"

#include "BridgeCommandFixture.h"
#include "RecordedAnalytics.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace lumo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class ChatExportSaveTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    stand_ins.analytics = &analytics;
    add_chat_export_commands(*registry);
    ASSERT_NO_FATAL_FAILURE(start_bridge());
  }

  // The page's save dialog where no native one can show: the user typed `typed` (none: cancelled).
  json pick(const std::string& typed) {
    json args = {{"title", "Export as Markdown"}, {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}};
    if (!typed.empty()) args["typedPath"] = typed;
    return invoke("plugin:dialog|save", args);
  }

  std::string save(const std::string& path, const std::string& body) {
    auto frame = invoke("chat_export_save", {{"path", path}, {"body", body}});
    return frame["ok"] == true ? "ok" : frame.value("error", std::string());
  }

  std::string path(std::string_view name) const { return (out.path() / name).string(); }

  testing::RecordedAnalytics analytics;
  testing::TempDir out;
};

// The checks in their order, each stopping the save before anything is written.
TEST_F(ChatExportSaveTest, RefusesWhatCannotBeAnExportInTheChecksOrder) {
  fs::create_directory(out.path() / "notes.md");
  struct Row {
    std::string path;
    std::string chosen;  // what the dialog answered
    std::string error;
  };
  const Row rows[] = {
      {"", "", "Pick where to save it."},
      {"chat.md", "chat.md", "Pick where to save it."},
      {path("chat.txt"), path("chat.txt"), "A chat exports as Markdown (.md) or a web page (.html)."},
      {path("chat"), path("chat"), "A chat exports as Markdown (.md) or a web page (.html)."},
      {path("missing/chat.md"), path("missing/chat.md"), "That folder isn't there."},
      {path("notes.md"), path("notes.md"), "That's a folder."},
  };
  base::Clock& clock_ref = clock;
  for (const Row& row : rows) {
    auto saved = save_chat_export(row.path, "# Chat\n", row.chosen, clock_ref, log);
    ASSERT_FALSE(saved) << row.path;
    EXPECT_EQ(saved.error().message(), row.error) << row.path;
  }
  EXPECT_FALSE(fs::exists(out.path() / "chat.txt"));
  EXPECT_FALSE(fs::exists(out.path() / "chat"));
}

// Only the file the window's save dialog answered with is written: not another, not after a
// cancelled dialog, and a picked name without extension counts with the export's extension.
TEST_F(ChatExportSaveTest, WritesOnlyTheFileTheDialogChose) {
  EXPECT_EQ(save(path("chat.md"), "x"), "Pick where to save it.");  // no dialog yet

  auto picked = pick(path("Chat.MD"));
  ASSERT_EQ(picked["ok"], true) << picked.dump();
  EXPECT_EQ(picked["value"], path("Chat.MD"));
  EXPECT_EQ(save(path("other.md"), "x"), "Pick where to save it.");
  EXPECT_EQ(save(path("Chat.MD"), "# One\n"), "ok");
  EXPECT_EQ(testing::read_text(out.path() / "Chat.MD"), "# One\n");
  // Saving again replaces the file whole.
  EXPECT_EQ(save(path("Chat.MD"), "# Two\n"), "ok");
  EXPECT_EQ(testing::read_text(out.path() / "Chat.MD"), "# Two\n");

  ASSERT_EQ(pick(path("notes"))["ok"], true);
  EXPECT_EQ(save(path("notes.txt"), "x"), "A chat exports as Markdown (.md) or a web page (.html).");
  EXPECT_EQ(save(path("notes.md.html"), "x"), "Pick where to save it.");
  EXPECT_EQ(save(path("notes.html"), "<html></html>"), "ok");
  EXPECT_EQ(testing::read_text(out.path() / "notes.html"), "<html></html>");

  // A cancelled dialog leaves the window no file to write.
  auto cancelled = pick("");
  EXPECT_EQ(cancelled["ok"], false);
  EXPECT_EQ(save(path("notes.html"), "x"), "Pick where to save it.");
  EXPECT_EQ(testing::read_text(out.path() / "notes.html"), "<html></html>");

  // Every save is counted, refused ones too, by the form its name gives.
  auto actions = analytics.event_actions();
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(actions.front(), R"(chat_action export {"form":"md"})");
  EXPECT_THAT(actions, ::testing::Contains(R"(chat_action export {"form":"html"})"));
  EXPECT_EQ(actions.size(), 8u);
}

// A picked name that is a link to a file elsewhere (a synced folder's notes, say) writes that
// file, the link staying as it was, as an editor's save does.
TEST_F(ChatExportSaveTest, ANameThatIsALinkWritesTheFileItNames) {
  testing::TempDir elsewhere;
  const fs::path target = elsewhere.path() / "notes.md";
  testing::write_text(target, "old\n");
  fs::create_symlink(target, out.path() / "notes.md");
  fs::create_symlink(out.path() / "notes.md", out.path() / "again.md");  // a link to the link

  for (const std::string name : {"notes.md", "again.md"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(pick(path(name))["ok"], true);
    EXPECT_EQ(save(path(name), "# " + name + "\n"), "ok");
    EXPECT_EQ(testing::read_text(target), "# " + name + "\n");
  }
  EXPECT_EQ(fs::read_symlink(out.path() / "notes.md"), target);
  EXPECT_EQ(fs::read_symlink(out.path() / "again.md"), out.path() / "notes.md");
}

// A folder no one may write to (sysfs refuses even the superuser): a clear error, no file.
TEST_F(ChatExportSaveTest, AnUnwritablePlaceIsRefusedWithTheSystemsReason) {
  const std::string locked = "/sys/kernel/lumo-export.md";
  ASSERT_EQ(pick(locked)["ok"], true);
  EXPECT_EQ(save(locked, "# Chat\n"), "Couldn't save it: Permission denied");
  EXPECT_FALSE(fs::exists(locked));
}

}  // namespace
}  // namespace lumo::commands

// The desktop backend's dialogs for real, under Xvfb: a page's folder dialog is shown modal to its
// window and answered by driving the GTK dialog on the loop, as a user would.
#include "shell/detail/DialogOperations.h"
#include "shell/detail/GtkModule.h"
#include "CaptureLogger.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

extern "C" lumo::Result<std::unique_ptr<lumo::shell::detail::WindowBackend>> lumo_gtk_backend_v6(
    lumo::shell::detail::WindowEvents& events, lumo::base::Logger& log);

namespace lumo::shell::detail {
namespace {

class QuietWindows final : public WindowEvents {
 public:
  void window_closed(std::string_view) override {}
  bool close_requested(std::string_view) override { return true; }
};

// The dialog on screen, once GTK shows it.
GtkWindow* shown_dialog() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
  g_list_free(windows);
  return found;
}

class GtkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display could be opened";
  }

  // Opens the window "main", asks for `request` from it, lets `drive` act on the dialog on the
  // loop, and gives the page's answer.
  std::string ask(DialogRequest request, std::function<void(GtkWindow* dialog)> drive) {
    std::optional<std::string> answer;
    // A loop runs once: a backend of its own for each dialog.
    auto made = lumo_gtk_backend_v6(m_events, m_log);
    if (!made) return "no backend: " + made.error().message();
    m_backend = std::move(*made);
    // A dialog that never shows or never answers fails the test instead of hanging it.
    guint limit = g_timeout_add_seconds(60, +[](gpointer backend) -> gboolean {
      ADD_FAILURE() << "the dialog did not answer";
      static_cast<WindowBackend*>(backend)->quit_loop();
      return G_SOURCE_REMOVE;
    }, m_backend.get());
    m_backend->run_loop([&] {
      WindowSpec spec{"main", "Main", {}};
      ASSERT_TRUE(m_backend->open_window(spec, "about:blank"));
      m_backend->show_dialog("main", request, [&, request](Result<DialogChoice> choice) {
        auto json = dialog_answer(request, std::move(choice));
        answer = json ? json->text : "error: " + json.error().message();
        if (m_backend) m_backend->quit_loop();
      });
      GtkWindow* dialog = shown_dialog();
      ASSERT_NE(dialog, nullptr);
      EXPECT_TRUE(gtk_window_get_modal(dialog));
      GtkWindow* parent = gtk_window_get_transient_for(dialog);
      ASSERT_NE(parent, nullptr);
      EXPECT_STREQ(gtk_window_get_title(parent), "Main");
      m_backend->post([drive, dialog] { drive(dialog); });
    });
    if (answer) g_source_remove(limit);
    m_backend.reset();
    return answer.value_or("no answer");
  }

  QuietWindows m_events;
  testing::CaptureLogger m_log;
  std::unique_ptr<WindowBackend> m_backend;
};

TEST_F(GtkDialogs, FolderChosenInTheDialogIsThePagesAnswer) {
  testing::TempDir folder;
  std::string path = folder.path().string();
  DialogRequest request;
  request.directory = true;
  request.title = "Open a project folder";
  std::string answer = ask(request, [path](GtkWindow* dialog) {
    EXPECT_STREQ(gtk_window_get_title(dialog), "Open a project folder");
    // The chooser moves to a folder once it has looked at it: choose it then, as a user would
    // by pressing Select inside it.
    g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(+[](GtkFileChooser* chooser, gpointer) {
                       g_idle_add(+[](gpointer chosen) -> gboolean {
                         gtk_dialog_response(GTK_DIALOG(chosen), GTK_RESPONSE_ACCEPT);
                         return G_SOURCE_REMOVE;
                       }, chooser);
                     }),
                     nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), path.c_str());
  });
  EXPECT_EQ(answer, "\"" + path + "\"");
}

TEST_F(GtkDialogs, CancelledOrClosedDialogsAnswerNothingChosen) {
  DialogRequest folder;
  folder.directory = true;
  EXPECT_EQ(ask(folder, [](GtkWindow* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL); }),
            "null");

  DialogRequest question;
  question.kind = DialogKind::Message;
  question.message = "Remove the project?";
  question.ok_label = "Remove";
  question.cancel_label = "Keep";
  EXPECT_EQ(ask(question, [](GtkWindow* dialog) { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); }),
            "true");
  EXPECT_EQ(ask(question, [](GtkWindow* dialog) { gtk_window_close(dialog); }), "false");

  // The page's window going away takes its dialog along, and the page still hears back.
  DialogRequest save;
  save.kind = DialogKind::Save;
  save.default_path = "notes.md";
  EXPECT_EQ(ask(save,
                [this](GtkWindow*) {
                  auto closed = m_backend->act("main", WindowAction::Close);
                  EXPECT_TRUE(closed);
                }),
            "null");
}

// Where a dialog opens: the folder asked for when it is there, else the home folder, never the
// program's working folder (GTK's own start); a save keeps the file name it was given.
TEST_F(GtkDialogs, DialogsStartInTheFolderAskedForOrTheHome) {
  testing::TempDir there;
  const std::filesystem::path home = g_get_home_dir();
  ASSERT_NE(std::filesystem::current_path(), home);
  struct Row {
    const char* what;
    DialogKind kind;
    std::string start;
    std::filesystem::path folder;
    std::string name;
  } rows[] = {
      {"a save in a folder that is there", DialogKind::Save, (there.path() / "notes.md").string(), there.path(),
       "notes.md"},
      {"a save in a folder that isn't", DialogKind::Save, (there.path() / "gone" / "notes.md").string(), home,
       "notes.md"},
      {"a save with a bare name", DialogKind::Save, "notes.md", home, "notes.md"},
      {"a folder to open, none asked for", DialogKind::Open, "", home, ""},
  };
  for (const Row& row : rows) {
    DialogRequest request;
    request.kind = row.kind;
    request.directory = row.kind == DialogKind::Open;
    request.default_path = row.start;
    std::string folder;
    std::string name;
    ask(request, [&](GtkWindow* dialog) {
      // The chooser takes its folder once it has looked at it: wait for one, then cancel.
      struct Seen {
        GtkWindow* dialog;
        std::string* folder;
        std::string* name;
        bool save;
      };
      g_timeout_add(
          20,
          +[](gpointer data) -> gboolean {
            auto* seen = static_cast<Seen*>(data);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(seen->dialog);
            gchar* current = gtk_file_chooser_get_current_folder(chooser);
            if (!current) return G_SOURCE_CONTINUE;
            *seen->folder = current;
            g_free(current);
            if (seen->save) {
              gchar* typed = gtk_file_chooser_get_current_name(chooser);
              *seen->name = typed ? typed : "";
              g_free(typed);
            }
            gtk_dialog_response(GTK_DIALOG(seen->dialog), GTK_RESPONSE_CANCEL);
            delete seen;
            return G_SOURCE_REMOVE;
          },
          new Seen{dialog, &folder, &name, row.kind == DialogKind::Save});
    });
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(folder, row.folder, ec)) << row.what << ": opened in " << folder;
    EXPECT_EQ(name, row.name) << row.what;
  }
}

}  // namespace
}  // namespace lumo::shell::detail

int main(int argc, char** argv) {
  // GTK keeps recent files and settings under the home folder: a temporary one.
  lumo::testing::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

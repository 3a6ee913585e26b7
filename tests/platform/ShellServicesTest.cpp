/*
 * Exercises the desktop services: turning file URLs into paths and back, measuring trees, moving
 * things to the Trash, and opening or revealing them. The URL and size tests call free functions,
 * while the rest build a ShellServices from a DesktopPlaces that points at temporary folders and a
 * scripted opener, so the user's own Trash and programs stay out of it. What happened is then read
 * from disk, from the opener's record or from the captured log. The last test puts a fake file
 * manager on the session bus, served by a thread of its own.
 */
#include "platform/ShellServices.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "Matchers.h"
#include "ProcStat.h"
#include "ProcessTestSupport.h"
#include "TempDir.h"
#include "base/Url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <gio/gio.h>
#include <mutex>
#include <optional>
#include <sstream>

namespace lumo::platform {
namespace {

using lumo::testing::CaptureLogger;
using lumo::testing::eventually;
using lumo::testing::FailsWith;
using lumo::testing::fake;
using lumo::testing::IsOk;
using lumo::testing::read_text;
using lumo::testing::TempDir;
using lumo::testing::write_text;
using ::testing::ElementsAre;

TEST(ShellServicesTest, FileUrlsToWindowsPaths) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // A host can be a UNC server, localhost or even a drive, and "c|" stands for "c:". A bare drive
  // gains its backslash, while other trailing slashes go, as do the query and fragment. Refused
  // are "..", encoded separators (%2F, %5c), which would change the path's parts after decoding, a
  // path without drive or server, and bytes such as %ff that are not UTF-8.
  const Case cases[] = {
      {"file:///C:/a%20b/c.txt", R"(C:\a b\c.txt)"},
      {"file://server/share/x", R"(\\server\share\x)"},
      {"file://localhost/C:/x", R"(C:\x)"},
      {"FILE://LOCALHOST/c|/x/", R"(c:\x)"},
      {"file:///C:/a/../b", std::nullopt},
      {"file:///C:/a%2Fb", std::nullopt},
      {"file:///C:/a%5cb", std::nullopt},
      {"file:///C:", R"(C:\)"},
      {"file://C:/dir", R"(C:\dir)"},
      {"file://C|", R"(C:\)"},
      {"file:////server/share", R"(\\server\share)"},
      {"file:////", std::nullopt},
      {"file://", std::nullopt},
      {"file:///relative", std::nullopt},
      {"file:///C:/x?query#frag", R"(C:\x)"},
      {"file://../x", std::nullopt},
      {"file:///C:/%ff", std::nullopt},
      {"https://example.com/C:/x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_url_to_path(c.url, PathStyle::Windows), c.path) << c.url;
}

TEST(ShellServicesTest, FileUrlsToPosixPathsAndBack) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // Here a host other than localhost is refused, since a POSIX path has no place for a server. A
  // trailing slash is dropped except for the root itself.
  const Case cases[] = {
      {"file:///home/u/a%20b.txt", "/home/u/a b.txt"},
      {"file://localhost/tmp/x/", "/tmp/x"},
      {"file:///", "/"},
      {"file://server/share/x", std::nullopt},
      {"file:///a/../b", std::nullopt},
      {"file:///a%2Fb", std::nullopt},
      {"file://", std::nullopt},
      {"http:///tmp/x", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_url_to_path(c.url, PathStyle::Posix), c.path) << c.url;
  // ü is the two UTF-8 bytes C3 BC, so it becomes %C3%BC. The comma, #, % and ? are encoded as
  // well, while slashes and the dot stay, and decoding has to give back exactly the same path.
  std::filesystem::path odd = "/tmp/a b/ü,#%?.txt";
  EXPECT_EQ(path_to_file_url(odd), "file:///tmp/a%20b/%C3%BC%2C%23%25%3F.txt");
  EXPECT_EQ(file_url_to_path(path_to_file_url(odd), PathStyle::Posix), odd.string());
  // %zz is no hex pair and stays as written, while %ff is a valid pair whose byte is not UTF-8, so
  // the whole URL is refused.
  EXPECT_EQ(file_url_to_path("file:///tmp/%e2%9C%93%zz", PathStyle::Posix), "/tmp/✓%zz");
  EXPECT_EQ(file_url_to_path("file:///tmp/%ff", PathStyle::Posix), std::nullopt);
}

TEST(ShellServicesTest, TreeSizes) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tree" / "sub");
  write_text(dir / "tree" / "a", std::string(2 * 1024 * 1024, 'a'));
  write_text(dir / "tree" / "sub" / "b", std::string(1024 * 1024, 'b'));
  write_text(dir / "outside", std::string(5000, 'c'));
  // The first link points out of the tree and the second back at its root. Following them would
  // add the 5000 bytes outside, or go round without end.
  std::filesystem::create_symlink(dir / "outside", dir / "tree" / "link");
  std::filesystem::create_directory_symlink(dir / "tree", dir / "tree" / "sub" / "loop");
  // A link counts with the length of the target text it stores. That length depends on where the
  // temporary folder is, so it is read back instead of being written as a number.
  std::uint64_t links = std::filesystem::read_symlink(dir / "tree" / "link").string().size() +
                        std::filesystem::read_symlink(dir / "tree" / "sub" / "loop").string().size();
  EXPECT_EQ(tree_size(dir / "tree"), 3u * 1024 * 1024 + links);
  EXPECT_EQ(tree_size(dir / "outside"), 5000u);
  EXPECT_EQ(tree_size(dir / "missing"), 0u);
}

// Each call of shell() gives a new ShellServices, so what one move must know of an earlier one,
// such as a name already taken, has to come from the Trash folder on disk.
class TrashTest : public ::testing::Test {
 protected:
  ShellServices shell() {
    DesktopPlaces places;
    places.home_trash = dir / "data" / "Trash";
    return ShellServices(places, {}, clock, log);
  }
  std::filesystem::path trash() const { return dir / "data" / "Trash"; }

  TempDir dir;
  lumo::testing::FakeClock clock;
  lumo::testing::CaptureLogger log;
};

TEST_F(TrashTest, MovesFilesAndFoldersIntoTheTrashWithTheirRecords) {
  std::filesystem::create_directories(dir / "work" / "folder");
  write_text(dir / "work" / "a b.txt", "first");
  write_text(dir / "work" / "folder" / "inner", "x");
  ASSERT_THAT(shell().move_to_recycle_bin(dir / "work" / "a b.txt"), IsOk());
  ASSERT_THAT(shell().move_to_recycle_bin(dir / "work" / "folder"), IsOk());
  // A new file under the name that was trashed before, to force a clash: the first keeps "a b.txt"
  // in the Trash and this one becomes "a b.txt.2".
  write_text(dir / "work" / "a b.txt", "second");
  ASSERT_THAT(shell().move_to_recycle_bin(dir / "work" / "a b.txt"), IsOk());

  EXPECT_FALSE(std::filesystem::exists(dir / "work" / "a b.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir / "work" / "folder"));
  EXPECT_EQ(read_text(trash() / "files" / "a b.txt"), "first");
  EXPECT_EQ(read_text(trash() / "files" / "a b.txt.2"), "second");
  EXPECT_EQ(read_text(trash() / "files" / "folder" / "inner"), "x");
  // Each record is named after its entry in files, suffix included, so the .2 appears here too.
  // '2' sorts before 't', which puts that record first.
  EXPECT_THAT(lumo::testing::list_names(trash() / "info"),
              ElementsAre("a b.txt.2.trashinfo", "a b.txt.trashinfo", "folder.trashinfo"));
  std::istringstream info(read_text(trash() / "info" / "a b.txt.trashinfo"));
  std::string header, path, date, rest;
  std::getline(info, header);
  std::getline(info, path);
  std::getline(info, date);
  // A fourth read has to fail: the record is exactly the header, the path and the date.
  EXPECT_FALSE(std::getline(info, rest));
  EXPECT_EQ(header, "[Trash Info]");
  ASSERT_TRUE(path.starts_with("Path="));
  // The path is stored percent-encoded because of characters like the space here; decoded, it is
  // the full original location.
  EXPECT_EQ(base::percent_decode(path.substr(5)), (dir / "work" / "a b.txt").string());
  // "DeletionDate=YYYY-MM-DDThh:mm:ss", local time.
  ASSERT_EQ(date.size(), 13u + 19u) << date;
  EXPECT_TRUE(date.starts_with("DeletionDate="));
  // "DeletionDate=" has 13 characters, and the size asserted above guarantees 19 more. Turning
  // digits into x leaves only the layout to compare, so the test does not depend on the time or
  // the time zone.
  std::string shape = date.substr(13);
  for (char& c : shape)
    if (c >= '0' && c <= '9') c = 'x';
  EXPECT_EQ(shape, "xxxx-xx-xxTxx:xx:xx") << date;
}

TEST_F(TrashTest, RefusesWhatItCanNotMove) {
  auto missing = shell().move_to_recycle_bin(dir / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "couldn't move it to the Trash (No such file or directory)");
  // Moving an ordinary file first brings the Trash folder into being, so the refusals that follow
  // are about an existing Trash and not a missing path.
  write_text(dir / "x", "");
  ASSERT_THAT(shell().move_to_recycle_bin(dir / "x"), IsOk());
  EXPECT_THAT(shell().move_to_recycle_bin(trash()), FailsWith("The Trash can't be moved into itself."));
  // The folder that holds the Trash is refused like the Trash itself, because moving it would
  // carry the destination along.
  EXPECT_THAT(shell().move_to_recycle_bin(dir / "data"), FailsWith("The Trash can't be moved into itself."));
  EXPECT_THAT(shell().move_to_recycle_bin("/"),
              FailsWith("This drive has no Trash, so Lumo won't delete it for good."));
}

// An opener stand-in in a temporary folder, with its log, delay and exit code beside it.
class OpenerTest : public ::testing::Test {
 protected:
  // The script is copied, not run in place, because it finds its settings in files next to itself.
  // "opener.log-path" tells it where to record its argument, and single tests add "opener.exit" or
  // "opener.delay".
  void SetUp() override {
    std::filesystem::copy_file(fake("fake-opener.sh"), opener());
    write_text(dir / "opener.log-path", (dir / "opened").string());
  }
  std::filesystem::path opener() const { return dir / "opener"; }
  // A default thread id matches no running thread, so by default calls wait for the opener and
  // return its outcome. A test that passes its own id gets the behaviour of the main thread.
  ShellServices shell(std::thread::id main_thread = {}) {
    DesktopPlaces places;
    places.opener = opener().string();
    places.ask_file_manager = false;
    return ShellServices(places, main_thread, base::Clock::system(), log);  // a real opener, on real time
  }
  // An opener that has not run leaves no file, which reads as the empty string.
  std::string opened() const {
    return std::filesystem::exists(dir / "opened") ? read_text(dir / "opened") : "";
  }

  TempDir dir;
  CaptureLogger log;
};

TEST_F(OpenerTest, OpensThroughTheOpenerWithOneArgument) {
  std::string url = "https://example.com/a b?q=\"x\"&y=$(id)";
  ASSERT_THAT(shell().open_with_shell(url), IsOk());
  // The space, the quotes and $(id) arrive unchanged on one line, so the URL was passed as a
  // single argument and no shell expanded it.
  EXPECT_EQ(opened(), url + "\n");

  write_text(dir / "opener.exit", "3");
  EXPECT_THAT(shell().open_with_shell("/tmp"),
              FailsWith("no program opens it (" + opener().string() + " ended with exit code: 3)"));
}

TEST_F(OpenerTest, TheMainThreadNeverWaitsAndAFailureIsLogged) {
  write_text(dir / "opener.exit", "4");
  write_text(dir / "opener.delay", "1");
  ShellServices main_shell = shell(std::this_thread::get_id());
  auto begin = std::chrono::steady_clock::now();
  // Success here means only that the opening was started. The opener's exit code 4 comes later and
  // can reach nobody but the log.
  ASSERT_THAT(main_shell.open_with_shell("https://slow.example"), IsOk());
  // The limit means something only because the opener was told to delay, so a call that waited for
  // it would take longer.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
  // The line is logged from another thread, so it is polled for. It says "a URL" and leaves out
  // the address that was opened.
  EXPECT_TRUE(eventually([&] { return !log.lines().empty(); }));
  EXPECT_THAT(log.lines(), ElementsAre("[lumo] open a URL: no program opens it (" + opener().string() +
                                       " ended with exit code: 4)"));
}

TEST_F(OpenerTest, EndingWhileTheDesktopHangsStopsTheOpeningAtOnce) {
  // An opener that never hands over, with its pid beside it.
  write_text(opener(), "#!/bin/sh\necho $$ > \"$0.pid.tmp\"; mv \"$0.pid.tmp\" \"$0.pid\"; exec sleep 600\n");
  // Held in an optional so that the test decides when the destructor runs and can time it.
  std::optional<ShellServices> main_shell;
  main_shell.emplace(DesktopPlaces{.opener = opener().string(), .ask_file_manager = false},
                     std::this_thread::get_id(), base::Clock::system(), log);
  ASSERT_THAT(main_shell->open_with_shell("https://hangs.example"), IsOk());
  // The script renames its pid file into place, so once it exists it is complete. Waiting for it
  // also makes sure the opener is really running when the shell is ended. The exec keeps the same
  // pid for the sleep, which the final kill depends on.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(opener().string() + ".pid"); }));

  auto begin = std::chrono::steady_clock::now();
  main_shell.reset();
  // Far less than the opener's wait of 5 s, and nothing of the opening runs on.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
  // No thread of that name is left, so the destructor has ended the opening instead of letting it
  // run on.
  EXPECT_EQ(lumo::testing::threads_named("lumo-open-url"), 0u);
  // An opening given up because the shell ends is not reported as a failure.
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
  ::kill(std::stoi(read_text(opener().string() + ".pid")), SIGKILL);
}

TEST_F(OpenerTest, RevealingOpensTheFolderWithoutAFileManager) {
  std::filesystem::create_directories(dir / "folder");
  write_text(dir / "folder" / "file.txt", "");
  ASSERT_THAT(shell().reveal_in_explorer(dir / "folder"), IsOk());
  ASSERT_THAT(shell().reveal_on_thread(dir / "folder" / "file.txt"), IsOk());
  // A folder is opened itself and a file through its parent, so both calls record the same folder.
  // The record is read at once, which works because both calls wait for the opener.
  EXPECT_EQ(opened(), (dir / "folder").string() + "\n" + (dir / "folder").string() + "\n");

  write_text(dir / "opener.exit", "2");
  EXPECT_THAT(shell().reveal_in_explorer(dir / "folder" / "file.txt"),
              FailsWith("The file manager couldn't open it: no program opens it (" + opener().string() +
                        " ended with exit code: 2)"));
}

// A file manager on the session bus that only records what it was asked to show.
class FakeFileManager {
 public:
  // Serves from its own thread and main context, so it can answer while the test thread is blocked
  // in the call that asks it. The constructor returns only once run() has settled the state, so
  // serving() gives a final answer.
  FakeFileManager() {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    m_thread = std::thread([this] { run(); });
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_state != State::Starting; });
  }
  // The thread still uses the loop and the context, so it is joined before they are released.
  ~FakeFileManager() {
    g_main_loop_quit(m_loop);
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }
  // Reads without the lock: the state changes once, and the constructor has waited for that
  // change.
  bool serving() const { return m_state == State::Serving; }
  std::vector<std::string> shown() {
    std::lock_guard guard(m_mutex);
    return m_shown;
  }

 private:
  enum class State { Starting, Serving, Failed };

  void run() {
    // GDBus delivers calls to the context that is the thread's default when the object is
    // registered, so this has to come before the registration.
    g_main_context_push_thread_default(m_context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A private connection rather than the process's shared one, so the fake is a separate peer on
    // the bus and its name goes away with the connection.
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, &error)
                                   : nullptr;
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a call that arrives as soon as the
    // name is owned already finds it. A registration id of 0 means failure.
    bool ok =
        bus && g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                 &vtable, this, nullptr, nullptr) > 0;
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 code = 0;
      if (reply) {
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
      }
      // 1 means this connection now owns the name. With queueing turned off, a name held by
      // another file manager gives 3, and a call without a reply leaves 0.
      ok = code == 1;
    }
    if (error) g_error_free(error);
    {
      std::lock_guard guard(m_mutex);
      m_state = ok ? State::Serving : State::Failed;
    }
    m_ready.notify_all();
    if (ok) g_main_loop_run(m_loop);
    if (bus) g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(m_context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" hands over an iterator that has to be freed below, while "&s" only borrows text that
    // belongs to the message.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    {
      std::lock_guard guard(manager->m_mutex);
      while (g_variant_iter_next(uris, "&s", &uri))
        manager->m_shown.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    // Sent after the URIs are recorded, so a caller that has its answer finds them in shown().
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* m_context;
  GMainLoop* m_loop;
  // Declared before the mutex and the condition it uses, but started only in the constructor's
  // body, when all members exist.
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  State m_state = State::Starting;
  std::vector<std::string> m_shown;
};

TEST_F(OpenerTest, RevealingAsksTheFileManagerOverTheSessionBus) {
  // Without a session bus the test is skipped, unless LUMO_REQUIRE_KEYRING says the environment
  // must provide one; then it fails, so the gap can't go unnoticed.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    if (std::getenv("LUMO_REQUIRE_KEYRING")) FAIL() << "the test session has no D-Bus session bus";
    GTEST_SKIP() << "no D-Bus session bus (scripts/test provides one)";
  }
  FakeFileManager manager;
  ASSERT_TRUE(manager.serving());
  write_text(dir / "a file, 1.txt", "");
  DesktopPlaces places;
  places.opener = opener().string();
  ShellServices asking(places, {}, base::Clock::system(), log);
  ASSERT_THAT(asking.reveal_in_explorer(dir / "a file, 1.txt"), IsOk());
  EXPECT_THAT(manager.shown(), ElementsAre(path_to_file_url(dir / "a file, 1.txt")));
  // The opener is only the fallback: once the file manager has answered, it must not run as well.
  EXPECT_EQ(opened(), "");
}

}  // namespace
}  // namespace lumo::platform

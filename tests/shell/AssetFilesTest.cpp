// Pictures from disk under "/asset/": which files the pages may load, and only through the page
// prefix (the fixture: BridgeFixture.h).
#include "shell/detail/AssetFiles.h"

#include "BridgeFixture.h"
#include "TempDir.h"
#include "base/Url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::shell {
namespace {

namespace fs = std::filesystem;

// Writes a file, making the folders above it first.
void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  testing::write_text(path, text);
}

// Only the signature bytes are real; "picture" takes the place of the image data and is the tail
// the first test looks for. kPng is 8 + 7 = 15 bytes long.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + "picture";

// A home folder with pictures inside the scope and outside it.
struct PictureHome {
  // Must stay above home, whose initializer reads dir.path(): members are set up in the order they
  // are declared.
  testing::TempDir dir;
  // Resolves links in the temp folder's own path, so the only links the tests meet are the ones
  // made below.
  fs::path home = fs::canonical(dir.path());

  PictureHome() {
    put(home / ".lumo/proj-1/req/shot.png", kPng);
    put(home / "code/app/.lumo-uploads/pasted/Pasted image.jpg", kJpeg);
    put(home / "Pictures/private.png", kPng);
    // Inside .lumo, but under the accounts folder that the first test's rules exclude.
    put(home / ".lumo/accounts/claude-2/avatar.png", kPng);
    put(home / ".lumo/config.json", "{}");
    put(home / ".lumo/text.png", "not a picture at all");
    put(home / ".lumo/drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    // 15 + 4096 = 4111 bytes, over the 1024-byte cap the first test sets.
    put(home / ".lumo/big.png", kPng + std::string(4096, 'x'));
    fs::create_directories(home / ".lumo/folder.png");
    // The first argument is the target, the second the link. Two links lead from .lumo out to
    // Pictures; the third, in the project's uploads, leads to a picture that is itself in scope.
    fs::create_symlink(home / "Pictures/private.png", home / ".lumo/link.png");
    fs::create_symlink(home / "Pictures", home / ".lumo/pictures");
    fs::create_symlink(home / ".lumo/proj-1/req/shot.png", home / "code/app/.lumo-uploads/same.png");
  }
};

TEST(AssetFilesTest, ServesOnlyPicturesInsideTheScope) {
  PictureHome h;
  config::AssetScope scope(h.home);
  detail::AssetFileRules rules{&scope, {h.home / ".lumo/accounts"}, 1024};
  // A path with .. is refused even when it ends inside the scope: the climb that comes back names
  // the same file as the first case, which is served.
  struct Case {
    std::string name;
    // A std::string rather than a C string, because the last case has a NUL in the middle of its
    // path and must arrive whole.
    std::string path;
    std::string type;  // empty: refused
  } cases[] = {
      {"a picture in the data folder", (h.home / ".lumo/proj-1/req/shot.png").string(), "image/png"},
      {"a pasted image in a project's uploads",
       (h.home / "code/app/.lumo-uploads/pasted/Pasted image.jpg").string(), "image/jpeg"},
      {"a link that stays inside the scope", (h.home / "code/app/.lumo-uploads/same.png").string(),
       "image/png"},
      {"a picture elsewhere in the home folder", (h.home / "Pictures/private.png").string(), ""},
      {"a climb out with ..", (h.home / ".lumo/../Pictures/private.png").string(), ""},
      {"a climb that comes back", (h.home / ".lumo/proj-1/../proj-1/req/shot.png").string(), ""},
      {"a relative path", ".lumo/proj-1/req/shot.png", ""},
      {"a link to a file out of the scope", (h.home / ".lumo/link.png").string(), ""},
      {"a linked folder out of the scope", (h.home / ".lumo/pictures/private.png").string(), ""},
      {"an agent account's folder", (h.home / ".lumo/accounts/claude-2/avatar.png").string(), ""},
      {"the settings file", (h.home / ".lumo/config.json").string(), ""},
      {"a picture's name on text", (h.home / ".lumo/text.png").string(), ""},
      {"a drawing that can carry script", (h.home / ".lumo/drawing.svg").string(), ""},
      {"a picture over the size cap", (h.home / ".lumo/big.png").string(), ""},
      {"a folder with a picture's name", (h.home / ".lumo/folder.png").string(), ""},
      {"a missing picture", (h.home / ".lumo/gone.png").string(), ""},
      {"an empty path", "", ""},
      {"a path cut short by a NUL",
       (h.home / ".lumo/proj-1/req/shot.png").string() + std::string(1, '\0') + ".png", ""},
  };
  testing::CaptureLogger log;
  for (const Case& c : cases) {
    auto answer = detail::answer_asset_file(base::percent_encode_segment(c.path), rules, &log);
    if (c.type.empty()) {
      // Each refusal has the same status and body, so the answer doesn't tell a forbidden file
      // from a missing one.
      EXPECT_EQ(answer.status, 404) << c.name;
      EXPECT_EQ(answer.body, "no such picture\n") << c.name;
      continue;
    }
    EXPECT_EQ(answer.status, 200) << c.name;
    // Compares the last 7 bytes, the length of "picture": for kPng that starts at offset 15 - 7 =
    // 8, just past the signature.
    EXPECT_EQ(answer.body.substr(answer.body.size() - 7), "picture") << c.name;
    bool typed = false;
    for (const auto& [name, value] : answer.headers)
      if (name == "Content-Type") typed = value == c.type;
    EXPECT_TRUE(typed) << c.name;
  }
  // Without a scope nothing is served.
  detail::AssetFileRules none;
  // The loop above was served this same path, so only the missing scope can explain the refusal.
  auto answer = detail::answer_asset_file(base::percent_encode_segment(cases[0].path), none, &log);
  EXPECT_EQ(answer.status, 404);
}

TEST(AssetFilesTest, KnowsPicturesByTheirFirstBytes) {
  using namespace std::string_view_literals;
  // The heads are string views made with sv because several hold NUL bytes, where a C string would
  // end. The two "ftyp" heads are split before that word because \x18 would otherwise take the f
  // as one more hex digit. They differ only in the brand that follows, "heic" or "isom", and that
  // decides whether the type is known.
  struct Case {
    std::string_view head;
    std::string_view type;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n...."sv, "image/png"},
      {"\xff\xd8\xff\xdb"sv, "image/jpeg"},
      {"GIF89a"sv, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
      {"BM\x36\0"sv, "image/bmp"},
      {"II*\0\x08\0"sv, "image/tiff"},
      {"MM\0*\0\0"sv, "image/tiff"},
      {"\0\0\0\x18"
       "ftypheic\0\0\0\0"sv,
       "image/heic"},
      {"\0\0\0\x18"
       "ftypisom\0\0\0\0"sv,
       ""},
      {"<svg xmlns="sv, ""},
      {"<html>"sv, ""},
      {""sv, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::sniff_image_type(c.head), c.type) << c.head;
}

class AssetRouteTest : public BridgeTest {
 protected:
  PictureHome h;
  // The scope has to be set in the constructor: SetUp runs after it and hands the pointer to the
  // shell. TearDown joins the loop before h is destroyed, so the pictures outlast the server.
  AssetRouteTest() { asset_scope = std::make_unique<config::AssetScope>(h.home); }
  std::string route(const fs::path& path) { return "/asset/" + base::percent_encode_segment(path.string()); }
};

TEST_F(AssetRouteTest, ServesPicturesOnlyUnderThePagePrefix) {
  const fs::path shot = h.home / ".lumo/proj-1/req/shot.png";
  // page_prefix() also stores the page key in key, so it has to run before the wrong prefix below
  // takes its length from there.
  auto served = http_request(port, page_prefix() + route(shot));
  ASSERT_EQ(served.status, 200);
  EXPECT_EQ(served.body, kPng);
  EXPECT_EQ(served.header("content-type"), "image/png");
  EXPECT_EQ(served.header("x-content-type-options"), "nosniff");

  // With the right prefix a picture out of scope gives 404; without it even a picture in scope
  // gives 403.
  auto outside = http_request(port, page_prefix() + route(h.home / "Pictures/private.png"));
  EXPECT_EQ(outside.status, 404);

  // As long as the real key, so its length alone can't be why it is refused.
  const std::string wrong_prefix = "/p/" + std::string(key.size(), '0');
  // In order: no prefix, a wrong key, no prefix but a wrong token, and the real prefix with its
  // last character cut off.
  for (const std::string& target : {route(shot), wrong_prefix + route(shot), route(shot) + "?token=wrong",
                                    page_prefix().substr(0, page_prefix().size() - 1) + route(shot)}) {
    auto refused = http_request(port, target);
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_NE(refused.body, kPng) << target;
  }
}

TEST_F(AssetRouteTest, RefusesAFifoWithAPicturesNameWithoutWaitingOnIt) {
  const fs::path fifo = h.home / ".lumo/proj-1/req/pipe.png";
  // A plain open of a FIFO for reading blocks until something opens it for writing, and nothing
  // does so during the requests. A server that opened it that way would lose a thread to each
  // request.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More requests for it than the server has threads of any kind.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(http_request(port, page_prefix() + route(fifo)).status, 404) << i;
  // The server still serves pictures and answers its pages.
  EXPECT_EQ(http_request(port, page_prefix() + route(h.home / ".lumo/proj-1/req/shot.png")).status, 200);
  auto socket = BridgeSocket::open(port, bridge_target("main"));
  ASSERT_TRUE(socket->is_open());
  EXPECT_EQ(invoke(*socket, 1, "echo_anywhere")["ok"], true);
  // Lets go of any reader still waiting in an open, so a failure here can't hang the test's end.
  for (int i = 0; i < 8; ++i) {
    // With O_NONBLOCK this open fails at once when no reader is there, which ends the loop on its
    // first pass in the good case. If readers are waiting, it succeeds and wakes them; 8 tries
    // leave room for the 6 requests made above.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) break;
    ::close(writer);
  }
}

}  // namespace
}  // namespace lumo::shell

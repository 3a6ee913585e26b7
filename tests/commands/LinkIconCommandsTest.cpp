// Learning link icons over the real bridge from a real loopback web site (a child process): the
// best icon found, cached and announced; the cache answering while fresh; hosts, addresses,
// replies and slow sites that give no icon.
#include "commands/LinkIconCommands.h"
#include "surfaces/LinkIconLearning.h"

#include "BridgeCommandFixture.h"
#include "backend/HttpClient.h"
#include "backend/PublicAddress.h"
#include "commands/HubCommands.h"
#include "records/LinkIcon.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumo::commands {
namespace {

using IconJson = nlohmann::json;

// Two hex digits stand for one byte, so these 32 digits are 16 bytes. This is only the opening of
// an image; the tests expect it to be taken as a PNG all the same, so the kind is told from the
// leading bytes.
constexpr std::string_view kPngHex = "89504e470d0a1a0a0000000d49484452";
constexpr std::string_view kIcoHex = "0000010001001010";

// libcurl's write callback, with `out` being the string given as CURLOPT_WRITEDATA. It has to
// return the number of bytes it was handed, since any other count makes curl end the transfer with
// a write error.
std::size_t take_icon_site_bytes(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// tests/fakes/icons/fake_icon_site.py on a routes file, for one test.
class IconSite {
 public:
  // Starts the site and waits for the first line of its output, so the port is known when the
  // constructor returns. The port stays 0 when the pipe or the process can't be made or no such
  // line comes, and serve() checks for that.
  IconSite(const std::filesystem::path& routes_file, const IconJson& routes) {
    testing::write_text(routes_file, routes.dump());
    int out[2];
    if (pipe(out) != 0) return;
    // Both strings are built before fork(): in a process with other threads the child may only
    // make async-signal-safe calls until exec, and allocating memory is not one.
    const std::string script = std::string(LUMO_FAKES_DIR) + "/icons/fake_icon_site.py";
    const std::string routes_text = routes_file.string();
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", script.c_str(), routes_text.c_str(), static_cast<char*>(nullptr));
      // Reached when python3 can't be run. _exit leaves without flushing the stdio buffers or
      // running the exit handlers copied from the test process.
      _exit(127);
    }
    // The parent's copy of the write end has to go first: while it is open, read() would wait for
    // ever on a child that ended without printing a line.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // From "port 40123" the five characters "port " are dropped, leaving 40123.
    if (line.starts_with("port ")) m_port = std::stoi(line.substr(5));
  }
  // A copy would kill and wait for the same process twice.
  IconSite(const IconSite&) = delete;
  IconSite& operator=(const IconSite&) = delete;
  ~IconSite() {
    // After a failed fork m_pid is -1, and kill(-1, ...) would signal every process this user may
    // signal, hence the check. waitpid reaps the child so that no zombie is left.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  int port() const { return m_port; }
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", m_port); }

  // The paths asked for so far, in order.
  IconJson requests() const {
    std::string answer;
    CURL* easy = curl_easy_init();
    const std::string url = origin() + "/_fake/requests";
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // An empty proxy turns off any proxy named in the environment, so the request goes straight to
    // the loopback site.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &take_icon_site_bytes);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    // Exceptions are off: if the transfer failed, the text doesn't parse and the result is a
    // discarded value, which equals no expected list.
    return IconJson::parse(answer, nullptr, false);
  }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

class LinkIconCommandsTest : public testing::BridgeCommandFixture {
 protected:
  void SetUp() override {
    BridgeCommandFixture::SetUp();
    auto made = backend::HttpClient::create(runtime, log);
    ASSERT_TRUE(made.has_value());
    http = std::move(*made);
    stand_ins.http = http.get();
    add_link_icon_commands(*registry);
    add_hub_commands(*registry);
    shell->listen("lumo://favicon", [this](const shell::Event& event) {
      // The mutex covers a listener called on another thread than the test body; the tests take it
      // too before they look at the list.
      std::lock_guard lock(events_mutex);
      favicon_events.push_back(IconJson::parse(event.payload.text));
    });
    start_bridge();
  }

  // The base is torn down while the client still exists, because stand_ins holds a bare pointer to
  // it.
  void TearDown() override {
    BridgeCommandFixture::TearDown();
    http->close();
  }

  // Serves `routes` and points every host's home page at "/<host>/" of that site; this computer
  // may be reached (and nothing else that is not public) unless `standard_addresses`.
  void serve(const IconJson& routes, bool standard_addresses = false) {
    site = std::make_unique<IconSite>(home.path() / "routes.json", routes);
    ASSERT_GT(site->port(), 0);
    source = surfaces::LinkIconSource::standard();
    source.home_page = [origin = site->origin()](std::string_view host) {
      return origin + "/" + std::string(host) + "/";
    };
    source.loopback_allowed = !standard_addresses;
    stand_ins.link_icons = &source;
  }

  IconJson learn(std::string_view url) { return value("favicon_learn", {{"url", url}}); }

  std::unique_ptr<backend::HttpClient> http;
  std::unique_ptr<IconSite> site;
  surfaces::LinkIconSource source;
  std::mutex events_mutex;
  std::vector<IconJson> favicon_events;
};

TEST_F(LinkIconCommandsTest, BestIconIsFoundCachedAnnouncedAndAnsweredFromTheCache) {
  clock.set_wall(1'800'000'000'000);
  // {port} in a location is left for the fake site to fill in, since the port isn't known when the
  // routes are written.
  serve({
      {"/good.org/",
       {{"body", "<html><head>"
                 "<link rel='icon' href='/small.png' sizes='16x16'>"
                 "<LINK REL=\"shortcut icon\" type=\"image/svg+xml\" href=\"logo.svg\">"
                 "<link rel=\"mask-icon\" href=\"/mask.svg\">"
                 "<link rel=\"apple-touch-icon\" href=\"/touch.png\"></head></html>"}}},
      {"/good.org/logo.svg", {{"status", 302}, {"location", "http://127.0.0.1:{port}/good.org/moved.svg"}}},
      {"/good.org/moved.svg", {{"body", "<html>not an image</html>"}}},
      {"/touch.png", {{"body_hex", kPngHex}}},
  });
  const std::string png_url = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==";
  EXPECT_EQ(learn("https://www.Good.org/some/page?q=1"), png_url);
  // The SVG (followed through its redirect) was tried first and was not an image; the touch icon
  // outranks the 16-pixel one; the mask icon is never asked for.
  EXPECT_EQ(site->requests(), (IconJson{"/good.org/", "/good.org/logo.svg", "/good.org/moved.svg", "/touch.png"}));
  {
    // The block frees the mutex before the next learn(), which could otherwise have the listener
    // wait for a lock this thread holds.
    std::lock_guard lock(events_mutex);
    EXPECT_EQ(favicon_events, (std::vector<IconJson>{{{"host", "good.org"}, {"data", png_url}}}));
  }
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] link icon for good.org: found"));
  EXPECT_EQ(value("favicon_all", IconJson::object()), (IconJson{{"good.org", png_url}}));

  // Fresh in the cache: answered without a request or an event.
  EXPECT_EQ(learn("http://good.org"), png_url);
  EXPECT_EQ(site->requests().size(), 4u);
  std::lock_guard lock(events_mutex);
  EXPECT_EQ(favicon_events.size(), 1u);
}

TEST_F(LinkIconCommandsTest, SiteWithoutIconIsAskedAgainOnlyAfterAWeek) {
  const std::uint64_t start = 1'800'000'000;
  clock.set_wall(start * 1000);
  serve({{"/bare.org/", {{"body", "<html>no links</html>"}}}});
  EXPECT_EQ(learn("https://bare.org/"), nullptr);
  // Without an icon link in the page the fallback is favicon.ico, taken relative to the home page,
  // so here it falls under /bare.org/.
  EXPECT_EQ(site->requests(), (IconJson{"/bare.org/", "/bare.org/favicon.ico"}));
  EXPECT_THAT(log.lines(), ::testing::Contains("[lumo] link icon for bare.org: none"));
  EXPECT_EQ(learn("https://bare.org/"), nullptr);
  EXPECT_EQ(site->requests().size(), 2u);

  // Exactly kNoIconFreshSeconds after the miss it no longer counts as fresh, so the page and
  // favicon.ico are asked for again and two requests become four. A limit that still held at
  // equality would fail here.
  clock.set_wall((start + records::kNoIconFreshSeconds) * 1000);
  EXPECT_EQ(learn("https://bare.org/"), nullptr);
  EXPECT_EQ(site->requests().size(), 4u);
  std::lock_guard lock(events_mutex);
  EXPECT_TRUE(favicon_events.empty());
}

TEST_F(LinkIconCommandsTest, BadLinksAndBadRepliesGiveNoIcon) {
  clock.set_wall(1'800'000'000'000);
  // 16 bytes of header and 204,800 zero bytes make 204,816 bytes, just past the size an icon may
  // have.
  const std::string huge_png = std::string(kPngHex) + std::string(2 * 204'800, '0');
  // Each site fails in its own way: huge.org by the size of its linked icon and then by the length
  // its favicon.ico claims, text.org by bytes that merely begin like an image, status.org by an
  // error status on bytes that are an icon, away.org by a redirect to another scheme.
  serve({
      {"/huge.org/", {{"body", "<link rel=icon href=big.png>"}}},
      {"/huge.org/big.png", {{"body_hex", huge_png}}},
      {"/huge.org/favicon.ico", {{"body", "x"}, {"length", 10'000'000}}},
      {"/text.org/favicon.ico", {{"body", "GIF8 but not quite"}}},
      {"/status.org/favicon.ico", {{"status", 500}, {"body_hex", kIcoHex}}},
      {"/away.org/", {{"status", 301}, {"location", "ftp://127.0.0.1/"}}},
  });
  // The first seven are turned away by the link alone, the last four by what their site replies.
  // localhost is among the seven although serve() allows loopback here: that allowance is for the
  // requests, not for the host a link names.
  for (const char* url : {"ftp://files.org/", "javascript:alert(1)", "http://localhost:8080/", "https://192.168.1.1/",
                          "https://printer.local/", "https://a.org:8443/", "https://", "https://huge.org/",
                          "https://text.org/", "https://status.org/", "https://away.org/"})
    EXPECT_EQ(learn(url), nullptr) << url;
  // Hosts refused by name are never asked for.
  for (const IconJson& path : site->requests())
    EXPECT_THAT(path.get<std::string>(), ::testing::AnyOf(::testing::StartsWith("/huge.org/"), ::testing::StartsWith("/text.org/"),
                                                          ::testing::StartsWith("/status.org/"),
                                                          ::testing::StartsWith("/away.org/")));
  EXPECT_EQ(value("favicon_all", IconJson::object()), IconJson::object());
  EXPECT_EQ(error("favicon_learn", IconJson::object()),
            "invalid args `url` for command `favicon_learn`: command favicon_learn missing required key url");
}

TEST_F(LinkIconCommandsTest, PrivateAddressesAreNeverReached) {
  serve({{"/fine.org/favicon.ico", {{"body_hex", kIcoHex}}}}, /*standard_addresses=*/true);
  EXPECT_EQ(learn("https://fine.org/"), nullptr);
  EXPECT_EQ(site->requests(), IconJson::array());

  for (const char* address : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.0.1", "169.254.169.254", "100.64.0.1",
                              "0.0.0.0", "224.0.0.1", "255.255.255.255", "::1", "::", "fe80::1", "fd00::1",
                              "::ffff:127.0.0.1", "64:ff9b::a00:1", "2001:db8::1", "ff02::1", "not an address", ""})
    EXPECT_FALSE(backend::is_public_address(address)) << address;
  for (const char* address : {"93.184.216.34", "8.8.8.8", "2606:4700::1111", "::ffff:8.8.8.8"})
    EXPECT_TRUE(backend::is_public_address(address)) << address;
  for (const char* address : {"127.0.0.1", "127.8.9.10", "::1"}) EXPECT_TRUE(backend::is_loopback_address(address)) << address;
  for (const char* address : {"10.0.0.1", "::", "::ffff:127.0.0.1", "localhost", ""})
    EXPECT_FALSE(backend::is_loopback_address(address)) << address;
}

// An icon of exactly the limit is taken, one byte more is not; a body cut off by the site after its
// first bytes is what came, and an image when those bytes say so.
TEST_F(LinkIconCommandsTest, IconBodiesUpToTheLimitAndCutBodiesCount) {
  clock.set_wall(1'800'000'000'000);
  const std::size_t limit = 204'800;
  // Pads the header with zero bytes to `bytes` in all: for 204,800 that is 32 digits and 2 *
  // 204,784 more. `bytes` must be at least 16, or the unsigned subtraction wraps round.
  auto png_of = [](std::size_t bytes) { return std::string(kPngHex) + std::string(2 * (bytes - kPngHex.size() / 2), '0'); };
  serve({
      {"/exact.org/favicon.ico", {{"body_hex", png_of(limit)}}},
      {"/over.org/favicon.ico", {{"body_hex", png_of(limit + 1)}}},
      // Sent without a length, so only the bytes read can tell.
      {"/unsized.org/favicon.ico", {{"body_hex", png_of(limit + 1)}, {"no_length", true}}},
      {"/cut.org/favicon.ico", {{"body_hex", kPngHex}, {"length", 5000}}},
      {"/cut-text.org/favicon.ico", {{"body", "<html>"}, {"length", 5000}}},
  });
  EXPECT_TRUE(learn("https://exact.org/").is_string());
  EXPECT_EQ(learn("https://over.org/"), nullptr);
  EXPECT_EQ(learn("https://unsized.org/"), nullptr);
  // 16 of the promised 5000 bytes arrive, and they are the whole icon.
  EXPECT_EQ(learn("https://cut.org/"), "data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==");
  EXPECT_EQ(learn("https://cut-text.org/"), nullptr);
}

// Every request passes the rule by its name: icon links and redirects to hosts that are not
// public are never asked for, and the next candidate is tried.
TEST_F(LinkIconCommandsTest, IconLinksAndRedirectsToPrivateHostsAreSkipped) {
  clock.set_wall(1'800'000'000'000);
  serve({
      {"/mixed.org/",
       {{"body", "<link rel=icon href='http://printer.local:{port}/p.svg'>"
                 "<link rel=icon href='http://10.0.0.7/ten.svg'>"
                 "<link rel=icon href='/via-redirect.svg'>"}}},
      {"/via-redirect.svg", {{"status", 302}, {"location", "http://router.lan:{port}/r.svg"}}},
      {"/mixed.org/favicon.ico", {{"body_hex", kIcoHex}}},
  });
  EXPECT_EQ(learn("https://mixed.org/"), "data:image/x-icon;base64,AAABAAEAEBA=");
  // /via-redirect.svg itself was allowed and so shows up; the rule is applied again to the place
  // it points to.
  EXPECT_EQ(site->requests(), (IconJson{"/mixed.org/", "/via-redirect.svg", "/mixed.org/favicon.ico"}));

  struct Case {
    const char* url;
    bool loopback;
    bool allowed;
  };
  const Case cases[] = {
      {"https://a.b/x.png", false, true},
      {"HTTPS://CDN.A.B:8443/x.png", false, true},
      {"https://user@a.b/x", false, true},
      {"https://a.b@10.0.0.1/x", false, false},
      {"http://a.b\\@10.0.0.1/x", false, false},
      {"https://printer.local/x", false, false},
      {"https://10.0.0.1/x", false, false},
      {"https://8.8.8.8/x", false, false},
      {"https://[2606:4700::1111]/x", false, false},
      {"ftp://a.b/x", false, false},
      {"https:///x", false, false},
      {"http://127.0.0.1:8080/x", false, false},
      {"http://127.0.0.1:8080/x", true, true},
      {"http://localhost/x", true, true},
      {"http://[::1]:80/x", true, true},
      {"http://10.0.0.1/x", true, false},
      {"http://printer.local/x", true, false},
  };
  for (const Case& c : cases) {
    surfaces::LinkIconSource rule = surfaces::LinkIconSource::standard();
    rule.loopback_allowed = c.loopback;
    EXPECT_EQ(surfaces::link_icon_request_allowed(c.url, rule), c.allowed) << c.url << (c.loopback ? " (loopback)" : "");
  }
}

TEST_F(LinkIconCommandsTest, SlowSiteEndsWithinItsTimeLimit) {
  serve({{"/slow.org/", {{"delay", 60}, {"body", "<link rel=icon href=/a.png>"}}},
         {"/slow.org/favicon.ico", {{"delay", 60}, {"body_hex", kIcoHex}}}});
  // The limits run on the runtime's clock: moved on while the site keeps the requests waiting.
  std::atomic<bool> done = false;
  // Every 100 ms of real time is 6 s for the runtime, so a minute on its clock passes in about one
  // second.
  std::thread mover([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      clock.advance(std::chrono::seconds(6));
    }
  });
  const auto began = std::chrono::steady_clock::now();
  IconJson answer = learn("https://slow.org/");
  done = true;
  // Joined before any check: destroying a thread that is still joinable ends the whole process.
  mover.join();
  EXPECT_EQ(answer, nullptr);
  // Measured in real time and half of the site's 60-second delay, so the answer can't have waited
  // for the site to reply.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

}  // namespace
}  // namespace lumo::commands

/*
 * Checks how the public model limits are read, fetched, stored and retried, and how the JSON fetch
 * below them reports failures. A local fake server gives the answers and counts the requests, and
 * that count shows whether a call used the stored copy or the network. The fixture's fake clock
 * decides how old the stored file seems and when a failed fetch may be tried again. The runtime
 * below the HTTP client keeps the system clock.
 */
#include "harness/models/ModelLimits.h"

#include "CaptureLogger.h"
#include "FakeClock.h"
#include "FakeModelServer.h"
#include "TempDir.h"
#include "backend/HttpClient.h"
#include "base/Runtime.h"
#include "harness/models/JsonFetch.h"
#include "platform/DataFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::harness {
namespace {

using namespace std::chrono_literals;

TEST(ModelLimits, ReadsProvidersAndModelsOfTheCatalogue) {
  const auto limits = parse_public_model_limits(R"({
    "anthropic": {"models": {
      "claude-opus-4-5": {"limit": {"context": 200000, "output": 64000}, "reasoning": true},
      "odd": {"limit": {"context": 1.5, "output": -3}, "reasoning": "yes"}}},
    "bedrock": {"models": {"claude-opus-4-5": {"limit": {"context": 100}}}},
    "broken": {"models": []},
    "plain": 3})");
  // Two models from the first provider and one from the second. A model list that is an array, or
  // a provider that is a number, is skipped without spoiling the rest.
  EXPECT_EQ(limits.by_path.size(), 3u);
  EXPECT_EQ(limits.by_path.at("anthropic/claude-opus-4-5"), (ModelLimits{200000, 64000, true}));
  EXPECT_EQ(limits.by_path.at("bedrock/claude-opus-4-5"), (ModelLimits{100, 0, false}));
  // The first provider that lists a model key gives its bare entry; odd figures read as none.
  EXPECT_EQ(limits.by_id.at("claude-opus-4-5"), (ModelLimits{200000, 64000, true}));
  EXPECT_EQ(limits.by_id.at("odd"), (ModelLimits{0, 0, false}));
  // Text that is cut off or is not an object gives an empty result, not a failure.
  for (std::string_view text : {"", "[]", "{\"a\": ", "null"}) {
    EXPECT_TRUE(parse_public_model_limits(text).by_path.empty()) << text;
  }
}

// The client is created from the runtime, so the runtime is declared first and outlives it. The
// data folder lies in the temporary home, which gives each test an empty cache.
struct Fixture {
  testing::TempDir home;
  testing::FakeClock clock{1'800'000'000'000};
  testing::CaptureLogger log;
  platform::DataFolder data{home.path(), clock, log};
  base::Runtime runtime{base::RuntimeOptions{}, log, base::Clock::system()};
  std::unique_ptr<backend::HttpClient> http = std::move(*backend::HttpClient::create(runtime, log));
};

std::string catalogue_of_size(std::size_t size) {
  std::string text = R"({"p": {"models": {"m": {"limit": {"context": 7}}}}, "pad": ")";
  // Pads to an exact size, with 2 bytes kept for the closing quote and brace. The opening text is
  // 60 bytes, so a size of 1,001 gets 939 fillers. A size below 62 would wrap around, as the type
  // is unsigned.
  text += std::string(size - text.size() - 2, 'x');
  text += "\"}";
  return text;
}

TEST(ModelLimits, FetchesTheCatalogueOnceADayAndStoresOnlyRealBodies) {
  Fixture f;
  // The first body is one byte over the smallest size that is stored, and the second sits right on
  // the limit that is refused.
  FakeModelServer server({{"/api.json", {{"status", 200}, {"text", catalogue_of_size(1'001)}}},
                          {"/small.json", {{"status", 200}, {"text", catalogue_of_size(1'000)}}},
                          {"/gone.json", {{"status", 404}, {"body", {{"error", "gone"}}}}},
                          {"/page.html", {{"status", 200}, {"text", "<html>" + std::string(2'000, ' ') + "</html>"}}}});
  const auto stored = f.home / ".lumo/cache/public-models.json";

  PublicModelCatalog catalog(f.data, *f.http, server.base() + "/api.json");
  EXPECT_EQ(catalog.public_model_limits().by_path.at("p/m").context, 7u);
  ASSERT_TRUE(std::filesystem::exists(stored));
  EXPECT_EQ(server.requests().size(), 1u);

  // A copy 86,399 seconds old is used as it is; at 86,400 seconds it is fetched again.
  const auto mtime = std::filesystem::last_write_time(stored);
  const auto age = [&](std::chrono::seconds seconds) {
    const auto wall = std::chrono::file_clock::to_sys(mtime) + seconds;
    f.clock.set_wall(static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()));
  };
  age(86'399s);
  EXPECT_EQ(catalog.public_model_limits().by_path.size(), 1u);
  EXPECT_EQ(server.requests().size(), 1u);
  age(86'400s);
  EXPECT_EQ(catalog.public_model_limits().by_path.size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
  // One a day or more ahead of the clock (the clock was set back since) is fetched again too; one a
  // little ahead is used.
  std::filesystem::last_write_time(stored, mtime + 86'399s);
  // The clock now stands at the original file time, so the times written to the file place it in
  // the future by that amount.
  age(0s);
  EXPECT_EQ(catalog.public_model_limits().by_path.size(), 1u);
  EXPECT_EQ(server.requests().size(), 2u);
  std::filesystem::last_write_time(stored, mtime + 86'400s);
  EXPECT_EQ(catalog.public_model_limits().by_path.size(), 1u);
  EXPECT_EQ(server.requests().size(), 3u);

  // A body of exactly 1,000 bytes, or a failed fetch, keeps the old copy.
  std::filesystem::remove(stored);
  // Each address gets a new catalogue object, so no limits or waits held by an earlier one can
  // affect the result.
  PublicModelCatalog small(f.data, *f.http, server.base() + "/small.json");
  EXPECT_TRUE(small.public_model_limits().by_path.empty());
  EXPECT_FALSE(std::filesystem::exists(stored));
  testing::write_text(stored, catalogue_of_size(1'001));
  // 48 hours behind the clock makes the copy stale, so a fetch is tried; only its failure explains
  // why the old figures are served.
  std::filesystem::last_write_time(stored, mtime - 48h);
  PublicModelCatalog gone(f.data, *f.http, server.base() + "/gone.json");
  EXPECT_EQ(gone.public_model_limits().by_path.at("p/m").context, 7u);
  // The page has status 200 and is long enough to store, so it is its content that gets it
  // refused. The figure 7 shows that the old copy was not overwritten.
  PublicModelCatalog page(f.data, *f.http, server.base() + "/page.html");
  EXPECT_EQ(page.public_model_limits().by_path.at("p/m").context, 7u);
  EXPECT_THAT(f.log.lines(), ::testing::Contains("[lumo] public model catalogue: the answer isn't a JSON object"));
}

TEST(JsonFetch, NamesTheAddressWithoutItsQueryAndRefusesHeaderBreaks) {
  Fixture f;
  FakeModelServer server({{"/v1/models", {{"status", 200}, {"body", {{"data", nlohmann::json::array()}}}}},
                          {"/denied", {{"status", 401}, {"body", {{"error", "bad key"}}}}},
                          {"/html", {{"status", 200}, {"text", "<html>"}}}});

  auto listed = curl_get_json(*f.http, server.base() + "/v1/models", {{"Authorization", "Bearer k"}});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_TRUE(listed->at("data").is_array());
  // The fake server's record shows "set" for this header, so the test proves that it was sent, not
  // what it held.
  EXPECT_EQ(server.requests().at(0)["headers"]["authorization"], "set");

  auto denied = curl_get_json(*f.http, server.base() + "/denied?key=secret-value", {});
  ASSERT_FALSE(denied);
  // The query may carry a key, and this message can end up in a log, so the address stops before
  // the question mark.
  EXPECT_EQ(denied.error().message(), server.base() + "/denied → the server answered HTTP 401");

  auto html = curl_get_json(*f.http, server.base() + "/html", {});
  ASSERT_FALSE(html);
  EXPECT_THAT(html.error().message(), ::testing::HasSubstr("isn't JSON"));

  const std::size_t seen = server.requests().size();
  // The line break in the value would start a second header. The call must fail before anything is
  // sent, which the unchanged request count proves.
  auto injected = curl_get_json(*f.http, server.base() + "/v1/models", {{"x-api-key", "k\r\nX-Evil: 1"}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(server.requests().size(), seen);
}

}  // namespace
}  // namespace lumo::harness

namespace lumo::harness {
namespace {

TEST(ModelLimits, AFailingFetchBacksOffUntilTheNetworkChanges) {
  Fixture f;
  FakeModelServer server(nlohmann::json{{"/api.json", {{"status", 503}, {"text", "offline"}}}});
  PublicModelCatalog catalog(f.data, *f.http, server.base() + "/api.json");
  const auto fetches = [&] { return server.requests().size(); };
  // Twenty minutes of catalogue builds every 6 seconds: fetches at 0, 30, 90, 210, 450 and
  // 930 s (waits of 30 s doubling), not one per build.
  for (int build = 0; build < 200; ++build) {
    // 200 builds 6 seconds apart cover 1,200 seconds. The next fetch would be due at 930 + 960 =
    // 1,890 seconds, so the count stops at six.
    EXPECT_TRUE(catalog.public_model_limits().by_path.empty());
    f.clock.advance(6s);
  }
  EXPECT_EQ(fetches(), 6u);
  // A change of the network ends the wait: the next build fetches, and the waits start over.
  catalog.network_changed();
  (void)catalog.public_model_limits();
  EXPECT_EQ(fetches(), 7u);
  (void)catalog.public_model_limits();
  // No time has passed since the fetch that just failed, so its new 30-second wait holds this
  // build back.
  EXPECT_EQ(fetches(), 7u);
  // The wait grows to an hour and no further: after the first hours, one fetch an hour.
  for (int minute = 0; minute < 180; ++minute) {
    // Waits of 30 up to 1,920 seconds add up to 3,810 seconds. The next doubling would be 3,840
    // and is cut to 3,600, so these three hours are enough to reach the cap before counting
    // starts.
    f.clock.advance(1min);
    (void)catalog.public_model_limits();
  }
  const std::size_t before = fetches();
  for (int minute = 0; minute < 300; ++minute) {
    f.clock.advance(1min);
    (void)catalog.public_model_limits();
  }
  EXPECT_EQ(fetches() - before, 5u);
}

}  // namespace
}  // namespace lumo::harness

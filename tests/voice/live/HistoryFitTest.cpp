// Fitting the conversation so far into its byte budget: the removal order, and the result and
// its length against the plain way of re-measuring after every removal.
#include "voice/live/HistoryFit.h"

#include "base/JsonTree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>

namespace lumo::voice::live {
namespace {

using Json = nlohmann::ordered_json;

// The text is always the first part, which texts_of relies on. The image data is twice as long as
// the text, so turns with images differ in size as well. Keys keep the order they are added in,
// which the byte comparisons depend on.
Json turn(const std::string& text, bool image) {
  Json t = Json::object();
  t["role"] = "user";
  Json parts = Json::array();
  Json part = Json::object();
  part["text"] = text;
  parts.push_back(part);
  if (image) {
    Json data = Json::object();
    data["mimeType"] = "image/jpeg";
    data["data"] = std::string(text.size() * 2, 'Q');
    Json inline_part = Json::object();
    inline_part["inlineData"] = data;
    parts.push_back(inline_part);
  }
  t["parts"] = parts;
  return t;
}

// Gives the turns their wrapper. An empty list still becomes an array, so a message without any
// turns can be measured and compared like the others.
Json message_of(const std::vector<Json>& turns) {
  Json content = Json::object();
  content["turns"] = turns;
  content["turnComplete"] = false;
  Json message = Json::object();
  message["clientContent"] = content;
  return message;
}

bool has_image(const Json& t) {
  for (const Json& part : t["parts"])
    if (part.contains("inlineData")) return true;
  return false;
}

// The plain way: measure the whole turns array again after each removal.
Json reference_fit(Json message, std::size_t budget, bool keep_images) {
  // The message came in by value, so the edits below leave the caller's copy as it was.
  Json& turns = message["clientContent"]["turns"];
  if (!keep_images) {
    // When images are not wanted their turns go first, whether or not the budget would have held
    // them.
    Json kept = Json::array();
    for (const Json& t : turns)
      if (!has_image(t)) kept.push_back(t);
    turns = kept;
  }
  // The budget covers the turns array alone, not the wrapper around it. An empty array still takes
  // two bytes, so a budget below 2 would keep this loop running for ever.
  while (base::compact_json(turns).size() > budget) {
    // The oldest turn with an image goes first, together with its text. Plain turns are touched
    // only when no image is left.
    auto image = std::find_if(turns.begin(), turns.end(), has_image);
    if (image != turns.end()) {
      turns.erase(image);
    } else if (turns.size() >= 2) {
      // The second turn is removed and not the first, so the opening turn stays for as long as any
      // other can go.
      turns.erase(turns.begin() + 1);
    } else {
      turns = Json::array();
    }
  }
  return message;
}

std::vector<std::string> texts_of(const Json& message) {
  std::vector<std::string> out;
  for (const Json& t : message["clientContent"]["turns"]) out.push_back(t["parts"][0]["text"].get<std::string>());
  return out;
}

// The budgets are measured from real turns, each tried at the exact size and at one byte less. One
// byte below the whole drops "two" with its image, one below the rest drops "three", and one below
// "one" alone leaves nothing. A result that fits exactly is kept.
TEST(HistoryFitTest, ImageTurnGoesFirstThenTheSecondTurnThenAll) {
  const Json message = message_of({turn("one", false), turn("two", true), turn("three", false)});
  const std::size_t whole = base::compact_json(message["clientContent"]["turns"]).size();
  const std::size_t without_image =
      base::compact_json(Json::array({turn("one", false), turn("three", false)})).size();
  const std::size_t first_alone = base::compact_json(Json::array({turn("one", false)})).size();
  struct Case {
    std::size_t budget;
    std::vector<std::string> kept;
    std::size_t images;
  };
  const Case cases[] = {
      {whole, {"one", "two", "three"}, 1},
      {whole - 1, {"one", "three"}, 0},
      {without_image, {"one", "three"}, 0},
      {without_image - 1, {"one"}, 0},
      {first_alone, {"one"}, 0},
      {first_alone - 1, {}, 0},
  };
  for (const Case& c : cases) {
    auto fitted = history_as_client_content(message, c.budget, true);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(texts_of(*fitted->message), c.kept) << c.budget;
    EXPECT_EQ(fitted->image_turns, c.images) << c.budget;
    EXPECT_EQ(fitted->turns, c.kept.size());
    // The reported length is that of the complete message, wrapper included, so it is larger than
    // the part held against the budget.
    EXPECT_EQ(fitted->bytes, base::compact_json(*fitted->message).size()) << c.budget;
  }
}

TEST(HistoryFitTest, WithoutImagesEveryImageTurnGoesAndAMessageWithoutTurnsGivesNone) {
  // The budget of 1 MiB is far more than these turns need, so they can only have gone because
  // images were refused. The result is still a message, just with no turns.
  auto fitted = history_as_client_content(message_of({turn("a", true), turn("b", true)}), 1 << 20, false);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(base::compact_json(*fitted->message), R"({"clientContent":{"turns":[],"turnComplete":false}})");
  EXPECT_EQ(fitted->image_turns, 0u);
  EXPECT_EQ(fitted->turns, 0u);
  // Turns that are not an array, or no client content at all, give no result, which differs from
  // the empty message above.
  EXPECT_FALSE(history_as_client_content(Json::parse(R"({"clientContent":{"turns":{}}})"), 100, true));
  EXPECT_FALSE(history_as_client_content(Json::parse(R"({"setup":{}})"), 100, true));
}

TEST(HistoryFitTest, MatchesThePlainWayOnManyConversations) {
  // The fixed seed makes a build go through the same 200 conversations on each run, so the round
  // number printed on failure leads back to the same case.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::vector<Json> turns;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i)
      turns.push_back(turn(std::string(1 + random() % 40, static_cast<char>('a' + i)) + "é\"", random() % 4 == 0));
    const Json message = message_of(turns);
    // Budgets run from 2 to 401. The lower end is the size of an empty array, which the plain way
    // needs in order to finish.
    const std::size_t budget = 2 + random() % 400;
    const bool keep = random() % 2 == 0;
    auto fitted = history_as_client_content(message, budget, keep);
    ASSERT_TRUE(fitted);
    const Json expected = reference_fit(message, budget, keep);
    EXPECT_EQ(base::compact_json(*fitted->message), base::compact_json(expected)) << round;
    EXPECT_EQ(fitted->bytes, base::compact_json(expected).size()) << round;
  }
}

}  // namespace
}  // namespace lumo::voice::live

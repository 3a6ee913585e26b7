/*
 * Checks the model catalogue as a cached JSON file: its text, the reader's tolerance and refusals,
 * how long it may be used, and the name it is stored under. Writing spells out absent values as
 * null, and reading that text gives back an equal catalogue. The reader fills in defaults for
 * missing optional values but rejects the whole file on a wrong type, a duplicate key or a missing
 * required one. Age and file name are decided by separate functions that do not parse anything.
 */
#include "records/ModelCatalog.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;

TEST(ModelCatalog, AbsentValuesAreWrittenAsNullAndReadBackEqual) {
  // Only id and label are set on the model, so the expected text also fixes the defaults: empty
  // strings, null limits and false flags.
  ModelCatalog catalog{
      .models = {{.id = "sonnet", .label = "Sonnet"}}, .source = "cli", .fetched = 1700000000000};
  std::string text = model_catalog_to_json(catalog);
  EXPECT_EQ(
      text,
      R"({"models":[{"id":"sonnet","label":"Sonnet","description":"","group":"","context":null,"output":null,)"
      R"("reasoning":false,"is_default":false}],"effort_levels":[],"effort_default":null,"source":"cli",)"
      R"("tier":null,"model_option_id":null,"effort_option_id":null,"fetched":1700000000000,)"
      R"("update_note":null,"agent_version":null})");
  EXPECT_THAT(parse_model_catalog_json(text), HasValue(catalog));
  // The JSON value and the text writer must agree, including member order, so either can be used
  // for the same reply.
  EXPECT_EQ(model_catalog_serialize(catalog).dump(), text);
}

TEST(ModelCatalog, FullCatalogueRoundTrip) {
  // Members with a default are given other values here, so one that is dropped or swapped on the
  // way would make the comparison fail. The second model mixes an absent context with a present
  // output.
  ModelCatalog catalog{
      .models = {{"gpt-5", "GPT-5", "Flagship", "OpenAI", 400000, 128000, true, true},
                 {"o4", "o4", "", "", std::nullopt, 100000, false, false}},
      .effort_levels = {"low", "medium", "high"},
      .effort_default = "medium",
      .source = "acp",
      .tier = "pro",
      .model_option_id = "model",
      .effort_option_id = "reasoning_effort",
      .fetched = 5,
      .update_note = "update to 0.9",
      .agent_version = "0.8.1",
  };
  EXPECT_THAT(parse_model_catalog_json(model_catalog_to_json(catalog)), HasValue(catalog));
  EXPECT_EQ(model_catalog_serialize(catalog)["models"][0].dump(),
            R"({"id":"gpt-5","label":"GPT-5","description":"Flagship","group":"OpenAI","context":400000,)"
            R"("output":128000,"reasoning":true,"is_default":true})");
}

TEST(ModelCatalog, ShortFormsReadWithDefaults) {
  // Only the four required keys, a model with only "id" and "label", unknown keys anywhere.
  EXPECT_THAT(
      parse_model_catalog_json(R"({"extra": {"a": [1, 2]}, "fetched": 3, "source": "s",
      "models": [{"label": "L", "id": "m", "extra": {"a": [1, 2]}}], "effort_levels": ["x"]})"),
      HasValue(ModelCatalog{
          .models = {{.id = "m", .label = "L"}}, .effort_levels = {"x"}, .source = "s", .fetched = 3}));
  // Array forms: a catalogue needs its first eight values, a model its first two.
  EXPECT_THAT(parse_model_catalog_json(R"([[["m", "L"]], [], null, "s", null, null, null, 3])"),
              HasValue(ModelCatalog{.models = {{.id = "m", .label = "L"}}, .source = "s", .fetched = 3}));
  // Seven values stop one short of fetched, the last required one. The message names the full
  // count of 10 rather than the minimum of 8, and column 37 is the closing bracket, where the
  // shortage is noticed.
  EXPECT_THAT(
      parse_model_catalog_json(R"([[], [], null, "s", null, null, null])"),
      FailsWith("invalid length 7, expected struct ModelCatalog with 10 elements at line 1, column 37"));
  // The inner array is reported at its own closing bracket, and the failure of one model fails the
  // catalogue.
  EXPECT_THAT(parse_model_catalog_json(R"([[["m"]], [], null, "s", null, null, null, 3])"),
              FailsWith("invalid length 1, expected struct ModelInfo with 8 elements at line 1, column 7"));
}

TEST(ModelCatalog, RefusalsFailTheWholeFile) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Full messages are compared, so positions matter. A number is reported one column after its
  // last character: 1.7e12 fills columns 56 to 61 and the error says 62. A missing key is noticed
  // at the closing brace of its object, and a duplicate at the closing quote of the second key.
  // Nested errors name the innermost key, such as "context", without a path.
  const Case cases[] = {
      {R"({"models":[],"effort_levels":[],"source":"s","fetched":1.7e12})",
       "\"fetched\": expected an unsigned 64-bit integer, found 1.7e12 at line 1, column 62"},
      {R"({"models":[],"effort_levels":[],"source":"s","fetched":-1})",
       "\"fetched\": expected an unsigned 64-bit integer, found -1 at line 1, column 58"},
      {R"({"models":[{"id":"m"}],"effort_levels":[],"source":"s","fetched":1})",
       "missing field \"label\" at line 1, column 21"},
      {R"({"models":[],"source":"s","fetched":1})", "missing field \"effort_levels\" at line 1, column 38"},
      {R"({"models":[],"effort_levels":[],"source":"s","fetched":1,"source":"t"})",
       "duplicate field \"source\" at line 1, column 65"},
      {R"({"models":[],"effort_levels":[1],"source":"s","fetched":1})",
       "\"effort_levels\": expected a string, found 1 at line 1, column 32"},
      {R"({"models":[{"id":"m","label":"L","reasoning":1}],"effort_levels":[],"source":"s","fetched":1})",
       "\"reasoning\": expected true or false, found 1 at line 1, column 47"},
      {R"({"models":[{"id":"m","label":"L","context":-5}],"effort_levels":[],"source":"s","fetched":1})",
       "\"context\": expected an unsigned 64-bit integer, found -5 at line 1, column 46"},
      {R"({"models":[],"effort_levels":[],"source":"s","fetched":1,"tier":7})",
       "\"tier\": expected a string, found 7 at line 1, column 66"},
      {R"({"models":[],"effort_levels":[],"source":"s","fetched":18446744073709551615})", ""},
      {R"({"models":[],"effort_levels":[],"source":"s","fetched":1}])",
       "trailing characters at line 1, column 58"},
      {R"({"models":[],"effort_levels":[],"source":"s","fetched":1)",
       "syntax error while parsing object - unexpected end of input; expected '}' at line 1, column 56"},
  };
  for (const auto& c : cases) {
    // An empty error marks a row that must parse; it is used for the largest unsigned 64-bit
    // fetched value.
    if (*c.error == '\0')
      EXPECT_TRUE(parse_model_catalog_json(c.text)) << c.text;
    else
      EXPECT_THAT(parse_model_catalog_json(c.text), FailsWith(c.error)) << c.text;
  }
}

TEST(ModelCatalog, CacheIsUsedForSixHours) {
  const std::uint64_t fetched = 1'000'000'000;
  ModelCatalog catalog{.fetched = fetched};
  // The limit is exclusive: an age of one millisecond less than the maximum is usable, the maximum
  // itself is not.
  EXPECT_TRUE(cached_catalog_usable(catalog, fetched + kModelCatalogMaxAgeMs - 1, false));
  EXPECT_FALSE(cached_catalog_usable(catalog, fetched + kModelCatalogMaxAgeMs, false));
  // Here the current time is 5 before fetched, so a plain unsigned subtraction would wrap to a
  // huge age and reject the catalogue.
  EXPECT_TRUE(cached_catalog_usable(catalog, fetched - 5, false));  // from the future: age 0
  // Passing true as the last argument makes age irrelevant, even at ten times the limit.
  EXPECT_TRUE(cached_catalog_usable(catalog, fetched + 10 * kModelCatalogMaxAgeMs, true));
}

TEST(ModelCatalog, CacheFileNames) {
  EXPECT_EQ(model_cache_file_name(HarnessId::Claude, "default"), "models-claude-default.json");
  // The file name uses "antigravity" for this agent, not its text id "gemini", so the name cannot
  // be built from harness_id_text.
  EXPECT_EQ(model_cache_file_name(HarnessId::Gemini, "work"), "models-antigravity-work.json");
  // Letters, underscore, hyphen, dot and tilde stay as they are; the separators, percent sign and
  // space below become percent escapes.
  EXPECT_EQ(model_cache_file_name(HarnessId::Pi, "a_b-c.d~"), "models-pi-a_b-c.d~.json");
  // A name from the user never makes a path of its own or meets another name's file.
  EXPECT_EQ(model_cache_file_name(HarnessId::Codex, "../x/y\\z"), "models-codex-..%2Fx%2Fy%5Cz.json");
  // The percent sign must be escaped too. Otherwise the name "a%2Fb" would share a file with
  // "a/b", whose slash is itself written as %2F.
  EXPECT_EQ(model_cache_file_name(HarnessId::Codex, "a%2Fb"), "models-codex-a%252Fb.json");
  EXPECT_EQ(model_cache_file_name(HarnessId::Codex, "My work"), "models-codex-My%20work.json");
}

}  // namespace
}  // namespace lumo::records

/*
 * Covers the two shapes vault text can take: a whole vault, which is a sorted map of strings, and
 * a head, which is a small record with a part count, length and digest. Both are written and read
 * back, and they must be told apart by content alone. Errors from reading a vault must not repeat
 * what the text held.
 */
#include "records/VaultRecords.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::HasValue;
using ::testing::HasSubstr;
using ::testing::Not;

// As long as a SHA-256 digest in hex: 64 characters.
const std::string kDigest(64, 'a');

TEST(VaultRecords, VaultTextIsSortedCompactAndStrings) {
  EXPECT_EQ(write_vault_json({{"b", "2"}, {"a", "1\"x"}}), R"({"a":"1\"x","b":"2"})");
  EXPECT_THAT(parse_vault_json("{}"), HasValue(VaultMap{}));
  EXPECT_THAT(parse_vault_json(R"({"a":"1","a":"2"})"), HasValue(VaultMap{{"a", "2"}}));
  // Failures name the position, never the content.
  for (const char* text : {R"({"a": 1234567})", R"({"a": "sk-secret)", R"(["sk-secret"])", R"({"a":"b"} "sk-secret")"}) {
    auto vault = parse_vault_json(text);
    ASSERT_FALSE(vault) << text;
    // nlohmann's own syntax errors quote the last text read, so passing them on unchanged would
    // put stored values into the message.
    EXPECT_THAT(vault.error().message(), Not(HasSubstr("sk-secret")));
    EXPECT_THAT(vault.error().message(), Not(HasSubstr("1234567")));
    EXPECT_THAT(vault.error().message(), HasSubstr("at line 1"));
  }
}

TEST(VaultRecords, HeadText) {
  Head head{1, 3, 2, 5000, kDigest};
  std::string text = write_vault_head_json(head);
  EXPECT_EQ(text, R"({"lumo_vault_split":1,"gen":3,"parts":2,"len":5000,"sha256":")" + kDigest + "\"}");
  EXPECT_THAT(parse_vault_head_json(text), HasValue(head));
  EXPECT_THAT(parse_vault_head_json(R"([1, 3, 2, 5000, ")" + kDigest + "\"]"), HasValue(head));
}

TEST(VaultRecords, TellingAHeadFromAWholeVault) {
  struct Case {
    std::string text;
    bool head;
  };
  // A whole vault may hold keys with these same names, but its values are strings, so the numbers
  // decide. The marker has to be 1, 3.0 is no integer, and 4294967296 is one past 32 bits. Unknown
  // members and surrounding spaces are fine.
  const Case cases[] = {
      {R"(  {"lumo_vault_split":1,"gen":3,"parts":2,"len":5000,"sha256":"x","extra":[1]} )", true},
      {R"({"lumo_vault_split":2,"gen":3,"parts":2,"len":5000,"sha256":"x"})", false},
      {R"({"lumo_vault_split":1,"gen":3,"parts":2,"len":5000})", false},           // sha256 missing
      {R"({"lumo_vault_split":1,"gen":3,"parts":3.0,"len":5000,"sha256":"x"})", false},
      {R"({"lumo_vault_split":1,"gen":4294967296,"parts":2,"len":5000,"sha256":"x"})", false},
      {R"({"lumo_vault_split":"1","gen":"3","parts":"2","len":"5000","sha256":"x"})", false},  // a whole vault
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_head_of(c.text).has_value(), c.head) << c.text;
}

}  // namespace
}  // namespace lumo::records

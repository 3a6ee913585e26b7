/*
 * Checks that a list of accounts can be written as JSON text and read back, with the credential
 * going one way only: the parser accepts it, the writers leave it out. The tests share kFull, an
 * account with all members but one set, and compare the written text exactly. The parser takes an
 * account as an object with named keys or as an array in member order, fills gaps with the member
 * defaults, and refuses the whole list when one account is bad. The last test covers the object
 * for the front end, which is the file's object plus an optional usage entry.
 */
#include "records/Account.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::records {
namespace {

using lumo::testing::FailsWith;
using lumo::testing::HasValue;

// Apart from base_url, the members have values unlike their defaults, so one that the writer or
// parser drops shows up in a comparison. limited_until needs more than 32 bits, and priority is
// 4294967295, the largest unsigned 32-bit value, so a narrower or signed type on the way would
// change them.
const Account kFull{.harness = "claude",
                    .name = "bedrock",
                    .home = "/home/me/.lumo/accounts/claude-bedrock",
                    .label = "Bedrock",
                    .detail = "eu-west-1",
                    .badge = "API",
                    .providers = {"anthropic"},
                    .kind = "api",
                    .provider = "bedrock",
                    .credential = "sk-secret-123",
                    .base_url = std::nullopt,
                    .region = "eu-west-1",
                    .project = "default",
                    .models = {"opus", "sonnet"},
                    .state = "limited",
                    .limited_until = 1700000000000,
                    .priority = 4294967295u};

TEST(Account, WrittenIndentedWith16KeysAndNeverTheCredential) {
  // The second account sets only harness and name, so its half of the text pins how unset members
  // are written: optional ones as null, lists as [], kind as "subscription", state as "ok" and
  // priority as 0. The comparison is exact, so a changed indent, key order or final newline fails
  // it.
  EXPECT_EQ(write_accounts_json({kFull, Account{.harness = "pi", .name = "default"}}), R"([
  {
    "harness": "claude",
    "name": "bedrock",
    "home": "/home/me/.lumo/accounts/claude-bedrock",
    "label": "Bedrock",
    "detail": "eu-west-1",
    "badge": "API",
    "providers": [
      "anthropic"
    ],
    "kind": "api",
    "provider": "bedrock",
    "base_url": null,
    "region": "eu-west-1",
    "project": "default",
    "models": [
      "opus",
      "sonnet"
    ],
    "state": "limited",
    "limited_until": 1700000000000,
    "priority": 4294967295
  },
  {
    "harness": "pi",
    "name": "default",
    "home": null,
    "label": null,
    "detail": null,
    "badge": null,
    "providers": [],
    "kind": "subscription",
    "provider": "",
    "base_url": null,
    "region": null,
    "project": null,
    "models": [],
    "state": "ok",
    "limited_until": null,
    "priority": 0
  }
])");
  EXPECT_EQ(write_accounts_json({}), "[]");
  EXPECT_THAT(parse_accounts_json(" [] \r\n\t"), HasValue(std::vector<Account>{}));
  // Read back, everything but the secret survives.
  Account without_secret = kFull;
  // The expected value has to lose its credential first, because the text it is compared with was
  // written without one and the parser then leaves that member unset.
  without_secret.credential.reset();
  EXPECT_THAT(parse_accounts_json(write_accounts_json({kFull})),
              HasValue(std::vector<Account>{without_secret}));
}

// Reading keeps a credential found in the file, but writing the same accounts again drops it. The
// unknown key "color" is skipped on reading, so it is absent from the new text too.
TEST(Account, OlderFileWithACredentialReadsIt) {
  ASSIGN_OR_FAIL(auto accounts, parse_accounts_json(R"([{"harness":"codex","name":"or","kind":"api",
                                                         "credential":"sk-old","color":"red"}])"));
  // Ends the test if the count is wrong, since indexing an empty vector below would be undefined
  // behaviour.
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].credential, "sk-old");
  std::string written = write_accounts_json(accounts);
  // The key and its value are searched for separately, so a credential written under another name
  // would be caught as well.
  EXPECT_EQ(written.find("credential"), std::string::npos);
  EXPECT_EQ(written.find("sk-old"), std::string::npos);
  EXPECT_EQ(written.find("color"), std::string::npos);
}

TEST(Account, MissingKeysTakeTheDefaultsOfANewAccount) {
  const Account defaults{.harness = "claude", .name = "default"};
  // Five spellings of one account: the two needed keys alone; another key order with a nested
  // unknown value; explicit nulls for optional members; an array cut after its second element; and
  // the full array of 17. Null counts as absent only where the member is optional. For kind or
  // providers it is refused, as the next test shows.
  const char* texts[] = {
      R"([{"harness": "claude", "name": "default"}])",
      R"([{"name": "default", "x": {"a": [1, {"b": []}]}, "harness": "claude"}])",
      R"([{"harness": "claude", "name": "default", "home": null, "credential": null, "limited_until": null,
           "providers": []}])",
      R"([["claude", "default"]])",
      R"([["claude", "default", null, null, null, null, [], "subscription", "", null, null, null, null, [], "ok",
           null, 0]])",
  };
  for (const char* text : texts)
    EXPECT_THAT(parse_accounts_json(text), HasValue(std::vector<Account>{defaults})) << text;
  // Pins the defaults themselves, as the loop above shows only that the parser and the struct
  // agree on them.
  EXPECT_EQ(defaults.kind, "subscription");
  EXPECT_EQ(defaults.state, "ok");
  // Two accounts of one name both read, in file order.
  ASSIGN_OR_FAIL(auto twins, parse_accounts_json(R"([{"harness":"pi","name":"a","priority":2},
                                                     {"harness":"pi","name":"a","priority":1}])"));
  ASSERT_EQ(twins.size(), 2u);
  EXPECT_EQ(twins[0].priority, 2u);
  ASSIGN_OR_FAIL(auto limited,
                 parse_accounts_json(R"([{"harness":"pi","name":"a","limited_until":1700000000000}])"));
  EXPECT_EQ(limited[0].limited_until, 1700000000000u);
}

// A bad account loses the good ones before it too: in the fourth case the first account is
// complete, yet the result is an error and not a list of one. Keys are matched by case, so "Name"
// leaves "name" missing, and 2.0 is refused as an integer although its value is whole.
TEST(Account, RefusalsFailTheWholeList) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column is where the parser stood when it gave up. A missing field is noticed at the
  // closing brace, column 3 in [{}], and a repeated key at its closing quote. A bad number is
  // reported one past its last digit: the digits of 4294967296 fill columns 40 to 49, so the error
  // says 50.
  const Case cases[] = {
      {R"([{}])", "missing field \"harness\" at line 1, column 3"},
      {R"([{"harness":"pi","Name":"a"}])", "missing field \"name\" at line 1, column 28"},
      {R"([{"harness":"pi","name":"a","name":"a"}])", "duplicate field \"name\" at line 1, column 34"},
      {R"([{"harness":"pi","name":"a"},{"harness":"pi"}])", "missing field \"name\" at line 1, column 45"},
      {R"([{"harness":"pi","name":"a","kind":null}])",
       "\"kind\": expected a string, found null at line 1, column 39"},
      {R"([{"harness":"pi","name":"a","providers":null}])",
       "\"providers\": expected an array, found null at line 1, column 44"},
      {R"([{"harness":"pi","name":"a","models":["a",1]}])",
       "\"models\": expected a string at line 1, column 44"},
      {R"([{"harness":"pi","name":"a","priority":4294967296}])",
       "\"priority\": expected an unsigned 32-bit integer at line 1, column 50"},
      {R"([{"harness":"pi","name":"a","priority":-1}])",
       "\"priority\": expected an unsigned 32-bit integer at line 1, column 42"},
      {R"([{"harness":"pi","name":"a","priority":2.0}])",
       "\"priority\": expected an unsigned 32-bit integer at line 1, column 43"},
      {R"([{"harness":"pi","name":"a","limited_until":"1700000000000"}])",
       "\"limited_until\": expected an unsigned 64-bit integer, found a string at line 1, column 59"},
      {R"([["pi"]])", "invalid length 1, expected struct Account with 17 elements at line 1, column 7"},
      {R"([["pi","a",null,null,null,null,[],"","",null,null,null,null,[],"",null,0,0]])",
       "invalid length 18, expected struct Account with 17 elements at line 1, column 75"},
      {R"({"harness":"pi","name":"a"})", "expected an array, found an object at line 1, column 1"},
      {R"([] [])", "trailing characters at line 1, column 4"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line "
       "1, column 1"},
      {"\xEF\xBB\xBF[]", "a byte-order mark is not JSON at line 1, column 1"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_accounts_json(c.text), FailsWith(c.error)) << c.text;
  // The last value that fits, one below the 4294967296 refused above, so the two cases together
  // fix the limit exactly.
  EXPECT_THAT(parse_accounts_json(R"([{"harness":"pi","name":"a","priority":4294967295}])"),
              lumo::testing::IsOk());
}

TEST(Account, ErrorTextsNeverCarryTheCredential) {
  // These texts go wrong at or inside the credential, just where a JSON error would tend to quote
  // what it last read. The escapes \x01 and \xff are followed by an escaped quote, which ends
  // them; a hex digit there would be taken into the escape and change the byte. In the array form
  // the credential is the tenth value.
  const char* broken[] = {
      "[{\"harness\":\"pi\",\"name\":\"a\",\"credential\":\"sk-secret-123",          // cut off
      "[{\"harness\":\"pi\",\"name\":\"a\",\"credential\":\"sk-secret-123\x01\"}]",  // control character
      "[{\"harness\":\"pi\",\"name\":\"a\",\"credential\":\"sk-secret-123\xff\"}]",  // not UTF-8
      "[{\"harness\":\"pi\",\"name\":\"a\",\"credential\":\"sk-secret-123\\q\"}]",   // bad escape
      "[{\"harness\":\"pi\",\"name\":\"a\",\"credential\":123456789.5}]",            // not a string
      "[{\"harness\":\"pi\",\"name\":\"a\",\"credential\":sk-secret-123}]",          // not JSON
      "[[\"pi\",\"a\",null,null,null,null,[],\"api\",\"\",123456789.5]]",            // array form
  };
  for (const char* text : broken) {
    auto result = parse_accounts_json(text);
    // There is an error text to examine only if parsing failed, so a text that parses has to end
    // the test here.
    ASSERT_FALSE(result) << text;
    const std::string& message = result.error().message();
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    // For the two numeric credentials: their digits would appear if the message quoted the value
    // it refused.
    EXPECT_EQ(message.find("123456789"), std::string::npos) << message;
    EXPECT_NE(message.find(" at line 1, column "), std::string::npos) << message;
  }
}

TEST(Account, FrontEndObjectCarriesUsageOnlyWhenThereIsSome) {
  Account account{.harness = "codex", .name = "default", .credential = "sk-x"};
  auto bare = account_list_item_value(account, std::nullopt);
  // The 17 members less the credential.
  EXPECT_EQ(bare.size(), 16u);
  EXPECT_FALSE(bare.contains("usage"));
  EXPECT_FALSE(bare.contains("credential"));
  EXPECT_EQ(bare, account_to_value(account));

  auto with_usage = account_list_item_value(account, Usage{.at = 9, .source = "refresh"});
  EXPECT_EQ(with_usage.size(), 17u);
  // The usage entry goes after the account's own keys, so what comes before it is the same with or
  // without it.
  EXPECT_EQ(std::prev(with_usage.end()).key(), "usage");
  // Only at and source were set; the other members are still written, as null.
  EXPECT_EQ(with_usage["usage"].dump(),
            R"({"five_hour":null,"seven_day":null,"month":null,"at":9,"status":null,"source":"refresh"})");
}

}  // namespace
}  // namespace lumo::records

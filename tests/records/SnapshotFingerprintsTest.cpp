/*
 * Fixes the text of the fingerprint file, a map from path to entry under a version number, and the
 * text made from a filter's commands. The file is read at two levels: parse_seen_file_json says
 * why a text is refused, while seen_map_from_text gives a map or nothing. Entries are written
 * sorted by path, whatever order they were added in.
 */
#include "records/SnapshotFingerprints.h"

#include "Matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumo::records {
namespace {

using lumo::testing::FailsContaining;
using lumo::testing::HasValue;
using ::testing::ElementsAre;
using ::testing::Pair;

const std::string kPrint(64, 'a');
// One entry with its seven keys, pasted into larger texts, so it has to remain a complete JSON
// object.
const char* kSeen = R"({"len":5,"time":"1","print":"p","sig":"","blob":"b","exact":true,"raw":false})";

TEST(SnapshotFingerprints, WrittenOnOneLineInPathOrder) {
  SeenMap files;
  files["b.bin"] = Seen{1, "", "p", "", "b1", false, true};
  files["a.bin"] =
      Seen{5, "1700000000000000000", kPrint, R"x((Some("x"), None, None))x", "e69de29b", false, false};
  files["B.bin"] = Seen{UINT64_MAX, "2", "p", "", "b2", true, false};
  // The second raw string needs the x delimiter because the sig value ends in a bracket followed
  // by a quote, which would close a plain one. Its backslashes are part of the expected text: the
  // quotes inside sig are escaped for JSON.
  EXPECT_EQ(seen_file_text({{"a.bin", files["a.bin"]}}),
            R"({"v":2,"files":{"a.bin":{"len":5,"time":"1700000000000000000","print":")" + kPrint +
                R"x(","sig":"(Some(\"x\"), None, None)","blob":"e69de29b","exact":false,"raw":false}}})x");
  std::string text = seen_file_text(files);
  // B is 0x42 and a is 0x61, so the capital sorts first.
  EXPECT_LT(text.find("\"B.bin\""), text.find("\"a.bin\""));  // byte order
  EXPECT_LT(text.find("\"a.bin\""), text.find("\"b.bin\""));
  EXPECT_THAT(seen_map_from_text(text), ::testing::Optional(files));
  EXPECT_EQ(seen_file_text({}), R"({"v":2,"files":{}})");
}

TEST(SnapshotFingerprints, OnlyVersionTwoCounts) {
  struct Case {
    std::string text;
    bool gives_map;
  };
  // The version must be the integer 2, so "2" and 2.0 fail. 4294967298 is 2^32 + 2 and would pass
  // for 2 if cut to 32 bits. Malformed text and a wrong version give the same empty result, so a
  // caller cannot tell them apart.
  const Case cases[] = {
      {R"({"v":2,"files":{}})", true},
      {R"({"files":{},"v":2,"x":[1]})", true},
      {R"( [2, {}] )", true},  // the array form of a record
      {R"({"v":1,"files":{}})", false},
      {R"({"v":3,"files":{}})", false},
      {std::string(R"({"v":1,"files":{"a":)") + kSeen + "}}", false},  // well-formed entries, old version
      {R"({"v":"2","files":{}})", false},
      {R"({"v":2.0,"files":{}})", false},
      {R"({"v":4294967298,"files":{}})", false},
      {R"({"files":{}})", false},
      {R"({"v":2,"files":{}} x)", false},
      {R"({"v":2,"files":[]})", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(seen_map_from_text(c.text).has_value(), c.gives_map) << c.text;
}

TEST(SnapshotFingerprints, RefusalsNameTheFirstMissingKeyInKeyOrder) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Key order is the record's, not the text's: an entry with just raw lacks the other six keys and
  // is refused for len.
  const Case cases[] = {
      {"{}", "missing field \"v\""},
      {R"({"files":{}})", "missing field \"v\""},
      {R"({"v":2})", "missing field \"files\""},
      {R"({"v":2,"files":{"a":{"raw":true}}})", "missing field \"len\""},
      {R"({"v":2,"files":{"a":{"len":5,"time":"1","print":"p","sig":"","blob":"b","exact":true}}})",
       "missing field \"raw\""},
      {R"({"v":2,"files":{"a":{"len":5,"time":"1","print":"p","sig":"","blob":"b","exact":null,"raw":false}}})",
       "\"exact\": expected true or false, found null"},
      {R"({"v":2,"files":{"a":{"len":-5,"time":"1","print":"p","sig":"","blob":"b","exact":true,"raw":false}}})",
       "\"len\": expected an unsigned 64-bit integer, found -5"},
      {R"({"v":2,"files":{"a":{"len":5,"len":5,"time":"1","print":"p","sig":"","blob":"b","exact":true,"raw":false}}})",
       "duplicate field \"len\""},
      {R"({"v":2,"v":2,"files":{}})", "duplicate field \"v\""},
      {R"({"v":2,"files":{"a":[5,"1","p","","b",true,false,1]}})",
       "invalid length 8, expected struct Seen with 7 elements"},
  };
  for (const auto& c : cases)
    EXPECT_THAT(parse_seen_file_json(c.text), FailsContaining(c.error)) << c.text;
}

TEST(SnapshotFingerprints, EntriesReadWithTheirEdgeValues) {
  // A repeated path is no error, unlike a repeated key inside a record. The unknown key x in the
  // first entry is skipped.
  ASSIGN_OR_FAIL(auto file,
                 parse_seen_file_json(
                     std::string(R"({"v":2,"files":{"a":{"x":{}, )") +
                     R"("len":0,"time":"","print":"p","sig":"s","blob":"b","exact":false,"raw":true},)" +
                     R"("b":)" + kSeen + R"(,"a":)" + kSeen + "}}"));
  // A path given twice: the later entry is the one read.
  EXPECT_THAT(file.files, ElementsAre(Pair("a", Seen{5, "1", "p", "", "b", true, false}),
                                      Pair("b", Seen{5, "1", "p", "", "b", true, false})));
  // The first entry for a was replaced above, so it is read here without a rival to show that its
  // values are accepted.
  ASSIGN_OR_FAIL(
      auto empty_time,
      parse_seen_file_json(
          R"({"v":2,"files":{"a":{"len":0,"time":"","print":"p","sig":"s","blob":"b","exact":false,"raw":true}}})"));
  EXPECT_EQ(empty_time.files.at("a").time, "");
}

TEST(SnapshotFingerprints, FilterSigText) {
  struct Case {
    std::optional<std::string> clean, smudge, process;
    const char* sig;
  };
  const Case cases[] = {
      {"x", std::nullopt, std::nullopt, R"x((Some("x"), None, None))x"},
      {std::nullopt, std::nullopt, std::nullopt, "(None, None, None)"},
      {"git-lfs clean -- %f", "git-lfs smudge -- %f", "git-lfs filter-process",
       R"x((Some("git-lfs clean -- %f"), Some("git-lfs smudge -- %f"), Some("git-lfs filter-process")))x"},
      {"say \"hi\" C:\\x", "", std::nullopt, R"x((Some("say \"hi\" C:\\x"), Some(""), None))x"},
      {"a\nb\rc\td", std::string("\x01\x1f\x7f", 3), "\xc2\x85 é",
       R"x((Some("a\nb\rc\td"), Some("\u{1}\u{1f}\u{7f}"), Some("\u{85} é")))x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filter_sig_text(c.clean, c.smudge, c.process), c.sig);
}

}  // namespace
}  // namespace lumo::records

// What a practice chat's last request led to, over transcripts as the turns write them.
#include "chains/PracticeOutcome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lumo::chains {
namespace {

using Entries = std::vector<nlohmann::ordered_json>;

// Malformed JSON throws here, so a typo in a case fails the test instead of passing as an entry
// that is skipped.
Entries parse_entries(const std::vector<std::string>& lines) {
  Entries entries;
  for (const std::string& line : lines)
    entries.push_back(nlohmann::ordered_json::parse(line));
  return entries;
}

TEST(PracticeOutcome, JudgesTheTurnAfterTheLastRequest) {
  // Has no "steer" field, so it opens a new turn wherever it appears in a case.
  const std::string request = R"({"kind":"user","text":"fix the button"})";
  const std::string two_files = R"({"kind":"files","files":["index.html","style.css"]})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // Fields a case leaves out keep their defaults and are compared too. Designated initializers
    // must follow the order in which `TurnOutcome` declares its fields.
    TurnOutcome expected;
  };
  // The turn is what follows the last user entry whose "steer" is not the boolean true; the text
  // "true" doesn't count. In the second case the file list and the error come before the final
  // request, so only `found_request` is set. A problem needn't be the last entry: an agent entry
  // after "login_needed" leaves it standing, and so do entries whose kind is a number or absent.
  // With no request at all, the problem and the changed files still count, but `found_request`
  // stays false.
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"request last after a failed turn with changes",
       {request, two_files, R"({"kind":"error","text":"x"})", request},
       {.found_request = true}},
      {"files changed",
       {request, R"({"kind":"agent","text":"done"})", two_files},
       {.found_request = true, .files_changed = true}},
      {"empty file list", {request, R"({"kind":"files","files":[]})"}, {.found_request = true}},
      {"file list of another type",
       {request, R"({"kind":"files","files":"index.html"})"},
       {.found_request = true}},
      {"a steer keeps the turn",
       {request, two_files, R"({"kind":"user","text":"and blue","steer":true})"},
       {.found_request = true, .files_changed = true}},
      {"steer false is a request",
       {request, two_files, R"({"kind":"user","text":"again","steer":false})"},
       {.found_request = true}},
      {"steer as text is a request",
       {request, two_files, R"({"kind":"user","text":"again","steer":"true"})"},
       {.found_request = true}},
      {"the last problem wins",
       {request, R"({"kind":"error"})", R"({"kind":"login_needed"})", R"({"kind":"agent"})"},
       {.kind = "login_needed", .found_request = true, .ended_on_problem = true}},
      {"kinds are exact",
       {request, R"({"kind":"Error"})", R"({"kind":"limit_wait"})"},
       {.found_request = true}},
      {"each problem kind",
       {request, R"({"kind":"model_unavailable"})"},
       {.kind = "model_unavailable", .found_request = true, .ended_on_problem = true}},
      {"entries without a text kind are passed over",
       {request, R"({"kind":"update_needed"})", R"({"kind":7})", R"({"text":"no kind"})"},
       {.kind = "update_needed", .found_request = true, .ended_on_problem = true}},
      {"no request: the whole list is the turn",
       {two_files, R"({"kind":"provider_signin"})"},
       {.kind = "provider_signin", .files_changed = true, .ended_on_problem = true}},
  };
  for (const Case& row : cases) {
    const Entries entries = parse_entries(row.lines);
    // The row's name is printed on failure, since all cases share this one check.
    EXPECT_EQ(last_turn_outcome(entries), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace lumo::chains

/*
 * Checks both ends of a dialog call: a page's JSON arguments read into a request, and the user's
 * choice written back as JSON text. Requests in the answer test come from the same reader the
 * first test checks, so the two halves are tried together. No dialog is shown; the choices are
 * made by hand.
 */
#include "shell/detail/DialogOperations.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumo::shell::detail {
namespace {

using Json = nlohmann::ordered_json;

DialogRequest request_of(std::string_view operation, Json args) {
  auto request = read_dialog_request(operation, records::JsonValue(std::move(args)));
  // EXPECT rather than ASSERT, since ASSERT's bare return does not compile in a function that
  // returns a value. The default request below lets the caller go on after a failure.
  EXPECT_TRUE(request) << request.error().message();
  return request ? *request : DialogRequest{};
}

TEST(DialogOperations, ReadsThePagesArguments) {
  DialogRequest open = request_of("open", {{"title", "Attach"},
                                           {"multiple", true},
                                           {"directory", "yes"},
                                           {"filters", {{{"name", "Pictures"}, {"extensions", {"png", "", 3}}},
                                                        {{"name", "Nothing"}, {"extensions", Json::array()}},
                                                        "junk"}}});
  EXPECT_EQ(open.kind, DialogKind::Open);
  EXPECT_EQ(open.title, "Attach");
  EXPECT_TRUE(open.multiple);
  EXPECT_FALSE(open.directory);  // only a true boolean asks for a folder
  // Of three entries one is left: "Nothing" lists no extensions and "junk" is not an object.
  ASSERT_EQ(open.filters.size(), 1u);
  EXPECT_EQ(open.filters[0].name, "Pictures");
  EXPECT_EQ(open.filters[0].extensions, std::vector<std::string>{"png"});

  DialogRequest save = request_of("save", {{"defaultPath", "/tmp/notes.md"}, {"multiple", true}});
  EXPECT_EQ(save.kind, DialogKind::Save);
  EXPECT_EQ(save.default_path, "/tmp/notes.md");
  EXPECT_FALSE(save.multiple);
  // The page's own prompt's answer, for a shell that shows no dialog; only a save carries it.
  EXPECT_EQ(request_of("save", {{"typedPath", "/tmp/x.md"}}).typed_path, "/tmp/x.md");
  EXPECT_EQ(request_of("open", {{"typedPath", "/tmp/x.md"}}).typed_path, "");

  DialogRequest message = request_of("message", {{"message", "Go on?"}, {"okLabel", "Yes"}, {"cancelLabel", "No"}});
  EXPECT_EQ(message.kind, DialogKind::Message);
  EXPECT_EQ(message.cancel_label, "No");

  // A message needs its text, and an unknown operation is refused even when its arguments would
  // do.
  EXPECT_FALSE(read_dialog_request("message", records::JsonValue(Json::object())));
  EXPECT_FALSE(read_dialog_request("ask", records::JsonValue(Json{{"message", "m"}})));
}

TEST(DialogOperations, AnswersInThePagesForm) {
  DialogRequest one = request_of("open", {{"directory", true}});
  DialogRequest several = request_of("open", {{"multiple", true}});
  DialogRequest save = request_of("save", Json::object());
  DialogChoice two{true, {"/a/b c", "/a/\"d\""}};
  DialogChoice cancelled{false, {}};
  // The request's form decides the answer: two chosen paths give only the first as a string unless
  // "multiple" was asked for. Cancelling gives null, and so does an accepted save without a path.
  struct Case {
    const DialogRequest& request;
    DialogChoice choice;
    std::string json;
  } cases[] = {
      {one, two, R"("/a/b c")"},
      {several, two, R"(["/a/b c","/a/\"d\""])"},
      {several, cancelled, "null"},
      {save, {true, {"/a/n.md"}}, R"("/a/n.md")"},
      {save, {true, {}}, "null"},
  };
  for (const Case& c : cases) {
    auto answer = dialog_answer(c.request, c.choice);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, c.json);
  }
  // A message answers a boolean, so the empty path list does not turn it into null.
  EXPECT_EQ(dialog_answer(request_of("message", {{"message", "m"}}), DialogChoice{true, {}})->text, "true");
  // An error passes through with its text, distinct from a cancelled dialog's null.
  auto refused = dialog_answer(one, Error("no desktop"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "no desktop");
}

}  // namespace
}  // namespace lumo::shell::detail

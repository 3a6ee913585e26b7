/*
 * Checks how an Error is made from an errno value or a std::error_code, and how it is reworded on
 * its way up without losing its kind and os code. Callers can therefore change the text for the
 * user and still branch on the cause.
 */
#include "base/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <ios>
#include <string>
#include <system_error>
#include <vector>

namespace lumo::base {
namespace {

TEST(Error, WithMessageKeepsTheKindAndTheOsCodeOfTheCause) {
  const Error cause = Error::from_errno("open", "/x/notes.txt", EACCES);
  // with_message replaces the whole text, so the cause's words survive only because they are put
  // into the new text here. It returns a new Error and leaves the cause alone.
  const Error told = cause.with_message("Couldn't save notes.txt: " + cause.message());
  EXPECT_EQ(told.message(), "Couldn't save notes.txt: open /x/notes.txt failed: Permission denied");
  EXPECT_EQ(told.kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(told.os_code(), EACCES);
  EXPECT_EQ(cause.message(), "open /x/notes.txt failed: Permission denied") << "the cause stays as it was";

  const Error plain =
      Error("git is missing", ErrorKind::GitMissing).with_message("Revert couldn't finish: git is missing");
  // An Error made without an os code equals one given 0.
  EXPECT_EQ(plain, Error("Revert couldn't finish: git is missing", ErrorKind::GitMissing, 0));
}

// The context goes before the cause's words; an error code's kind and os code come from errno
// only when its category holds errno values (iostream's 1 is not EPERM).
TEST(Error, ContextAndErrorCodesKeepTheCause) {
  struct Case {
    Error made;
    std::string message;
    ErrorKind kind;
    int os_code;
  };
  const Error denied = Error::from_errno("open", "/x/a.txt", EACCES);
  // with_context joins its text and the old message with ": ". from_error_code takes its message
  // as given and does not add the code's own description, unlike from_errno, which ends with the
  // system's words. Codes of the generic and the system category both count as errno values; those
  // of other categories give Other and 0.
  const std::vector<Case> cases = {
      {denied.with_context("Couldn't write a.txt"),
       "Couldn't write a.txt: open /x/a.txt failed: Permission denied", ErrorKind::PermissionDenied, EACCES},
      {Error("git is missing", ErrorKind::GitMissing).with_context("git"), "git: git is missing",
       ErrorKind::GitMissing, 0},
      {Error::from_error_code("sub: gone", std::make_error_code(std::errc::no_such_file_or_directory)),
       "sub: gone", ErrorKind::NotFound, ENOENT},
      {Error::from_error_code("x", std::error_code(EACCES, std::system_category())), "x",
       ErrorKind::PermissionDenied, EACCES},
      {Error::from_error_code("x", std::make_error_code(std::errc::io_error)), "x", ErrorKind::Io, EIO},
      {Error::from_error_code("x", std::make_error_code(std::io_errc::stream)), "x", ErrorKind::Other, 0},
      {Error::from_error_code("x", std::make_error_code(std::future_errc::broken_promise)), "x",
       ErrorKind::Other, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.made.message(), c.message);
    EXPECT_EQ(c.made.kind(), c.kind) << c.message;
    EXPECT_EQ(c.made.os_code(), c.os_code) << c.message;
  }
}

}  // namespace
}  // namespace lumo::base

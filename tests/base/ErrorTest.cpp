#include "base/Error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lumo::base {
namespace {

TEST(Error, WithMessageKeepsTheKindAndTheOsCodeOfTheCause) {
  const Error cause = Error::from_errno("open", "/x/notes.txt", EACCES);
  const Error told = cause.with_message("Couldn't save notes.txt: " + cause.message());
  EXPECT_EQ(told.message(), "Couldn't save notes.txt: open /x/notes.txt failed: Permission denied");
  EXPECT_EQ(told.kind(), ErrorKind::PermissionDenied);
  EXPECT_EQ(told.os_code(), EACCES);
  EXPECT_EQ(cause.message(), "open /x/notes.txt failed: Permission denied") << "the cause stays as it was";

  const Error plain =
      Error("git is missing", ErrorKind::GitMissing).with_message("Revert couldn't finish: git is missing");
  EXPECT_EQ(plain, Error("Revert couldn't finish: git is missing", ErrorKind::GitMissing, 0));
}

}  // namespace
}  // namespace lumo::base

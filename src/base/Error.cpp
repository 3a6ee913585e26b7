/*
 * Builds Error values from operating system failures and ends the process when a check fails. The
 * two factories share kind_of_errno, which folds many errno values into the few kinds callers
 * branch on, while the exact number stays in the os code. must_failed and assert_failed both
 * finish in abort, so control does not return to the code whose condition did not hold.
 */
#include "base/Error.h"

#include "base/Assert.h"
#include "base/Panic.h"
#include "base/Result.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumo::base {

static ErrorKind kind_of_errno(int err) {
  switch (err) {
    case ENOENT:
    // A path component that is not a directory means the named object cannot exist, so this counts
    // as not found too.
    case ENOTDIR:
      return ErrorKind::NotFound;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::AlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return ErrorKind::PermissionDenied;
    case EISDIR:
      return ErrorKind::IsDirectory;
    case EBUSY:
    case ETXTBSY:
    // EAGAIN reports a resource unavailable for the moment, which fits a kind where retrying may
    // help.
    case EAGAIN:
      return ErrorKind::Busy;
    case ETIMEDOUT:
      return ErrorKind::TimedOut;
    default:
      return ErrorKind::Io;
  }
}

// The switch has no default, so a compiler with switch warnings on can point out a new enumerator
// that lacks a name.
std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other:
      return "other";
    case ErrorKind::NotFound:
      return "not_found";
    case ErrorKind::AlreadyExists:
      return "already_exists";
    case ErrorKind::PermissionDenied:
      return "permission_denied";
    case ErrorKind::IsDirectory:
      return "is_directory";
    case ErrorKind::InvalidData:
      return "invalid_data";
    case ErrorKind::TimedOut:
      return "timed_out";
    case ErrorKind::Busy:
      return "busy";
    case ErrorKind::Io:
      return "io";
    case ErrorKind::NotInstalled:
      return "not_installed";
    case ErrorKind::GitMissing:
      return "git_missing";
    case ErrorKind::NoAgentReady:
      return "no_agent_ready";
    case ErrorKind::InvalidInput:
      return "invalid_input";
  }
  // Reached only by a value outside the enumerators.
  return "other";
}

// The caller passes `err` instead of errno being read here, since calls made in between may change
// errno. With "open", "/x" and ENOENT the kind is NotFound and the os code is ENOENT.
Error Error::from_errno(std::string_view call, std::string_view object, int err) {
  return Error(fmt::format("{} {} failed: {}", call, object, std::strerror(err)), kind_of_errno(err), err);
}

Error Error::from_error_code(std::string message, std::error_code ec) {
  // Both categories hold errno values on this system; a system whose own category holds codes of
  // its own needs a table of them beside this one.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return Error(std::move(message), kind_of_errno(ec.value()), ec.value());
  // Numbers of a foreign category must not be read as errno values, so the code is dropped and the
  // os code stays 0.
  return Error(std::move(message));
}

// Contexts stack outermost first: adding "b" and then "a" to "m" gives "a: b: m".
Error Error::with_context(std::string_view prefix) const {
  return Error(fmt::format("{}: {}", prefix, m_message), m_kind, m_os_code);
}

namespace detail {

void must_failed(const Error& error, const char* expr, const char* file, int line) {
  std::fprintf(stderr, "[lumo] MUST(%s) failed at %s:%d: %s\n", expr, file, line, error.message().c_str());
  std::abort();
}

void assert_failed(const char* cond, const char* why, const char* file, int line) {
  // The reason precedes the condition, as in "assertion failed: OpenSSL computes SHA-256 (ok == 1
  // && ...)".
  report_panic(PanicInfo{fmt::format("assertion failed: {} ({})", why, cond), file,
                         static_cast<std::uint32_t>(line), 0});
  std::abort();
}

}  // namespace detail
}  // namespace lumo::base

// The error value every fallible operation returns: a plain sentence for the user, and a kind
// for the few callers that branch on the cause.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace lumo::base {

enum class ErrorKind {
  Other,
  NotFound,
  AlreadyExists,
  PermissionDenied,
  IsDirectory,
  InvalidData,  // content that is not what the reader expects (bad UTF-8, bad JSON, a refused record)
  TimedOut,
  Busy,  // held by another process; retrying may help
  Io,
  NotInstalled,  // a program the step needs is not on this computer
  GitMissing,    // git is not on this computer; the page offers to install it
  NoAgentReady,  // no coding agent is installed and signed in
  InvalidInput,  // what the user gave is not of the form the step takes
};

// The kind's name as the front end reads it: "not_found", "already_exists", "not_installed", ...
std::string_view error_kind_name(ErrorKind kind);

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other, int os_code = 0)
      : m_message(std::move(message)), m_kind(kind), m_os_code(os_code) {}

  // An OS failure: "<call> <object> failed: <strerror>", with the kind derived from errno.
  static Error from_errno(std::string_view call, std::string_view object, int err);

  // A failure whose cause is `ec`, told in `message`: an errno of the system's or the generic
  // category gives the kind and the os code, as from_errno does; any other category gives Other.
  static Error from_error_code(std::string message, std::error_code ec);

  // This failure told again in `message`, which carries these words with more context around
  // them: the kind and the os code stay, so a caller up the stack still branches on the cause.
  Error with_message(std::string message) const { return Error(std::move(message), m_kind, m_os_code); }
  // This failure told as "<prefix>: <message>", the kind and the os code kept.
  Error with_context(std::string_view prefix) const;

  const std::string& message() const { return m_message; }
  ErrorKind kind() const { return m_kind; }
  // The errno (or the platform's error code) behind an OS failure, 0 otherwise.
  int os_code() const { return m_os_code; }

  bool operator==(const Error&) const = default;

 private:
  std::string m_message;
  ErrorKind m_kind;
  int m_os_code;
};

}  // namespace lumo::base

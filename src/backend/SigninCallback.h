// The browser's side of the sign-in's return: what a request on the loopback listener is (the
// callback with its code, a refused callback or something else), and the answers it gets.
#pragma once

#include <string>
#include <string_view>

namespace lumo::platform {
class LoopbackConnection;
}

namespace lumo::backend {

inline constexpr std::string_view kSigninUnfinished = "Sign-in didn't finish — try again.";
inline constexpr std::string_view kSigninNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// The longest code the sign-in page sends back.
inline constexpr std::size_t kMaxSigninCode = 128;

struct SigninCallback {
  // ForeignState: the callback, with a state that is missing or not this sign-in's (another
  // sign-in's page, or a page that was never Lumo's); Refused: this sign-in's, without a code the
  // exchange could take.
  enum class Kind { NotCallback, Code, Refused, ForeignState };
  Kind kind = Kind::NotCallback;
  // The code, or the refusal's sentence.
  std::string text;
};

// Reads a request line ("GET /done?state=..&code=.. HTTP/1.1"): only GET of the path "/done"
// is the callback; its `state` must be the expected one (compared in constant time) and its
// `code` non-empty and at most 128 bytes. A foreign state and a bad code carry the sentence the
// browser's page shows.
SigninCallback parse_signin_callback(std::string_view request_line, std::string_view expected_state);

// The whole HTTP answer with the result page: "Signed in to Lumo" on success, else "Sign-in
// didn't finish" with `message`, both shown as text, never as markup.
std::string signin_result_answer(bool success, std::string_view message);

// Sends that answer on `connection`; a browser that went away is not an error.
void signin_result_page(platform::LoopbackConnection& connection, bool success, std::string_view message);

// The first line of a request as it was read: UTF-8 with ill-formed bytes replaced, without its
// line end.
std::string request_first_line(std::string_view bytes);

}  // namespace lumo::backend

// The sign-in's return: the bytes a browser (or anything else on the machine) sends to the
// loopback listener, read as the listener reads them. A callback taken as the code must carry the
// expected state, and only that one; a code taken must read again from the address the sign-in
// page would build around it; the page a browser is answered with must be the fixed page with the
// text inside it escaped, and its length must be what its header says.
#include "FuzzKit.h"
#include "backend/PercentCoding.h"
#include "backend/SigninCallback.h"
#include "base/Text.h"
#include "platform/SystemKind.h"

#include <algorithm>

using namespace lumo;
using backend::SigninCallback;

namespace {

// A state as the sign-in makes one (32 random bytes, base64url), and another of the same length.
constexpr std::string_view kState = "q3Vx0n7bK2pYf9LrTt1mWc8sHj4dEa6uZo5iNg0yBvQ";
constexpr std::string_view kOtherState = "q3Vx0n7bK2pYf9LrTt1mWc8sHj4dEa6uZo5iNg0yBvR";

// The refusal of a return with another state, naming this kind of computer.
const std::string kRefusedHere =
    "This sign-in wasn't started by Lumo on " + std::string(platform::this_computer()) + " — start again from Lumo.";

std::size_t count(std::string_view text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

void check_page(bool success, std::string_view message) {
  const std::string answer = backend::signin_result_answer(success, message);
  const std::size_t end = answer.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos, "the answer has no end of its header");
  const std::string_view body = std::string_view(answer).substr(end + 4);
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  FUZZ_CHECK(answer.find(length) < end, "the Content-Length is not the body's length");
  // The message goes in as text: the page holds exactly the markup of a page without it.
  const std::string bare = backend::signin_result_answer(success, "");
  FUZZ_CHECK(count(answer, '<') == count(bare, '<') && count(answer, '>') == count(bare, '>'),
             "the message reached the page as markup: " + std::string(message));
  FUZZ_CHECK(base::is_valid_utf8(answer), "the page is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string line = backend::request_first_line(bytes);
  FUZZ_CHECK(base::is_valid_utf8(line), "the request line is not UTF-8");
  FUZZ_CHECK(line.find('\n') == std::string::npos, "the request line holds a line feed");
  FUZZ_CHECK(base::to_valid_utf8(bytes).starts_with(line), "the request line is not the start of the request");

  const SigninCallback callback = backend::parse_signin_callback(line, kState);
  switch (callback.kind) {
    case SigninCallback::Kind::NotCallback:
      FUZZ_CHECK(callback.text.empty(), "a request that is no callback has a text");
      break;
    case SigninCallback::Kind::Refused:
      FUZZ_CHECK(callback.text == backend::kSigninUnfinished, "a refusal in other words: " + callback.text);
      break;
    case SigninCallback::Kind::ForeignState:
      FUZZ_CHECK(callback.text == kRefusedHere, "a foreign state's refusal in other words: " + callback.text);
      break;
    case SigninCallback::Kind::Code: {
      FUZZ_CHECK(!callback.text.empty() && callback.text.size() <= backend::kMaxSigninCode,
                 "a code of the wrong length was taken");
      FUZZ_CHECK(base::is_valid_utf8(callback.text), "the code is not UTF-8");
      const SigninCallback other = backend::parse_signin_callback(line, kOtherState);
      FUZZ_CHECK(other.kind == SigninCallback::Kind::ForeignState && other.text == kRefusedHere,
                 "a callback was taken with another sign-in's state: " + line);
      const std::string again = "GET /done?state=" + backend::percent_encode_component(kState) +
                                "&code=" + backend::percent_encode_component(callback.text) + " HTTP/1.1";
      const SigninCallback reread = backend::parse_signin_callback(again, kState);
      FUZZ_CHECK(reread.kind == SigninCallback::Kind::Code && reread.text == callback.text,
                 "the code didn't read again from its own callback: " + again);
      break;
    }
  }

  // What the browser is shown: the outcome, and any text standing in for the failure of the
  // code's exchange, which the backend words.
  check_page(callback.kind == SigninCallback::Kind::Code, callback.text);
  check_page(false, line);
  return 0;
}

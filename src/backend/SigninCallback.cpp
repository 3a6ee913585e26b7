/*
 * Judges one HTTP request line from the browser and builds the HTML page the tab shows in return.
 * parse_signin_callback filters in a fixed order, first method and path, then the state, then the
 * code, so the code matters only once the state has matched. signin_result_answer makes the
 * complete response as a string, and signin_result_page is the one function here that touches a
 * connection. The functions share no state.
 */
#include "backend/SigninCallback.h"

#include "backend/PercentCoding.h"
#include "base/Text.h"
#include "platform/LoopbackListener.h"
#include "platform/SystemKind.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace lumo::backend {

namespace {

// platform::this_computer() goes between the two halves, so the space on each side of it belongs
// to these texts.
constexpr std::string_view kRefusedStart = "This sign-in wasn't started by Lumo on ";
constexpr std::string_view kRefusedEnd = " — start again from Lumo.";

// Equal bytes, in a time that depends only on the lengths: the state is the secret that ties
// the callback to this sign-in.
bool same_secret(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  // The differences are gathered with OR, so an equal byte later on can't bring the result back to
  // 0: 'a' against 'b' leaves 3, and it stays nonzero to the end. Leaving the loop at the first
  // difference would let the time tell how many leading bytes were right.
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits at runs of white space; the words are views into `line` and live no longer than its bytes
// do. "GET  /done " gives "GET" and "/done".
std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_line_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_line_space(line[i])) ++i;
    // White space at the end of the line brings the loop here with nothing read, and that must not
    // become an empty word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

}  // namespace

SigninCallback parse_signin_callback(std::string_view request_line, std::string_view expected_state) {
  std::vector<std::string_view> words = words_of(request_line);
  // The default SigninCallback is NotCallback with no text. The protocol version after the target
  // isn't looked at, so two words are enough.
  if (words.size() < 2 || words[0] != "GET") return {};
  std::string_view target = words[1];
  std::size_t mark = target.find('?');
  // Without a "?" `mark` is npos and substr gives the whole target. The path must match exactly:
  // "/done/" is not the callback.
  if (target.substr(0, mark) != "/done") return {};
  std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  std::optional<std::string> state;
  std::optional<std::string> code;
  // Takes one "&"-separated piece per turn. An empty query still makes one turn, finds no "=" and
  // leaves. Pieces without "=" are skipped, and of two pieces with the same key the later one
  // counts.
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string_view key = piece.substr(0, eq);
      if (key == "state") state = percent_decode_component(piece.substr(eq + 1));
      if (key == "code") code = percent_decode_component(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!state || !same_secret(*state, expected_state))
    return {SigninCallback::Kind::Refused, fmt::format("{}{}{}", kRefusedStart, platform::this_computer(), kRefusedEnd)};
  // The length is that of the decoded code: 128 bytes pass, 129 are refused.
  if (!code || code->empty() || code->size() > kMaxSigninCode)
    return {SigninCallback::Kind::Refused, std::string(kSigninUnfinished)};
  return {SigninCallback::Kind::Code, std::move(*code)};
}

std::string signin_result_answer(bool success, std::string_view message) {
  // Both texts are escaped before they go into the markup, since `message` can be a sentence taken
  // from the server's answer. On success `message` is ignored.
  std::string title = html_escape(success ? "Signed in to Lumo" : "Sign-in didn't finish");
  std::string text = html_escape(success ? "You can close this tab and go back to Lumo." : message);
  // Doubled braces in the style rules are fmt's way of writing a single one; {0} is used twice,
  // for the tab's title and for the heading.
  std::string document = fmt::format(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<title>{0}</title><style>"
      ":root{{color-scheme:light dark}}"
      "body{{margin:0;background:Canvas;color:CanvasText;font:14px/1.5 system-ui,sans-serif}}"
      "main{{box-sizing:border-box;min-height:100vh;max-width:340px;margin:0 auto;padding:16px;"
      "display:flex;flex-direction:column;justify-content:center;text-align:center}}"
      "h1{{font-size:18px;font-weight:600;margin:0 0 6px}}"
      "p{{opacity:0.7;margin:0}}"
      "</style></head><body><main><h1>{0}</h1><p>{1}</p></main></body></html>\n",
      title, text);
  // The document is built first because its size goes into the header. size() counts bytes, as
  // Content-Length must: the dash in kSigninUnfinished is one character but three bytes. The
  // status is 200 for a failed sign-in too, as the page itself was delivered.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nConnection: close\r\n\r\n{}",
      document.size(), document);
}

void signin_result_page(platform::LoopbackConnection& connection, bool success, std::string_view message) {
  // best effort: a tab closed before its page came has nothing left to show
  (void)connection.write_all(signin_result_answer(success, message));
}

std::string request_first_line(std::string_view bytes) {
  std::string text = base::to_valid_utf8(bytes);
  std::size_t end = text.find('\n');
  // With no line feed the text is returned as it is, even with a "\r" at its end; the "\r" is
  // dropped only as part of a "\r\n".
  if (end == std::string::npos) return text;
  text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace lumo::backend
